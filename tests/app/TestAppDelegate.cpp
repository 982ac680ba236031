/*
 * Drives a whole AppDelegate against fake cloudflared children, from launch through tray and menu
 * requests to the orderly quit. A case that needs tunnels first stores them through a short-lived
 * TunnelManager, then builds the delegate, whose own manager loads the same stored state. That
 * storage outlives each case, so init() empties it before the next one. Outcomes are read from the
 * tunnel states, the ledger of child pids, the windows and the readyToTerminate signal. Spies are
 * connected before the request they watch; a check placed right after a call proves it acted at
 * once, while QTRY checks let the event loop run.
 */
#include "FakeCloudflared.h"
#include "TestMain.h"
#include "app/AppDelegate.h"
#include "app/WindowPresenter.h"
#include "platform/DesktopNotifications.h"
#include "supervision/ChildLedger.h"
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

// Qt Test runs the private slots in the order they are declared here. init() and the slot ending
// in _data are helpers it calls itself, not cases.
class TestAppDelegate : public QObject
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
    void taskBarPreferenceFollowsOnlyRealChanges();
    void notificationsCarryThePictureWhereTheThemeIconIsMissing();
};

namespace {

// Put in front of the script given to addTunnel(), so a child reports a registered connection
// before it reaches the case's own commands. The last two literals form a single line, as there is
// no newline after connIndex=0.
const QString startLines = QStringLiteral(
    "print 2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d\n"
    "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
    "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 location=fra08 protocol=quic\n");

// Stands in for the browser.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    // Addresses in order of arrival; an empty list means the browser was not asked for.
    QList<QUrl> opened;

public Q_SLOTS:
    // Has to stay a slot of this name taking a QUrl, because setUrlHandler() finds it by the
    // string "open".
    void open(const QUrl& url) { opened.append(url); }
};

// A tunnel whose child runs `script`; stored through a manager of its own, so
// the delegate's manager loads it like any saved tunnel.
QUuid addTunnel(const QString& script, bool startOnLaunch)
{
    // Goes out of scope on return, so the settings are in place before the caller builds its
    // delegate.
    TunnelManager store;
    store.setCloudflaredPath(FakeCloudflared::path());
    TunnelConfig tunnel;
    tunnel.id = QUuid::createUuid();
    // Id128 writes the id as plain hex digits, so an id starting 3fa85f64 gives the name
    // "web-3fa85f".
    tunnel.name = QStringLiteral("web-") + tunnel.id.toString(QUuid::Id128).left(6);
    tunnel.startOnLaunch = startOnLaunch;
    // The script is looked up by token. Deriving the token from the id keeps two tunnels of one
    // case from sharing a script.
    const QString token = QStringLiteral("token-") + tunnel.id.toString(QUuid::Id128);
    FakeCloudflared::useScriptForToken(token, startLines + script);
    store.add(tunnel, token);
    return tunnel.id;
}

// Waits for registered connections, not just for started processes, so a script must have printed
// startLines. On a timeout the macro leaves only this helper; the calling case carries on with its
// next line.
void waitUntilRunning(TunnelManager* manager, int count)
{
    QTRY_COMPARE_WITH_TIMEOUT(manager->connectedCount(), count, 5000);
}

// The signals pending for the whole process `pid` (sent with kill(2)).
quint64 sharedPendingSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // A process that is gone gives 0, the same answer as one with nothing pending.
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files in /proc report a size of zero, so the text is read in one go rather than by looping
    // until atEnd().
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The 7 skips the label "ShdPnd:" and trimmed() drops the tab after it. The rest is a hex
        // mask in which signal n is bit n-1: 0000000000004000 has bit 14 set, which is signal 15,
        // SIGTERM.
        if (line.startsWith("ShdPnd:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    return 0;
}

// Returns the first match in menu order, or nullptr. Matching only the start lets a case ask for
// "Open " without knowing the rest of the item's text.
QAction* findItem(const QMenu* menu, const QString& textStart)
{
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->text().startsWith(textStart))
            return action;
    return nullptr;
}

