#pragma once

class QAction;
class QMenuBar;
class QWidget;

// The main menu of Pipewick's windows: "Pipewick", "Edit" and "Window". Each
// window gets its own menu bar from this one builder.
namespace MainMenu {

// A new menu bar and the items whose work lies outside the menu, for its
// maker to connect: Settings, Hide Pipewick, Quit Pipewick and Tunnel Logs.
struct Bar
{
    QMenuBar* bar = nullptr;
    QAction* settings = nullptr;
    QAction* hide = nullptr;
    QAction* quit = nullptr;
    QAction* logs = nullptr;
};

// A menu bar owned by `parent`. Its Edit items act on the focused widget,
// Minimize and Close on the active window.
Bar make(QWidget* parent = nullptr);

} // namespace MainMenu
