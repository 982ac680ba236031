/*
 * Checks AppShell as a whole with fake cloudflared children: what launch() brings up and in which
 * order, where tray and menu requests end up, and how requestQuit() stops the tunnels before
 * quitFinished. Settings and tunnels are written through a separate TunnelManager that is gone
 * before the shell is built, so the shell finds them as saved state. init() clears that state
 * because it carries over from case to case. The results of preference and tunnel writes are
 * handed to expectWritten(). Work that the shell queues needs the event loop, so plain checks
 * cover what happens inside a call and QTRY checks what follows later.
 */
#include "FakeCloudflared.h"
#include "ProcessState.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/AppShell.h"
#include "app/TrayFallback.h"
#include "app/WindowPresenter.h"
#include "platform/DesktopNotifications.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/TrayController.h"

#include <QAction>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMenuBar>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <optional>

// Each private slot is a case for Qt Test, run in this order, apart from init() and the _data
// slot, which supplies the rows for the case of the same name.
class TestAppShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void quitWithNothingRunningTerminatesAtOnce();
    void quitDropsPendingRestartsAndStartsNothing();
    void quitWaitsForStoppingTunnelsAndIgnoresRepeats();
    void quitKillsAChildThatIgnoresTheStop();
    void quitEndsTheChildOfARemovedTunnelToo();
    void launchSweepsLeftoversAndBringsUpTheTrayBeforeStartingTunnels();
    void withoutATrayTheStatusMenuIsInTheWindows();
    void trayRequestsReachTheWindowsTheBrowserAndTheQuit_data();
    void trayRequestsReachTheWindowsTheBrowserAndTheQuit();
    void mainMenuQuitRunsTheOrderlyQuit();
    void notificationsCarryThePictureWhereTheThemeIconIsMissing();
};

namespace {

// Goes ahead of each case's own commands, so the child announces a registered connection first;
// waitUntilRunning() depends on that. It holds two lines, the second one split over two literals.
const QString startLines = QStringLiteral(
    "print 2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d\n"
    "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
    "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 location=fra08 protocol=quic\n");

// Stands in for the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Stays empty as long as no address has been opened, which the rows other than "browser"
    // check.
    QList<QUrl> opened;

public Q_SLOTS:
    // Called by name through setUrlHandler(), so renaming it means changing the string there as
    // well.
    void open(const QUrl& url) { opened.append(url); }
};

// A tunnel whose child runs `script`; stored through a manager of its own, so
// the shell's manager loads it like any saved tunnel.
QUuid addTunnel(const QString& script, bool startOnLaunch)
{
    TunnelManager store;
    // Stored along with the tunnel, so the shell's manager runs the fake and not a real
    // cloudflared.
    expectWritten(store.preferences().setCloudflaredPath(FakeCloudflared::path()));
    TunnelConfig tunnel;
    tunnel.id = QUuid::createUuid();
    // Six hex digits of the id tell the tunnels apart: an id starting b41c09d2 becomes
    // "web-b41c09".
    tunnel.name = QStringLiteral("web-") + tunnel.id.toString(QUuid::Id128).left(6);
    tunnel.startOnLaunch = startOnLaunch;
    const QString token = QStringLiteral("token-") + tunnel.id.toString(QUuid::Id128);
    // The token links the child to its script, and it contains the id, so each tunnel can be given
    // its own behaviour.
    FakeCloudflared::useScriptForToken(token, startLines + script);
    expectWritten(WaitForSave::add(store, tunnel, token));
    return tunnel.id;
}

// Counts connected tunnels, so it returns only once the children have reported their connections.
// A timeout ends this helper and marks the case failed, but the case itself goes on.
void waitUntilRunning(TunnelManager* manager, int count)
{
    QTRY_COMPARE_WITH_TIMEOUT(manager->connectedCount(), count, 5000);
}

// The signals pending for the whole process `pid` (sent with kill(2)).
quint64 sharedPendingSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // No such process also yields 0, so a caller cannot tell it from a process with no signal
    // waiting.
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The value after the 7-character label is hexadecimal, with the lowest bit for signal 1.
        // A pending SIGTERM, number 15, therefore shows as 4000.
        if (line.startsWith("ShdPnd:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

// Separators are skipped, the first item that begins with the text wins, and nullptr means there
// is none; callers check for that before they trigger it.
QAction* findItem(const QMenu* menu, const QString& textStart)
{
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->text().startsWith(textStart))
            return action;
    return nullptr;
}

} // namespace