// A killed child stays in /proc as a zombie until its parent reaps it, so state Z counts as ended
// just like a missing entry.
bool isGoneOrZombie(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may itself contain spaces or a ")", so the search
    // runs from the end. In "4711 (cloudflared) S 1" the last ")" is at index 17 and the state
    // letter at 19.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && (text[close + 2] == 'Z' || text[close + 2] == 'X');
}

} // namespace

// Runs before each case and also before each row of the data-driven one, so the rows do not see
// each other's tunnels.
void TestAppDelegate::init()
{
    // Each case starts from an empty settings file's worth of state.
    TunnelManager store;
    // The loop walks this copy, which stays as it is while remove() changes the store's own list.
    const QList<TunnelConfig> tunnels = store.tunnels();
    for (const TunnelConfig& tunnel : tunnels)
        store.remove(tunnel.id);
    // withoutATrayTheStatusMenuIsInTheWindows() leaves this off, while
    // taskBarPreferenceFollowsOnlyRealChanges() expects it on at launch.
    store.setShowInTaskBar(true);
    // A pid left here would be treated as a leftover by the next launch() and would upset the
    // cases that count pids.
    for (const qint32 pid : store.ledger().pids())
        store.ledger().forget(pid);
}

void TestAppDelegate::quitWithNothingRunningTerminatesAtOnce()
{
    const QUuid failed = addTunnel(QString(), false);
    AppDelegate delegate;
    TunnelManager* manager = delegate.manager();
    // addTunnel() stored the path of the fake, so the bad path is set afterwards on the delegate's
    // manager. The start then fails and leaves no child behind.
    manager->setCloudflaredPath(QStringLiteral("/nonexistent/cloudflared"));
    manager->start(failed);
    QTRY_COMPARE(manager->state(failed).kind(), TunnelState::Kind::Failed);

    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    // The count is checked without returning to the event loop, so the signal has to come from
    // inside this call.
    delegate.requestQuit();
    QCOMPARE(terminate.count(), 1);
    // stopAll() would have turned the failed tunnel into a stopped one.
    QCOMPARE(manager->state(failed).kind(), TunnelState::Kind::Failed);
}

void TestAppDelegate::quitDropsPendingRestartsAndStartsNothing()
{
    // The child prints its start lines and exits with 1, which sends the tunnel into its wait for
    // a restart.
    const QUuid waiting = addTunnel(QStringLiteral("exit 1\n"), false);
    AppDelegate delegate;
    TunnelManager* manager = delegate.manager();
    manager->setRestartsTunnels(true);
    // The first interval is short enough for the wait below to catch a restart that outlived the
    // quit.
    manager->setRestartIntervals({ 300, 300, 60000, 60000 });
    manager->start(waiting);
    QTRY_VERIFY(manager->state(waiting).isWaitingToRestart());

    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    delegate.requestQuit();
    // No child to wait for, and the restart is gone with the quit.
    QCOMPARE(terminate.count(), 1);
    QVERIFY(!manager->state(waiting).isWaitingToRestart());
    // Twice the first interval of 300, so a surviving restart would have had time to log a second
    // start.
    QTest::qWait(600);
    // The one line expected comes from the start() above; a restart would add another.
    QCOMPARE(manager->runner(waiting)->log().lines().filter(QStringLiteral("\u25B6\uFE0E Starting: ")).size(), 1);
    QCOMPARE(manager->ledger().pids(), QList<qint32>());
}

