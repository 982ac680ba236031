#include "app/MainMenu.h"

#include "app/WindowPresenter.h"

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
    const QByteArray signature = QByteArray(slot) + "()";
    for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
        if (widget->metaObject()->indexOfMethod(signature.constData()) >= 0)
            return widget;
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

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
    action->setData(QByteArray(slot));
    QObject::connect(action, &QAction::triggered, menu, [slot] {
        if (QWidget* target = editTarget(slot))
            QMetaObject::invokeMethod(target, slot);
    });
}

QMenu* makeApplicationMenu(WindowPresenter* windows, QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QCoreApplication::translate("MainMenu", "Pipewick"));
    QAction* about = menu->addAction(QCoreApplication::translate("MainMenu", "About Pipewick"));
    QObject::connect(about, &QAction::triggered, menu, [bar] {
        QMessageBox::about(bar->window(), QCoreApplication::translate("MainMenu", "About Pipewick"),
            QCoreApplication::translate("MainMenu",
                "<p><b>Pipewick</b> %1</p><p>Runs and watches cloudflared tunnels from the system tray.</p>")
                .arg(QCoreApplication::applicationVersion()));
    });
    menu->addSeparator();
    QAction* settings
        = addItem(menu, QCoreApplication::translate("MainMenu", "Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QObject::connect(settings, &QAction::triggered, windows, &WindowPresenter::showSettingsAction);
    menu->addSeparator();
    QAction* hide
        = addItem(menu, QCoreApplication::translate("MainMenu", "Hide Pipewick"), QKeySequence(Qt::CTRL | Qt::Key_H));
    QObject::connect(hide, &QAction::triggered, windows, &WindowPresenter::hideAll);
    menu->addSeparator();
    QAction* quit
        = addItem(menu, QCoreApplication::translate("MainMenu", "Quit Pipewick"), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, windows, &WindowPresenter::quitRequested);
    return menu;
}

QMenu* makeEditMenu(QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QCoreApplication::translate("MainMenu", "Edit"));
    addEditItem(menu, QCoreApplication::translate("MainMenu", "Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    addEditItem(
        menu, QCoreApplication::translate("MainMenu", "Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo");
    menu->addSeparator();
    addEditItem(menu, QCoreApplication::translate("MainMenu", "Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    addEditItem(menu, QCoreApplication::translate("MainMenu", "Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    addEditItem(menu, QCoreApplication::translate("MainMenu", "Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    addEditItem(
        menu, QCoreApplication::translate("MainMenu", "Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");

    // While the menu is open its items show whether the focused widget takes
    // them; once it closes they are all enabled again so that a shortcut is
    // never blocked by a state read at another moment.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator())
                action->setEnabled(editTarget(action->data().toByteArray().constData()) != nullptr);
        }
    });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        for (QAction* action : menu->actions())
            action->setEnabled(true);
    });
    return menu;
}

QMenu* makeWindowMenu(WindowPresenter* windows, QMenuBar* bar)
{
    QMenu* menu = bar->addMenu(QCoreApplication::translate("MainMenu", "Window"));
    QAction* logs
        = addItem(menu, QCoreApplication::translate("MainMenu", "Tunnel Logs"), QKeySequence(Qt::CTRL | Qt::Key_L));
    QObject::connect(logs, &QAction::triggered, windows, &WindowPresenter::showLogsAction);
    menu->addSeparator();
    QAction* minimize
        = addItem(menu, QCoreApplication::translate("MainMenu", "Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M));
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
    return menu;
}

} // namespace

namespace MainMenu {

QMenuBar* make(WindowPresenter* windows, QWidget* parent)
{
    auto* bar = new QMenuBar(parent);
    makeApplicationMenu(windows, bar);
    makeEditMenu(bar);
    makeWindowMenu(windows, bar);
    return bar;
}

} // namespace MainMenu
