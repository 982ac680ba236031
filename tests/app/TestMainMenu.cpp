/*
 * Checks the menu bar that MainMenu builds, first as data and then at work. One test compares
 * titles, item texts and shortcuts with a table, another triggers the Edit items on a focused line
 * edit, and the last follows the Window and Pipewick items between the settings and log windows of
 * a WindowPresenter. The helpers find menus and items by their exact text, so a renamed item shows
 * up here. Items are triggered directly, not by key press, and those that act on a field or window
 * need it focused or active first.
 */
#include "TestMain.h"
#include "app/MainMenu.h"
#include "app/WindowPresenter.h"
#include "supervision/TunnelManager.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

class TestMainMenu : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void menusHoldTheirItemsAndShortcuts_data();
    void menusHoldTheirItemsAndShortcuts();
    void editItemsActOnTheFocusedField();
    void windowItemsOpenLogsAndCloseTheActiveWindow();
};

namespace {

// Takes the exact title, without mnemonic marks. The result is null when no action matches, and
// also when the match has no submenu.
QMenu* menuTitled(QMenuBar* bar, const QString& title)
{
    for (QAction* action : bar->actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

QAction* item(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// "Text|Shortcut" per item in order, "-" for a separator.
QStringList describe(QMenu* menu)
{
    QStringList items;
    for (QAction* action : menu->actions()) {
        // An item without a shortcut keeps its bar, as in "About Pipewick|", so losing or gaining
        // a shortcut changes the string. PortableText keeps the key names the same in every
        // locale.
        items << (action->isSeparator()
                ? QStringLiteral("-")
                : action->text() + u'|' + action->shortcut().toString(QKeySequence::PortableText));
    }
    return items;
}

} // namespace

void TestMainMenu::menusHoldTheirItemsAndShortcuts_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("Pipewick") << QStringLiteral("Pipewick")
                              << QStringList { QStringLiteral("About Pipewick|"), QStringLiteral("-"),
                                     QStringLiteral("Settings\u2026|Ctrl+,"), QStringLiteral("-"),
                                     QStringLiteral("Hide Pipewick|Ctrl+H"), QStringLiteral("-"),
                                     QStringLiteral("Quit Pipewick|Ctrl+Q") };
    // Redo is Ctrl+Shift+Z, never Ctrl+Y.
    QTest::newRow("Edit") << QStringLiteral("Edit")
                          << QStringList { QStringLiteral("Undo|Ctrl+Z"), QStringLiteral("Redo|Ctrl+Shift+Z"),
                                 QStringLiteral("-"), QStringLiteral("Cut|Ctrl+X"), QStringLiteral("Copy|Ctrl+C"),
                                 QStringLiteral("Paste|Ctrl+V"), QStringLiteral("Select All|Ctrl+A") };
    QTest::newRow("Window") << QStringLiteral("Window")
                            << QStringList { QStringLiteral("Tunnel Logs|Ctrl+L"), QStringLiteral("-"),
                                   QStringLiteral("Minimize|Ctrl+M"), QStringLiteral("Close|Ctrl+W") };
}

void TestMainMenu::menusHoldTheirItemsAndShortcuts()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, items);

    // make() without a parent leaves the bar to the caller, hence the unique_ptr.
    std::unique_ptr<QMenuBar> bar(MainMenu::make().bar);

    QStringList topLevel;
    for (QAction* action : bar->actions()) {
        topLevel << action->text();
        QVERIFY(action->shortcut().isEmpty());
    }
    // No Services and no Help menu.
    QCOMPARE(topLevel, QStringList({ QStringLiteral("Pipewick"), QStringLiteral("Edit"), QStringLiteral("Window") }));
    QMenu* found = menuTitled(bar.get(), menu);
    QVERIFY(found);
    QCOMPARE(describe(found), items);
}

void TestMainMenu::editItemsActOnTheFocusedField()
{
    QMainWindow window;
    window.setMenuBar(MainMenu::make(&window).bar);
    auto* field = new QLineEdit(QStringLiteral("tunnel.example.com"));
    window.setCentralWidget(field);
    window.show();
    window.activateWindow();
    field->setFocus();
    // Focus arrives only after the window system has activated the window, and the Edit items act
    // on the focused widget, so triggering earlier would miss the field.
    QTRY_COMPARE(QApplication::focusWidget(), field);

    QMenu* edit = menuTitled(window.menuBar(), QStringLiteral("Edit"));
    // Each step sets up the next: Cut needs the selection, Undo the edit made by Cut, Redo that
    // undo, and Paste the text Cut left on the clipboard.
    item(edit, QStringLiteral("Select All"))->trigger();
    QCOMPARE(field->selectedText(), QStringLiteral("tunnel.example.com"));
    item(edit, QStringLiteral("Cut"))->trigger();
    QCOMPARE(field->text(), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("tunnel.example.com"));
    item(edit, QStringLiteral("Undo"))->trigger();
    QCOMPARE(field->text(), QStringLiteral("tunnel.example.com"));
    item(edit, QStringLiteral("Redo"))->trigger();
    QCOMPARE(field->text(), QString());
    item(edit, QStringLiteral("Paste"))->trigger();
    QCOMPARE(field->text(), QStringLiteral("tunnel.example.com"));

    // With nothing focused that takes the command, the item does nothing.
    field->clearFocus();
    QTRY_VERIFY(QApplication::focusWidget() != field);
    item(edit, QStringLiteral("Select All"))->trigger();
    QCOMPARE(field->selectedText(), QString());
}

void TestMainMenu::windowItemsOpenLogsAndCloseTheActiveWindow()
{
    TunnelManager manager;
    WindowPresenter presenter(manager);
    presenter.showSettings();
    QMainWindow* settings = presenter.settingsWindow();
    settings->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), settings);

    QMenu* windowMenu = menuTitled(settings->menuBar(), QStringLiteral("Window"));
    item(windowMenu, QStringLiteral("Tunnel Logs"))->trigger();
    QVERIFY(presenter.logsWindow());
    QVERIFY(presenter.logsWindow()->isVisible());

    // Opening the logs may have moved activation to their window, and Close acts on whichever
    // window is active, so settings has to be made active again first.
    settings->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), settings);
    item(windowMenu, QStringLiteral("Close"))->trigger();
    QVERIFY(!settings->isVisible());
    QVERIFY(presenter.logsWindow()->isVisible());
    QCOMPARE(presenter.settingsWindow(), settings); // hidden, not destroyed

    // Taken from the log window's own menu bar, since that is the window still on screen; its
    // Settings item has to bring the hidden window back.
    QMenu* appMenu = menuTitled(presenter.logsWindow()->menuBar(), QStringLiteral("Pipewick"));
    item(appMenu, QStringLiteral("Settings\u2026"))->trigger();
    QVERIFY(settings->isVisible());
}

PIPEWICK_TEST_MAIN_GUI(TestMainMenu)
#include "TestMainMenu.moc"