void TestAppDelegate::quitWaitsForStoppingTunnelsAndIgnoresRepeats()
{
    // After SIGTERM the child lives on for 300 ms, long enough to see the quit waiting and to send
    // more requests meanwhile.
    const QString stopsAfter300ms = QStringLiteral("on-term exit-after 300 0\nwait\n");
    const QUuid a = addTunnel(stopsAfter300ms, true);
    const QUuid b = addTunnel(stopsAfter300ms, true);
    AppDelegate delegate;
    TunnelManager* manager = delegate.manager();
    delegate.applyTaskBarPreference();
    // Only tunnels are needed here, so they are started directly and launch() is left out.
    manager->startLaunchTunnels();
    waitUntilRunning(manager, 2);

    QElapsedTimer clock;
    // Empty until the event has happened, which keeps "not yet" apart from a time of 0 ms.
    std::optional<qint64> allStoppedAt;
    std::optional<qint64> terminatedAt;
    connect(manager, &TunnelManager::changed, this, [&] {
        // Keeps the first moment at which nothing runs; later changed signals must not move it.
        if (!allStoppedAt && manager->runningCount() == 0)
            allStoppedAt = clock.elapsed();
    });
    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    // The spy and this slot run in the same emission, so terminatedAt is set once the count below
    // has reached 1.
    connect(&delegate, &AppDelegate::readyToTerminate, this, [&] { terminatedAt = clock.elapsed(); });

    clock.start();
    delegate.requestQuit();
    // Both tunnels are told to stop within requestQuit() itself, before the event loop turns
    // again.
    QCOMPARE(manager->state(a).kind(), TunnelState::Kind::Stopping);
    QCOMPARE(manager->state(b).kind(), TunnelState::Kind::Stopping);
    QCOMPARE(terminate.count(), 0);
    delegate.requestQuit(); // more requests while the first one waits
    delegate.requestQuit();

    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 3000);
    QVERIFY(allStoppedAt);
    QVERIFY2(*terminatedAt >= *allStoppedAt, "the quit waits until the tunnels have stopped");
    // Terminates at the first 0.2-second check after that, with some room for a busy machine.
    QVERIFY2(*terminatedAt - *allStoppedAt <= 200 + 150,
        qPrintable(QStringLiteral("stopped at %1 ms, terminated at %2 ms").arg(*allStoppedAt).arg(*terminatedAt)));
    // Longer than the 0.2-second check, so a repeated request that had started a wait of its own
    // would show up as a second signal.
    QTest::qWait(300);
    QCOMPARE(terminate.count(), 1);
}

void TestAppDelegate::quitKillsAChildThatIgnoresTheStop()
{
    // The child takes no notice of SIGTERM, so only a forced kill can end it.
    const QUuid stubborn = addTunnel(QStringLiteral("on-term ignore\nwait\n"), true);
    AppDelegate delegate;
    TunnelManager* manager = delegate.manager();
    manager->startLaunchTunnels();
    waitUntilRunning(manager, 1);
    QCOMPARE(manager->ledger().pids().size(), 1);
    // Noted while the child runs, so the process can still be looked up in /proc after the quit.
    const qint64 pid = manager->ledger().pids().first();

    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    QElapsedTimer clock;
    clock.start();
    delegate.requestQuit();
    QCOMPARE(manager->state(stubborn).kind(), TunnelState::Kind::Stopping);
    // The limit lies beyond both bounds below, so a kill at, say, 6000 ms fails with its time in
    // the message instead of as a bare timeout.
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 8000);
    const qint64 elapsed = clock.elapsed();
    // The child must be given at least 4 seconds to stop by itself before it is killed.
    QVERIFY2(elapsed >= 4000, qPrintable(QStringLiteral("terminated after %1 ms").arg(elapsed)));
    // Killed by the quit itself, well before the runner's own 6-second kill.
    QVERIFY2(elapsed < 5500, qPrintable(QStringLiteral("terminated after %1 ms").arg(elapsed)));
    QTRY_VERIFY_WITH_TIMEOUT(isGoneOrZombie(pid), 2000);
    // The runner hears of the exit through the event loop, so its state may change a little after
    // the process has died.
    QTRY_VERIFY(!manager->state(stubborn).isRunning());
}

