/*
 * Builds the menu bar that each window gets, in three steps that share one MainMenu::Bar. Items
 * that can be carried out here (About, the Edit commands, Minimize, Close) are connected on the
 * spot, and look up their target widget or window when triggered, not when built. The others are
 * only stored in the Bar and do nothing until the caller connects them.
 */
#include "app/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace {

// The widget that takes an Edit command: the focused widget, else the nearest
// of its parents with a slot of that name (QLineEdit, QTextEdit, QPlainTextEdit,
// item views for Select All, ...).
QWidget* editTarget(const char* slot)
{
    // indexOfMethod() wants the full signature, so "undo" is looked up as "undo()".
    const QByteArray signature = QByteArray(slot) + "()";
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (widget->metaObject()->indexOfMethod(signature.constData()) >= 0)
            return widget;
        // The search ends at the window, after the window itself has been tried, so a command
        // given in a dialog does not reach the window that the dialog belongs to.
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

// With no active window it is the top-level window around `fallback`; nullptr when there is
// neither, so callers check the result.
QWidget* activeWindowOr(QWidget* fallback)
{
    QWidget* active = QApplication::activeWindow();
    return active ? active : (fallback ? fallback->window() : nullptr);
}

QAction* addItem(QMenu* menu, const QString& text, const QKeySequence& shortcut)
{
    QAction* action = menu->addAction(text);
    action->setShortcut(shortcut);
    return action;
}

void addEditItem(QMenu* menu, const QString& text, const QKeySequence& shortcut, const char* slot)
{
    QAction* action = addItem(menu, text, shortcut);
    // The slot's name travels with the action, as the Edit menu reads it back to work out which
    // items to enable.
    action->setData(QByteArray(slot));
    // The lambda keeps the bare pointer, so `slot` must outlive the menu; the callers pass string
    // literals. invokeMethod() takes the name without the parentheses that editTarget() adds.
    QObject::connect(action, &QAction::triggered, menu, [slot] {
        if (QWidget* target = editTarget(slot))
            QMetaObject::invokeMethod(target, slot);
    });
}

// Needs made.bar to be set already, and fills in the settings, hide and quit items.
void makeApplicationMenu(MainMenu::Bar& made)
{
    QMenuBar* bar = made.bar;
    QMenu* menu = bar->addMenu(QCoreApplication::translate("MainMenu", "Pipewick"));
    QAction* about = menu->addAction(QCoreApplication::translate("MainMenu", "About Pipewick"));
    // The window is asked for at the click, since the bar may have been made without a parent and
    // placed in a window later.
    QObject::connect(about, &QAction::triggered, menu, [bar] {
        QMessageBox::about(bar->window(), QCoreApplication::translate("MainMenu", "About Pipewick"),
            QCoreApplication::translate("MainMenu",
                "<p><b>Pipewick</b> %1</p><p>Runs and watches cloudflared tunnels from the system tray.</p>")
                .arg(QCoreApplication::applicationVersion()));
    });
    menu->addSeparator();
    made.settings
        = addItem(menu, QCoreApplication::translate("MainMenu", "Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu->addSeparator();
    made.hide
        = addItem(menu, QCoreApplication::translate("MainMenu", "Hide Pipewick"), QKeySequence(Qt::CTRL | Qt::Key_H));
    menu->addSeparator();
    made.quit
        = addItem(menu, QCoreApplication::translate("MainMenu", "Quit Pipewick"), QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void makeEditMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QCoreApplication::translate("MainMenu", "Edit"));
    addEditItem(menu, QCoreApplication::translate("MainMenu", "Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    addEditItem(
        menu, QCoreApplication::translate("MainMenu", "Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo");
    menu->addSeparator();
    addEditItem(menu, QCoreApplication::translate("MainMenu", "Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    addEditItem(menu, QCoreApplication::translate("MainMenu", "Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    addEditItem(menu, QCoreApplication::translate("MainMenu", "Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    // These names are looked up at run time and are case-sensitive: a misspelt one still compiles,
    // but finds no widget and leaves its item without effect.
    addEditItem(
        menu, QCoreApplication::translate("MainMenu", "Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");

    // While the menu is open its items show whether the focused widget takes
    // them; once it closes they are all enabled again so that a shortcut is
    // never blocked by a state read at another moment.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        // Separators carry no slot name, so they are passed over.
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                action->setEnabled(editTarget(action->data().toByteArray().constData()) != nullptr);
        }
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        for (QAction* action : menu->actions())
            action->setEnabled(true);
    });
}

void makeWindowMenu(MainMenu::Bar& made)
{
    QMenuBar* bar = made.bar;
    QMenu* menu = bar->addMenu(QCoreApplication::translate("MainMenu", "Window"));
    made.logs
        = addItem(menu, QCoreApplication::translate("MainMenu", "Tunnel Logs"), QKeySequence(Qt::CTRL | Qt::Key_L));
    menu->addSeparator();
    QAction* minimize
        = addItem(menu, QCoreApplication::translate("MainMenu", "Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M));
    // The active window may be another than the one holding this bar, and it is the one acted on;
    // the bar's own window is used only when none is active.
    QObject::connect(minimize, &QAction::triggered, menu, [bar] {
        if (QWidget* window = activeWindowOr(bar))
            window->showMinimized();
    });
    QAction* close
        = addItem(menu, QCoreApplication::translate("MainMenu", "Close"), QKeySequence(Qt::CTRL | Qt::Key_W));
    QObject::connect(close, &QAction::triggered, menu, [bar] {
        if (QWidget* window = activeWindowOr(bar))
            window->close();
    });
}

} // namespace

namespace MainMenu {

Bar make(QWidget* parent)
{
    Bar made;
    // The bar comes first because the builders below add to it, and their order is the order of
    // the menus. Without a parent the caller has to take ownership.
    made.bar = new QMenuBar(parent);
    makeApplicationMenu(made);
    makeEditMenu(made.bar);
    makeWindowMenu(made);
    return made;
}

} // namespace MainMenu
