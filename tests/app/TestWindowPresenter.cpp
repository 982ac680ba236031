/*
 * Drives WindowPresenter through its public calls and checks the settings and logs windows that
 * result. The creation test is data-driven: each row supplies one function that opens a window and
 * one that fetches it, so a single body covers both windows. The remaining tests cover the shared
 * menu, hiding and the log selection. Every test builds its own manager before its presenter, so
 * the presenter is destroyed first.
 */
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/WindowPresenter.h"
#include "supervision/TunnelManager.h"
#include "ui/LogView.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <functional>

// QtTest runs the private slots as tests, except that a slot ending in _data fills the table for
// the slot it is named after. Because Q_OBJECT is used in a .cpp, the moc output must be included
// at the end.
class TestWindowPresenter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowIsCreatedOnceCentredAndComesBackAsLeft_data();
    void windowIsCreatedOnceCentredAndComesBackAsLeft();
    void tunnelsMenuIsInEveryWindowUntilRemoved();
    void hideAllTakesEveryWindowOffScreen();
    void showLogsKeepsTheReadersChoiceButShowLogsOfSelects();
};

using ShowFunction = std::function<void(WindowPresenter&)>;
using WindowFunction = std::function<QMainWindow*(const WindowPresenter&)>;
// Qt's meta-type system is how addColumn and QFETCH match a column's type, so both function types
// are declared to it.
Q_DECLARE_METATYPE(ShowFunction)
Q_DECLARE_METATYPE(WindowFunction)

void TestWindowPresenter::windowIsCreatedOnceCentredAndComesBackAsLeft_data()
{
    QTest::addColumn<ShowFunction>("show");
    QTest::addColumn<WindowFunction>("window");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");

    // The lambdas are wrapped explicitly: a bare one would be streamed as its own closure type,
    // which does not match the column.
    QTest::newRow("settings") << ShowFunction([](WindowPresenter& p) { p.showSettings(); })
                              << WindowFunction([](const WindowPresenter& p) { return p.settingsWindow(); })
                              << QStringLiteral("Pipewick Settings") << QSize(720, 460);
    // Each call passes a fresh id that no tunnel has, so the window must open even for an unknown
    // one.
    QTest::newRow("logs") << ShowFunction([](WindowPresenter& p) { p.showLogs(QUuid::createUuid()); })
                          << WindowFunction([](const WindowPresenter& p) { return p.logsWindow(); })
                          << QStringLiteral("Tunnel Logs") << QSize(820, 480);
}

void TestWindowPresenter::windowIsCreatedOnceCentredAndComesBackAsLeft()
{
    QFETCH(ShowFunction, show);
    QFETCH(WindowFunction, window);
    QFETCH(QString, title);
    QFETCH(QSize, size);

    TunnelManager manager;
    WindowPresenter presenter(manager);
    QVERIFY(window(presenter) == nullptr);

    show(presenter);
    // QPointer turns null if the window is deleted, which lets the check after close() detect that
    // without touching a dangling pointer.
    QPointer<QMainWindow> first = window(presenter);
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), title);
    QCOMPARE(first->size(), size);
    QVERIFY(!first->testAttribute(Qt::WA_DeleteOnClose));
    const QRect area = first->screen()->availableGeometry();
    // QRect::center() rounds to whole pixels, hence the tolerance: in an area 1921 wide (centre
    // 960), a 720 wide window at x = 600 has its centre at 959.
    QVERIFY2(qAbs(first->geometry().center().x() - area.center().x()) <= 1
            && qAbs(first->geometry().center().y() - area.center().y()) <= 1,
        "a new window is centred on its screen");

    // The user moves and resizes it, then closes it: the same window, with
    // the same content, comes back where it was left.
    QWidget* content = first->centralWidget();
    // The settings window goes from 720x460 to 770x480, so a reset to the initial size would show
    // up below.
    first->setGeometry(QRect(QPoint(30, 40), size + QSize(50, 20)));
    const QRect left = first->geometry();
    QVERIFY(first->close());
    QCoreApplication::processEvents();
    QVERIFY(first);
    QVERIFY(!first->isVisible());

    show(presenter);
    QCOMPARE(window(presenter), first.data());
    QCOMPARE(first->centralWidget(), content);
    QVERIFY(first->isVisible());
    QCOMPARE(first->geometry(), left);
}

void TestWindowPresenter::tunnelsMenuIsInEveryWindowUntilRemoved()
{
    TunnelManager manager;
    WindowPresenter presenter(manager);
    QMenu tunnels;
    tunnels.addAction(QStringLiteral("Start All"));

    const auto titles = [](QMainWindow* window) {
        QStringList texts;
        for (QAction* action : window->menuBar()->actions())
            texts << action->text();
        return texts;
    };

    presenter.showSettings();
    presenter.setTunnelsMenu(&tunnels); // after the first window ...
    presenter.showLogs(); // ... and before the second
    for (QMainWindow* window : { presenter.settingsWindow(), presenter.logsWindow() }) {
        QCOMPARE(titles(window),
            QStringList({ QStringLiteral("Pipewick"), QStringLiteral("Edit"), QStringLiteral("Window"),
                QStringLiteral("Tunnels") }));
        // Comparing pointers proves that the entry opens the caller's own menu, not a copy.
        QCOMPARE(window->menuBar()->actions().last()->menu(), &tunnels);
    }

    presenter.setTunnelsMenu(nullptr);
    for (QMainWindow* window : { presenter.settingsWindow(), presenter.logsWindow() })
        QVERIFY(!titles(window).contains(QStringLiteral("Tunnels")));
    QCOMPARE(tunnels.actions().size(), 1); // the tray's menu itself is left as it was
}

void TestWindowPresenter::hideAllTakesEveryWindowOffScreen()
{
    TunnelManager manager;
    WindowPresenter presenter(manager);
    presenter.showSettings();
    presenter.showLogs();
    presenter.hideAll();
    // The accessors are dereferenced after hideAll(), so hiding must keep the windows alive.
    QVERIFY(!presenter.settingsWindow()->isVisible());
    QVERIFY(!presenter.logsWindow()->isVisible());
}

void TestWindowPresenter::showLogsKeepsTheReadersChoiceButShowLogsOfSelects()
{
    TunnelManager manager;
    const TunnelConfig first { QUuid::createUuid(), QStringLiteral("First"), QString(), false };
    const TunnelConfig second { QUuid::createUuid(), QStringLiteral("Second"), QString(), false };
    expectWritten(WaitForSave::add(manager, first, QStringLiteral("eyJfirst")));
    expectWritten(WaitForSave::add(manager, second, QStringLiteral("eyJsecond")));
    WindowPresenter presenter(manager);
    presenter.showLogs();
    auto* view = qobject_cast<LogView*>(presenter.logsWindow()->centralWidget());
    QVERIFY(view);
    // Without an id, the first tunnel added is expected to be selected.
    QCOMPARE(view->selection(), std::optional<QUuid>(first.id));

    presenter.showLogs(second.id); // an open window keeps what is shown
    QCOMPARE(view->selection(), std::optional<QUuid>(first.id));
    presenter.showLogsOf(second.id);
    QCOMPARE(view->selection(), std::optional<QUuid>(second.id));
    // The selection changed in place, inside the same view.
    QCOMPARE(qobject_cast<LogView*>(presenter.logsWindow()->centralWidget()), view);

    expectWritten(manager.remove(first.id));
    expectWritten(manager.remove(second.id));
}

PIPEWICK_TEST_MAIN_GUI(TestWindowPresenter)
#include "TestWindowPresenter.moc"