void TestAppDelegate::quitEndsTheChildOfARemovedTunnelToo()
{
    const QUuid stubborn = addTunnel(QStringLiteral("on-term ignore\nwait\n"), true);
    AppDelegate delegate;
    TunnelManager* manager = delegate.manager();
    manager->startLaunchTunnels();
    waitUntilRunning(manager, 1);
    // Has to be read before remove(), while the tunnel is still listed and its child is the only
    // one in the ledger.
    const qint64 pid = manager->ledger().pids().first();
    manager->remove(stubborn);
    QCOMPARE(manager->runningCount(), 0); // nothing in the list runs any more

    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    delegate.requestQuit();
    // With runningCount() already 0, a quit that looked only at the list would have finished here
    // and left the child running.
    QCOMPARE(terminate.count(), 0); // its child is still ours to end
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(isGoneOrZombie(pid), 2000);
}

void TestAppDelegate::launchSweepsLeftoversAndBringsUpTheTrayBeforeStartingTunnels()
{
    // A cloudflared left by an earlier run, stopped so that the SIGTERM it is
    // sent stays pending where the test can see it.
    QProcess leftover;
    leftover.start(FakeCloudflared::path(), { QStringLiteral("tunnel"), QStringLiteral("run") });
    QVERIFY(leftover.waitForStarted());
    // Comes before SIGSTOP, because a stopped process gets no further with its startup.
    QVERIFY(FakeCloudflared::waitForRecord(qint32(leftover.processId())));
    ::kill(pid_t(leftover.processId()), SIGSTOP);
    {
        // Plays the part of the earlier run: the pid is in the ledger before the delegate exists.
        TunnelManager store;
        store.ledger().remember(qint32(leftover.processId()));
    }
    const QUuid launched = addTunnel(QStringLiteral("wait\n"), true);

    AppDelegate delegate;
    TunnelManager* manager = delegate.manager();
    // The order can only be seen at the moment of the start, so the handler notes what it finds
    // and the checks follow after launch().
    bool seenStart = false;
    bool leftoverSignalledFirst = false;
    bool trayUpFirst = false;
    // Connected before launch(), which starts the tunnel before it returns.
    connect(manager->runner(launched), &TunnelRunner::stateChanged, this, [&] {
        // Later changes, such as from starting to connected, would look at the leftover too late
        // to prove the order.
        if (seenStart || !manager->state(launched).isRunning())
            return;
        seenStart = true;
        // SIGTERM is 15, so the mask is 1 << 14, or 0x4000.
        leftoverSignalledFirst = sharedPendingSignals(leftover.processId()) & (quint64(1) << (SIGTERM - 1));
        trayUpFirst = delegate.trayController() != nullptr;
    });

    delegate.applyTaskBarPreference();
    delegate.launch();
    QVERIFY(seenStart);
    QVERIFY2(leftoverSignalledFirst, "the leftover got SIGTERM before the launch tunnel started");
    QVERIFY2(trayUpFirst, "the tray is up before the launch tunnel started");
    QTRY_COMPARE(manager->ledger().pids().size(), 1); // only this run's child, once its token is read

    ::kill(pid_t(leftover.processId()), SIGCONT);
    // Once continued, the process receives the SIGTERM that was held back and ends.
    QVERIFY(leftover.waitForFinished(5000));
    // QProcess reports death by a signal as CrashExit, so NormalExit shows that the leftover
    // handled SIGTERM and was not killed.
    QCOMPARE(leftover.exitStatus(), QProcess::NormalExit);

    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    delegate.requestQuit();
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 5000);
}

void TestAppDelegate::withoutATrayTheStatusMenuIsInTheWindows()
{
    // The offscreen platform has no tray. With a tunnel set up and the
    // task-bar entry off, the Settings window would otherwise stay closed.
    addTunnel(QString(), false);
    {
        // Stored ahead of the delegate, so the task-bar entry is already off when launch() runs.
        TunnelManager store;
        store.setShowInTaskBar(false);
    }
    AppDelegate delegate;
    delegate.applyTaskBarPreference();
    delegate.launch();

    // After the launch's wait for a tray.
    QTRY_VERIFY_WITH_TIMEOUT(delegate.windows()->settingsWindow(), AppDelegate::TrayWaitMs + 5000);
    QMainWindow* settings = delegate.windows()->settingsWindow();
    QVERIFY(settings->isVisible());
    const QList<QAction*> menus = settings->menuBar()->actions();
    // The status menu is expected as the last entry, after the menus of the main menu bar.
    QCOMPARE(menus.last()->text(), QStringLiteral("Tunnels"));
    QVERIFY(menus.last()->menu());

    // There the status menu sits next to a main menu with the same shortcuts;
    // the two must not cancel each other out as an ambiguous shortcut.
    QVERIFY(QTest::qWaitForWindowActive(settings));
    // Qt matches shortcuts against the active window, hence the wait before this. If two enabled
    // actions claimed Ctrl+L, Qt would report it as ambiguous and trigger neither, and the log
    // window would not open.
    QTest::keyClick(settings, Qt::Key_L, Qt::ControlModifier);
    QTRY_VERIFY(delegate.windows()->logsWindow() && delegate.windows()->logsWindow()->isVisible());
}