void TestAppShell::init()
{
    // Each case starts from an empty settings file's worth of state.
    TunnelManager store;
    // Taken as a copy, so removing tunnels does not disturb the loop.
    const QList<TunnelConfig> tunnels = store.tunnels();
    for (const TunnelConfig& tunnel : tunnels)
        expectWritten(store.remove(tunnel.id));
    // A case that switched the entry off would otherwise change which windows the next launch
    // opens.
    expectWritten(store.preferences().setShowInTaskBar(true));
    // launch() signals the processes it finds in the ledger, so pids from an earlier case must not
    // stay there.
    for (const qint32 pid : store.ledger().pids())
        store.ledger().forget(pid);
}

void TestAppShell::quitWithNothingRunningTerminatesAtOnce()
{
    // Not started at launch; the case starts it by hand once the path has been spoiled.
    const QUuid failed = addTunnel(QString(), false);
    AppShell shell;
    TunnelManager* manager = shell.manager();
    // Has to come after addTunnel(), which stores a working path. With no program to run, the
    // tunnel ends up failed and without a child.
    expectWritten(manager->preferences().setCloudflaredPath(QStringLiteral("/nonexistent/cloudflared")));
    manager->start(failed);
    QTRY_COMPARE(manager->state(failed).kind(), TunnelState::Kind::Failed);

    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    // With no child to wait for, the signal has to arrive before this call returns, as no event
    // loop runs before the check.
    shell.requestQuit();
    QCOMPARE(terminate.count(), 1);
    // stopAll() would have turned the failed tunnel into a stopped one.
    QCOMPARE(manager->state(failed).kind(), TunnelState::Kind::Failed);
}

void TestAppShell::quitDropsPendingRestartsAndStartsNothing()
{
    // Exit code 1 after a connection was reported makes the tunnel wait for its next start, which
    // is the state the quit has to undo.
    const QUuid waiting = addTunnel(QStringLiteral("exit 1\n"), false);
    AppShell shell;
    TunnelManager* manager = shell.manager();
    expectWritten(manager->preferences().setRestartsTunnels(true));
    // 300 for the first restart leaves time to quit before it is due, and still lets it fall
    // within the 600 ms watched below.
    manager->setRestartIntervals({ 300, 300, 60000, 60000 });
    manager->start(waiting);
    QTRY_VERIFY(manager->state(waiting).isWaitingToRestart());

    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    shell.requestQuit();
    // No child to wait for, and the restart is gone with the quit.
    QCOMPARE(terminate.count(), 1);
    QVERIFY(!manager->state(waiting).isWaitingToRestart());
    // Without this pause a restart that was still scheduled would go unnoticed.
    QTest::qWait(600);
    // Counts the start lines in the log: one from start(), and a second only if the tunnel came
    // back after the quit.
    QCOMPARE(manager->runner(waiting)->log().lines().filter(QStringLiteral("\u25B6\uFE0E Starting: ")).size(), 1);
    QCOMPARE(manager->ledger().pids(), QList<qint32>());
}

void TestAppShell::quitWaitsForStoppingTunnelsAndIgnoresRepeats()
{
    // "wait" keeps the child up until it is told to stop, and it then takes 300 ms to go, which
    // leaves room for the repeated requests.
    const QString stopsAfter300ms = QStringLiteral("on-term exit-after 300 0\nwait\n");
    const QUuid a = addTunnel(stopsAfter300ms, true);
    const QUuid b = addTunnel(stopsAfter300ms, true);
    AppShell shell;
    TunnelManager* manager = shell.manager();
    shell.applyTaskBarPreference();
    manager->startLaunchTunnels();
    waitUntilRunning(manager, 2);

    QElapsedTimer clock;
    // An unset value means that the moment has not come, so the check below can tell a missed
    // event from an early one.
    std::optional<qint64> allStoppedAt;
    std::optional<qint64> terminatedAt;
    connect(manager, &TunnelManager::changed, this, [&] {
        // The first time the running count reaches 0 is the one that matters, so a value already
        // noted is kept.
        if (!allStoppedAt && manager->runningCount() == 0)
            allStoppedAt = clock.elapsed();
    });
    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    // Notes the time inside the emission itself, so the delay of the polling QTRY check does not
    // count against the shell.
    connect(&shell, &AppShell::quitFinished, this, [&] { terminatedAt = clock.elapsed(); });

    clock.start();
    shell.requestQuit();
    // Checked at once: the stop has been sent to both, while their children need 300 ms more and
    // the quit must not be reported yet.
    QCOMPARE(manager->state(a).kind(), TunnelState::Kind::Stopping);
    QCOMPARE(manager->state(b).kind(), TunnelState::Kind::Stopping);
    QCOMPARE(terminate.count(), 0);
    shell.requestQuit(); // more requests while the first one waits
    shell.requestQuit();

    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 3000);
    QVERIFY(allStoppedAt);
    QVERIFY2(*terminatedAt >= *allStoppedAt, "the quit waits until the tunnels have stopped");
    // Terminates as soon as they have, with some room for a busy machine.
    QVERIFY2(*terminatedAt - *allStoppedAt <= 200 + 150,
        qPrintable(QStringLiteral("stopped at %1 ms, terminated at %2 ms").arg(*allStoppedAt).arg(*terminatedAt)));
    // Lets the loop run on, so that a second signal caused by the repeated requests would be
    // counted.
    QTest::qWait(300);
    QCOMPARE(terminate.count(), 1);
}

