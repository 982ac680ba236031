#pragma once

class QMenuBar;
class QWidget;
class WindowPresenter;

// The main menu of Pipewick's windows: "Pipewick", "Edit" and "Window". Each
// window gets its own menu bar from this one builder.
namespace MainMenu {

// A new menu bar owned by `parent`. Its Edit items act on the focused widget,
// Minimize and Close on the active window; "Quit Pipewick" is the presenter's
// quitRequested(), on which the application runs the orderly quit.
QMenuBar* make(WindowPresenter* windows, QWidget* parent = nullptr);

} // namespace MainMenu