void TestAppDelegate::trayRequestsReachTheWindowsTheBrowserAndTheQuit_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("outcome"); // "logs", "settings", "browser" or "quit"
    // The ellipsis is the single character U+2026; three dots would not match.
    QTest::newRow("log") << QStringLiteral("Log\u2026") << QStringLiteral("logs");
    QTest::newRow("settings") << QStringLiteral("Settings\u2026") << QStringLiteral("settings");
    QTest::newRow("open address") << QStringLiteral("Open ") << QStringLiteral("browser");
    QTest::newRow("quit") << QStringLiteral("Quit Pipewick") << QStringLiteral("quit");
}

void TestAppDelegate::trayRequestsReachTheWindowsTheBrowserAndTheQuit()
{
    QFETCH(QString, item);
    QFETCH(QString, outcome);
    // Connected, so the menu offers "Open".
    const QUuid id = QUuid::createUuid();
    {
        // Written out instead of calling addTunnel(), because the tunnel needs a host name, which
        // gives the address for the browser row.
        TunnelManager store;
        store.setCloudflaredPath(FakeCloudflared::path());
        TunnelConfig tunnel;
        tunnel.id = id;
        tunnel.name = QStringLiteral("web");
        tunnel.hostname = QStringLiteral("web.example.com");
        tunnel.startOnLaunch = true;
        const QString token = QStringLiteral("token-") + id.toString(QUuid::Id128);
        FakeCloudflared::useScriptForToken(token, startLines + QStringLiteral("wait\n"));
        store.add(tunnel, token);
    }
    AppDelegate delegate;
    delegate.applyTaskBarPreference();
    delegate.launch();
    waitUntilRunning(delegate.manager(), 1);
    // The window may have opened at launch. Hiding it makes a visible one further down the work of
    // the menu item.
    if (QMainWindow* settings = delegate.windows()->settingsWindow())
        settings->hide();

    QMenu* menu = delegate.trayController()->menu();
    // popup() emits aboutToShow, so items that a menu refreshes at that point are up to date when
    // findItem() looks.
    menu->popup(QPoint(40, 40));
    QAction* action = findItem(menu, item);
    QVERIFY(action);
    menu->hide();

    UrlCatcher browser;
    // Sends https addresses to the catcher instead of the desktop's browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    action->trigger();
    // The catcher is a local object, so it is unregistered as soon as the click is handled; the
    // address must be opened within trigger().
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

    QMainWindow* logs = delegate.windows()->logsWindow();
    QMainWindow* settings = delegate.windows()->settingsWindow();
    // These compare in both directions: the window named by the row must be open and the others
    // must have stayed closed.
    QCOMPARE(logs && logs->isVisible(), outcome == QLatin1String("logs"));
    QCOMPARE(settings && settings->isVisible(), outcome == QLatin1String("settings"));
    QCOMPARE(browser.opened,
        outcome == QLatin1String("browser") ? QList<QUrl> { QUrl(QStringLiteral("https://web.example.com")) }
                                            : QList<QUrl>());
    if (outcome == QLatin1String("quit")) {
        // Queued, so the menu closes first; then the tunnels stop in order.
        QCOMPARE(terminate.count(), 0);
        QCOMPARE(delegate.manager()->state(id).kind(), TunnelState::Kind::Connected);
        QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 5000);
        QCOMPARE(delegate.manager()->state(id).kind(), TunnelState::Kind::Stopped);
        return;
    }
    // Gives a wrongly queued quit the chance to run before the next check.
    QTest::qWait(10);
    QVERIFY(!delegate.isQuitting());
    // No quit runs in these rows, so the children are ended here before the delegate goes away.
    for (TunnelRunner* runner : delegate.manager()->runners())
        runner->forceKill();
    QTRY_COMPARE_WITH_TIMEOUT(delegate.manager()->runningCount(), 0, 5000);
}