void TestAppShell::quitKillsAChildThatIgnoresTheStop()
{
    // Makes the polite stop useless, so the case measures how long the shell waits before it
    // forces the end.
    const QUuid stubborn = addTunnel(QStringLiteral("on-term ignore\nwait\n"), true);
    AppShell shell;
    TunnelManager* manager = shell.manager();
    manager->startLaunchTunnels();
    waitUntilRunning(manager, 1);
    QCOMPARE(manager->ledger().pids().size(), 1);
    // The size check before this ensures that first() has an entry and that it belongs to this
    // tunnel.
    const qint64 pid = manager->ledger().pids().first();

    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    QElapsedTimer clock;
    clock.start();
    shell.requestQuit();
    QCOMPARE(manager->state(stubborn).kind(), TunnelState::Kind::Stopping);
    // Allows more time than the upper bound further down, so a slow kill is reported with its
    // measured time.
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 8000);
    const qint64 elapsed = clock.elapsed();
    // Together with the next bound this allows 4000 to 5499 ms: a quit after 4500 ms passes, while
    // one after 1000 ms would have cut the child's grace period short.
    QVERIFY2(elapsed >= 4000, qPrintable(QStringLiteral("terminated after %1 ms").arg(elapsed)));
    // Killed by the quit itself, well before the runner's own 6-second kill.
    QVERIFY2(elapsed < 5500, qPrintable(QStringLiteral("terminated after %1 ms").arg(elapsed)));
    // The quit may be reported slightly before the killed process has disappeared, so this is
    // polled.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isAlive(pid), 2000);
    QTRY_VERIFY(!manager->state(stubborn).isRunning());
}

void TestAppShell::quitEndsTheChildOfARemovedTunnelToo()
{
    const QUuid stubborn = addTunnel(QStringLiteral("on-term ignore\nwait\n"), true);
    AppShell shell;
    TunnelManager* manager = shell.manager();
    manager->startLaunchTunnels();
    waitUntilRunning(manager, 1);
    // Taken first, as the pid is the only handle on the child that is left once its tunnel has
    // been removed.
    const qint64 pid = manager->ledger().pids().first();
    // The child ignores SIGTERM, so it is still alive after its tunnel has left the list.
    expectWritten(manager->remove(stubborn));
    QCOMPARE(manager->runningCount(), 0); // nothing in the list runs any more

    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    shell.requestQuit();
    // The quit has to wait on the child process and not on the list, which is already empty.
    QCOMPARE(terminate.count(), 0); // its child is still ours to end
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isAlive(pid), 2000);
}