void TestAppDelegate::mainMenuQuitRunsTheOrderlyQuit()
{
    addTunnel(QStringLiteral("wait\n"), true);
    AppDelegate delegate;
    delegate.applyTaskBarPreference();
    delegate.launch();
    waitUntilRunning(delegate.manager(), 1);
    QMainWindow* settings = delegate.windows()->settingsWindow();
    QVERIFY(settings);
    QAction* quit = nullptr;
    // Looks only inside the menu titled "Pipewick", so a quit item in another menu of the bar does
    // not count.
    for (QAction* menu : settings->menuBar()->actions()) {
        if (menu->menu() && menu->text() == QLatin1String("Pipewick"))
            quit = findItem(menu->menu(), QStringLiteral("Quit Pipewick"));
    }
    QVERIFY(quit);

    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    quit->trigger();
    QVERIFY(!delegate.isQuitting()); // queued, so the menu closes first
    QTRY_VERIFY(delegate.isQuitting());
    // The quit has begun at this point, but the signal comes only after the child has stopped.
    QTRY_COMPARE_WITH_TIMEOUT(terminate.count(), 1, 5000);
    QCOMPARE(delegate.manager()->runningCount(), 0);
}

void TestAppDelegate::taskBarPreferenceFollowsOnlyRealChanges()
{
    AppDelegate delegate;
    TunnelManager* manager = delegate.manager();
    // takeFirst() below removes the signal it reads, so each later count starts from zero again.
    QSignalSpy applied(&delegate, &AppDelegate::taskBarVisibilityApplied);
    QSignalSpy activated(&delegate, &AppDelegate::applicationActivated);

    delegate.applyTaskBarPreference();
    QCOMPARE(applied.count(), 1); // the launch value, before the loop runs
    QCOMPARE(applied.takeFirst().at(0).toBool(), true);
    delegate.launch();
    // Sets the value already in force, so nothing may be applied.
    manager->setShowInTaskBar(true);
    QCOMPARE(applied.count(), 0);

    manager->setShowInTaskBar(false);
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied.takeFirst().at(0).toBool(), false);
    QVERIFY(!delegate.windows()->showsInTaskBar());
    QCOMPARE(activated.count(), 0); // queued, after the event that turned it off
    QTRY_COMPARE(activated.count(), 1);

    manager->setShowInTaskBar(false);
    QCOMPARE(applied.count(), 0);

    manager->setShowInTaskBar(true);
    QCOMPARE(applied.count(), 1);
    QCOMPARE(applied.takeFirst().at(0).toBool(), true);
    QVERIFY(delegate.windows()->showsInTaskBar());
    // Lets queued events run, to show that switching the entry on brings no second activation.
    QTest::qWait(50);
    QCOMPARE(activated.count(), 1);
}

void TestAppDelegate::notificationsCarryThePictureWhereTheThemeIconIsMissing()
{
    // Launched from the build tree, as here: no "pipewick" in the icon theme.
    QVERIFY(!DesktopNotifications::themeIconInstalled());
    AppDelegate delegate;
    delegate.launch();
    QVERIFY(delegate.notifications());
    // Without a theme icon, a notification has to bring its own picture.
    QVERIFY(delegate.notifications()->hasFallbackImage());
}

// The moc include after this is needed because classes with Q_OBJECT are defined in this source
// and not in a header.
PIPEWICK_TEST_MAIN_GUI(TestAppDelegate)
#include "TestAppDelegate.moc"