void TestAppShell::launchSweepsLeftoversAndBringsUpTheTrayBeforeStartingTunnels()
{
    // A cloudflared left by an earlier run, stopped so that the SIGTERM it is
    // sent stays pending where the test can see it.
    QProcess leftover;
    leftover.start(FakeCloudflared::path(), { QStringLiteral("tunnel"), QStringLiteral("run") });
    QVERIFY(leftover.waitForStarted());
    // The process must be this far along before it is frozen by the SIGSTOP that follows.
    QVERIFY(FakeCloudflared::waitForRecord(qint32(leftover.processId())));
    ::kill(pid_t(leftover.processId()), SIGSTOP);
    {
        TunnelManager store;
        // Makes the process look like one that an earlier run has left behind; the shell built
        // below reads it from the ledger.
        expectWritten(store.ledger().remember(qint32(leftover.processId())));
    }
    const QUuid launched = addTunnel(QStringLiteral("wait\n"), true);

    AppShell shell;
    TunnelManager* manager = shell.manager();
    bool seenStart = false;
    bool leftoverSignalledFirst = false;
    bool trayUpFirst = false;
    // The runner exists as soon as the shell has loaded its tunnels, so the handler can be
    // attached before launch() starts anything.
    connect(manager->runner(launched), &TunnelRunner::stateChanged, this, [&] {
        // Only the first change to a running state is of interest, since the sweep and the tray
        // must already be done by then.
        if (seenStart || !manager->state(launched).isRunning())
            return;
        seenStart = true;
        // Signal 15 sits at bit 14 of the mask. The bit stays set because the stopped process
        // cannot take the signal yet.
        leftoverSignalledFirst = sharedPendingSignals(leftover.processId()) & (quint64(1) << (SIGTERM - 1));
        trayUpFirst = shell.trayController() != nullptr;
    });

    shell.applyTaskBarPreference();
    shell.launch();
    // No event loop has run in between, so this also shows that launch() starts the tunnel itself
    // and does not queue it.
    QVERIFY(seenStart);
    QVERIFY2(leftoverSignalledFirst, "the leftover got SIGTERM before the launch tunnel started");
    QVERIFY2(trayUpFirst, "the tray is up before the launch tunnel started");
    QTRY_COMPARE(manager->ledger().pids().size(), 1); // only this run's child, once its token is read

    ::kill(pid_t(leftover.processId()), SIGCONT);
    QVERIFY(leftover.waitForFinished(5000));
    // A normal exit means that the process answered SIGTERM itself; SIGKILL would have shown up as
    // a crash exit.
    QCOMPARE(leftover.exitStatus(), QProcess::NormalExit);

    // Ends the launched child in order before the shell goes out of scope.
    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    shell.requestQuit();
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 5000);
}

void TestAppShell::withoutATrayTheStatusMenuIsInTheWindows()
{
    // The offscreen platform has no tray. With a tunnel set up and the
    // task-bar entry off, the Settings window would otherwise stay closed.
    addTunnel(QString(), false);
    {
        TunnelManager store;
        // Must be saved before the shell is built, so that the launch already sees the entry as
        // off.
        expectWritten(store.preferences().setShowInTaskBar(false));
    }
    AppShell shell;
    shell.applyTaskBarPreference();
    shell.launch();

    // After the launch's wait for a tray.
    QTRY_VERIFY_WITH_TIMEOUT(shell.windows()->settingsWindow(), TrayFallback::TrayWaitMs + 5000);
    QMainWindow* settings = shell.windows()->settingsWindow();
    QVERIFY(settings->isVisible());
    const QList<QAction*> menus = settings->menuBar()->actions();
    // Expects the added menu at the end of the bar, behind the usual ones.
    QCOMPARE(menus.last()->text(), QStringLiteral("Tunnels"));
    QVERIFY(menus.last()->menu());

    // There the status menu sits next to the main menu, whose shortcuts work
    // in the window: nothing of the status menu makes them ambiguous.
    QVERIFY(QTest::qWaitForWindowActive(settings));
    // The key only reaches the shortcut while the window is active. Qt triggers neither of two
    // enabled actions that share a key, so an open log window shows that Ctrl+L has a single owner
    // here.
    QTest::keyClick(settings, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(shell.windows()->logsWindow() && shell.windows()->logsWindow()->isVisible());
}

// Each row pairs the start of a menu item's text with the one effect it may have.
void TestAppShell::trayRequestsReachTheWindowsTheBrowserAndTheQuit_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("outcome"); // "logs", "settings", "browser" or "quit"
    QTest::newRow("log") << QStringLiteral("Log\u2026") << QStringLiteral("logs");
    QTest::newRow("settings") << QStringLiteral("Settings\u2026") << QStringLiteral("settings");
    // The trailing space belongs to the text that is looked for; what comes after it is left open.
    QTest::newRow("open address") << QStringLiteral("Open ") << QStringLiteral("browser");
    QTest::newRow("quit") << QStringLiteral("Quit Pipewick") << QStringLiteral("quit");
}

void TestAppShell::trayRequestsReachTheWindowsTheBrowserAndTheQuit()
{
    QFETCH(QString, item);
    QFETCH(QString, outcome);
    // Connected, so the menu offers "Open".
    const QUuid id = QUuid::createUuid();
    {
        TunnelManager store;
        expectWritten(store.preferences().setCloudflaredPath(FakeCloudflared::path()));
        TunnelConfig tunnel;
        tunnel.id = id;
        tunnel.name = QStringLiteral("web");
        tunnel.hostname = QStringLiteral("web.example.com");
        tunnel.startOnLaunch = true;
        const QString token = QStringLiteral("token-") + id.toString(QUuid::Id128);
        FakeCloudflared::useScriptForToken(token, startLines + QStringLiteral("wait\n"));
        expectWritten(WaitForSave::add(store, tunnel, token));
    }
    AppShell shell;
    shell.applyTaskBarPreference();
    shell.launch();
    waitUntilRunning(shell.manager(), 1);
    // A settings window opened by the launch would make the "settings" row pass without its click
    // and the others fail.
    if (QMainWindow* settings = shell.windows()->settingsWindow())
        settings->hide();

    QMenu* menu = shell.trayController()->menu();
    // Shown as a user would see it, so items prepared in aboutToShow are there before the search.
    menu->popup(QPoint(40, 40));
    QAction* action = findItem(menu, item);
    QVERIFY(action);
    menu->hide();

    UrlCatcher browser;
    // From here until it is unset, an https address opened through QDesktopServices lands in the
    // catcher.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    action->trigger();
    // Removed before the catcher goes out of scope, because QDesktopServices would keep pointing
    // to it.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    QMainWindow* logs = shell.windows()->logsWindow();
    QMainWindow* settings = shell.windows()->settingsWindow();
    // Each row checks all the effects, so an item that opened a second window as well would fail.
    QCOMPARE(logs && logs->isVisible(), outcome == QLatin1String("logs"));
    QCOMPARE(settings && settings->isVisible(), outcome == QLatin1String("settings"));
    QCOMPARE(browser.opened,
        outcome == QLatin1String("browser") ? QList<QUrl> { QUrl(QStringLiteral("https://web.example.com")) }
                                            : QList<QUrl>());
    if (outcome == QLatin1String("quit")) {
        // Queued, so the menu closes first; then the tunnels stop in order.
        QCOMPARE(terminate.count(), 0);
        QCOMPARE(shell.manager()->state(id).kind(), TunnelState::Kind::Connected);
        QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 5000);
        QCOMPARE(shell.manager()->state(id).kind(), TunnelState::Kind::Stopped);
        return;
    }
    // A short turn of the event loop, in which a quit queued by mistake would come to light.
    QTest::qWait(10);
    QVERIFY(!shell.isQuitting());
    // These rows leave the child running, and it is killed directly because a quit is just what
    // they rule out.
    for (TunnelRunner* runner : shell.manager()->runners())
        runner->forceKill();
    QTRY_COMPARE_WITH_TIMEOUT(shell.manager()->runningCount(), 0, 5000);
}

void TestAppShell::mainMenuQuitRunsTheOrderlyQuit()
{
    addTunnel(QStringLiteral("wait\n"), true);
    AppShell shell;
    shell.applyTaskBarPreference();
    shell.launch();
    waitUntilRunning(shell.manager(), 1);
    QMainWindow* settings = shell.windows()->settingsWindow();
    QVERIFY(settings);
    QAction* quit = nullptr;
    // The bar may hold more than one menu with a quit item; only the one titled "Pipewick" is
    // searched.
    for (QAction* menu : settings->menuBar()->actions()) {
        if (menu->menu() && menu->text() == QLatin1String("Pipewick"))
            quit = findItem(menu->menu(), QStringLiteral("Quit Pipewick"));
    }
    QVERIFY(quit);

    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    quit->trigger();
    QVERIFY(!shell.isQuitting()); // queued, so the menu closes first
    QTRY_VERIFY(shell.isQuitting());
    // By now the quit is under way, and the signal follows when the child has ended.
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 5000);
    QCOMPARE(shell.manager()->runningCount(), 0);
}

void TestAppShell::notificationsCarryThePictureWhereTheThemeIconIsMissing()
{
    // Launched from the build tree, as here: no "pipewick" in the icon theme.
    QVERIFY(!DesktopNotifications::themeIconInstalled());
    AppShell shell;
    // The notifications are looked at after the launch, in the state a user would meet them.
    shell.launch();
    QVERIFY(shell.notifications());
    QVERIFY(shell.notifications()->hasFallbackImage());
}

// TestAppShell and UrlCatcher declare Q_OBJECT in this source, so the moc output has to be
// included below their definitions.
PIPEWICK_TEST_MAIN_GUI(TestAppShell)
#include "TestAppShell.moc"
