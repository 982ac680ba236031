// Restarts after unexpected ends: the back-off, what is never restarted, and
// the network monitor's part, with short waits and a monitor the test drives.

#include "FakeCloudflared.h"
#include "FakeNetworkMonitor.h"
#include "SettingsFile.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "platform/SecretStore.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// One such line in the child's output is enough for the tests to expect connected(1).
const QString registeredLine = u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                               "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                               "location=fra08 protocol=quic"_s;
// The tests expect the failure message to be just the text inside error="...", so a change here
// must be matched in the expected log line and failed state further down.
const QString offlineLine = u"2026-03-02T09:14:08Z ERR Initiating shutdown error=\"Could not lookup srv records on "
                            "_v2-origintunneld._tcp.argotunnel.com: lookup _v2-origintunneld._tcp.argotunnel.com on "
                            "127.0.0.53:53: no such host\""_s;
// Fails as cloudflared does offline, every run.
const QString alwaysOffline = u"print %1\nexit 1\n"_s.arg(offlineLine);
// Stays up once connected, so the run ends only when the test stops or removes the tunnel.
const QString connectsAndWaits = u"print %1\nwait\n"_s.arg(registeredLine);

// The script for a tunnel whose first runs fail and whose next one connects: with runs = 4, the
// fifth launch is the first to reach the Registered line.
QString failsThenConnects(int runs)
{
    // The offline line is filled in first, so it must not contain a marker such as %2, which the
    // following arg() would replace.
    return u"print %1\nfail-runs %2 1\nprint %3\nwait\n"_s.arg(offlineLine).arg(runs).arg(registeredLine);
}

// Every launch of the fake leaves a record.
int launches()
{
    // The count covers the whole record directory, not one tunnel or one test. Callers therefore
    // take a count first and look only at the difference.
    return int(QDir(FakeCloudflared::recordDir()).entryList({ u"*.record"_s }).size());
}

QString uniqueToken()
{
    // Scripts are chosen by token, so a token used twice would let one tunnel change the script of
    // another. The counter runs on across all tests of the process: tok-restart-1, tok-restart-2
    // and so on.
    static int serial = 0;
    return u"tok-restart-%1"_s.arg(++serial);
}

// The waits a runner announces, as it announces them.
struct Waits
{
    // Time left until the due moment when the state change was seen, not the configured delay.
    // Entry i belongs with entry i of forNetwork.
    QList<qint64> remainingMs;
    QList<bool> forNetwork;
    // Counts changes to Failed with no restart pending. A failure announced first and its wait
    // only afterwards would show up here.
    int failuresWithoutWait = 0;
};

} // namespace

// Drives a real TunnelManager against a fake cloudflared whose behaviour each test scripts by
// token. Tests judge restarts in two ways: by the waits announced through tunnelStateChanged, and
// by the number of launch records before and after a pause. init() builds a new manager and
// monitor for each test, and cleanup() ends all children before taking them down.
class TestTunnelManagerRestarts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TunnelManager> m_manager;
    std::unique_ptr<FakeNetworkMonitor> m_monitor;
    // Null until recordWaits() is called. The connected lambda writes through it without a check,
    // so it has to outlive the manager's last signal.
    std::unique_ptr<Waits> m_waits;

    TunnelManager& manager() { return *m_manager; }
    TunnelRunner* runner(const QUuid& id) { return m_manager->runner(id); }

    // Registers the script under a new token, then saves a tunnel with that token, so the script
    // is in place before any start. The tunnel is not started here.
    QUuid addTunnel(const QString& script, const QString& name = u"tunnel"_s)
    {
        const QString token = uniqueToken();
        FakeCloudflared::useScriptForToken(token, script);
        const TunnelConfig tunnel { QUuid::createUuid(), name, QString(), false };
        expectWritten(WaitForSave::add(manager(), tunnel, token));
        return tunnel.id;
    }

    // Must be called before start(), or the first waits are missed. The recorder is created before
    // the connection, as the lambda uses it on the first matching change.
    void recordWaits(const QUuid& id)
    {
        m_waits = std::make_unique<Waits>();
        connect(m_manager.get(), &TunnelManager::tunnelStateChanged, this, [this, id](const QUuid& changed) {
            // The signal reports changes of all tunnels; only the one asked for is recorded.
            if (changed != id)
                return;
            const TunnelState state = m_manager->state(id);
            // Asked before the kind, so that a failure that already carries its restart is
            // recorded as a wait and not as a failure without one.
            if (const auto restart = state.pendingRestart()) {
                m_waits->remainingMs.append(restart->due.remainingTime());
                m_waits->forNetwork.append(restart->waitsForNetwork);
            } else if (state.kind() == TunnelState::Kind::Failed) {
                ++m_waits->failuresWithoutWait;
            }
        });
    }

    // Checks number, order and length of the waits. For an expected 100 ms, readings from 21 to
    // 100 pass; a wait longer than expected never does.
    static void compareWaits(const QList<qint64>& got, const QList<int>& expected)
    {
        // Compared first, since a mismatch returns from this function before the loop could index
        // past the end of the expected list.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            // Read in the state change that announced it: a few ms gone at most.
            QVERIFY2(got[i] <= expected[i] && got[i] > expected[i] - 80,
                qPrintable(u"wait %1: %2 ms, expected %3"_s.arg(i).arg(got[i]).arg(expected[i])));
        }
    }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void waitsDoubleToTheCapUntilTheTunnelConnects();
    void aStableConnectionStartsTheWaitsAgain_data();
    void aStableConnectionStartsTheWaitsAgain();
    void notRestarted_data();
    void notRestarted();
    void aWaitingTunnelCountsAsOnAndStopEndsTheRestarts();
    void startDuringTheWaitStartsAtOnce_data();
    void startDuringTheWaitStartsAtOnce();
    void networkBackStartsEveryWaitingTunnelAtOnce();
    void noNetworkHoldsWithOneTryPerInterval();
    void networkGoneDuringAWaitHoldsTheTunnel();
    void switchingOffDropsTheWaitAndIsStoredAtOnce();
    void aStormOfNetworkChangesKeepsTheBackOff_data();
    void aStormOfNetworkChangesKeepsTheBackOff();
};

void TestTunnelManagerRestarts::initTestCase()
{
    // A fresh settings file: on, and nothing written until it changes.
    TunnelManager fresh;
    // Read before init() has run for the first time, as init() stores the setting. Here true can
    // only be the default.
    QVERIFY(fresh.preferences().restartsTunnels());
    QVERIFY(!SettingsFile::storedValue(u"restartTunnels"_s).isValid());
}

void TestTunnelManagerRestarts::init()
{
    // Starts with the network up; tests that need it gone swap in another monitor or call
    // change(false).
    m_monitor = std::make_unique<FakeNetworkMonitor>(true);
    m_manager = std::make_unique<TunnelManager>();
    // A removed tunnel's child stays in the ledger for the next launch: that is this one.
    expectWritten(m_manager->ledger().terminateOrphanedProcesses());
    expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
    // The setting is stored in the file, and a test may leave it off, as the "switched off" row
    // does. Each test therefore sets it again.
    expectWritten(m_manager->preferences().setRestartsTunnels(true));
    m_manager->setNetworkMonitor(m_monitor.get());
    // In order: first wait 100 ms, cap 400 ms, 500 ms connected to count as stable, and 5000 ms
    // between tries without a network. Failures in a row thus wait 100, 200, 400, 400.
    m_manager->setRestartIntervals({ 100, 400, 500, 5000, 100, 100 });
}

void TestTunnelManagerRestarts::cleanup()
{
    if (m_manager) {
        m_manager->stopAll();
        // Stopping takes time, as a child has to exit; tunnels are removed only when none runs any
        // more.
        QTRY_COMPARE(m_manager->runningCount(), 0);
        // A copy, because remove() takes entries out of the manager's own list while the loop
        // runs.
        const QList<TunnelConfig> tunnels = m_manager->tunnels();
        for (const TunnelConfig& tunnel : tunnels)
            expectWritten(m_manager->remove(tunnel.id));
    }
    // The manager goes first: a signal it still sends would be recorded through m_waits, and it
    // was given a plain pointer to the monitor.
    m_manager.reset();
    m_waits.reset();
    m_monitor.reset();
}

void TestTunnelManagerRestarts::waitsDoubleToTheCapUntilTheTunnelConnects()
{
    // Four failing runs give the doubling a chance to meet its cap: 100, 200, 400, then 800 cut to
    // 400.
    const QUuid id = addTunnel(failsThenConnects(4));
    recordWaits(id);
    manager().start(id);
    QTRY_COMPARE_WITH_TIMEOUT(manager().state(id), TunnelState::connected(1), 5000);
    compareWaits(m_waits->remainingMs, { 100, 200, 400, 400 });
    // Each failure arrived with its wait, never without it first.
    QCOMPARE(m_waits->failuresWithoutWait, 0);

    const QStringList log = runner(id)->log().lines();
    // Four failed runs and the one that connected.
    QCOMPARE(log.filter(u"\u25B6\uFE0E Starting: "_s).size(), 5);
    // The decision, rounded up to whole seconds, after each failure line.
    QCOMPARE(log.filter(u"\u21BB Restarting in 1 s"_s).size(), 4);
    // indexOf() matches a whole line, so this also checks that the log holds the message without
    // the timestamp and the error= wrapping.
    const qsizetype failure = log.indexOf(u"\u2716\uFE0E "_s + u"Could not lookup srv records on "_s
        + u"_v2-origintunneld._tcp.argotunnel.com: lookup _v2-origintunneld._tcp.argotunnel.com on "_s
        + u"127.0.0.53:53: no such host"_s);
    QVERIFY(failure >= 0);
    QCOMPARE(log.at(failure + 1), u"\u21BB Restarting in 1 s"_s);

    // Each restarted child went through the ledger; only the live one is left.
    QCOMPARE(manager().ledger().pids().size(), 1);
    manager().stop(id);
    QTRY_COMPARE(manager().state(id), TunnelState::stopped());
    // The ledger must let go of a child once it has ended, not only when another one is started.
    QCOMPARE(manager().ledger().pids(), QList<qint32>());
}

void TestTunnelManagerRestarts::aStableConnectionStartsTheWaitsAgain_data()
{
    QTest::addColumn<int>("connectedMs");
    QTest::addColumn<QList<int>>("waits");
    // 700 ms is beyond the 500 ms stable time set in init(), so each end counts as the first one
    // again; 20 ms is not, so the waits keep doubling.
    QTest::newRow("connected past the stable time each run") << 700 << QList<int> { 100, 100, 100 };
    QTest::newRow("connected briefly each run") << 20 << QList<int> { 100, 200, 400 };
}

void TestTunnelManagerRestarts::aStableConnectionStartsTheWaitsAgain()
{
    QFETCH(int, connectedMs);
    QFETCH(QList<int>, waits);
    // Every run connects, stays up for the given time and then fails, so only the length of the
    // connection decides the next wait.
    const QUuid id = addTunnel(u"print %1\nsleep %2\nexit 1\n"_s.arg(registeredLine).arg(connectedMs));
    recordWaits(id);
    manager().start(id);
    QTRY_COMPARE_WITH_TIMEOUT(m_waits->remainingMs.size(), waits.size(), 10000);
    compareWaits(m_waits->remainingMs, waits);
}

// Selects the steps in the switch of notRestarted(), as these endings need different set-ups and
// cannot be told apart by data alone.
enum class NotRestartedCase {
    UserStop,
    StopAll,
    Remove,
    MissingToken,
    NotFound,
    LaunchFails,
    ConfigurationError,
    Quit,
    SwitchedOff,
    RefusedOptions
};

void TestTunnelManagerRestarts::notRestarted_data()
{
    QTest::addColumn<NotRestartedCase>("which");
    QTest::addColumn<QString>("failure"); // empty: ends stopped (or gone)
    QTest::newRow("the user's stop") << NotRestartedCase::UserStop << QString();
    QTest::newRow("Stop All") << NotRestartedCase::StopAll << QString();
    QTest::newRow("remove") << NotRestartedCase::Remove << QString();
    QTest::newRow("missing token") << NotRestartedCase::MissingToken << u"Missing token: set it in Settings"_s;
    QTest::newRow("cloudflared not found")
        << NotRestartedCase::NotFound << u"cloudflared not found at /nonexistent/cloudflared"_s;
    QTest::newRow("a launch that could not happen")
        << NotRestartedCase::LaunchFails << u"cloudflared could not be started"_s;
    QTest::newRow("exit status 255 (token not valid)")
        << NotRestartedCase::ConfigurationError << u"Provided Tunnel token is not valid."_s;
    QTest::newRow("an end after the quit began") << NotRestartedCase::Quit << u"cloudflared exited (code 1)"_s;
    QTest::newRow("switched off") << NotRestartedCase::SwitchedOff << u"cloudflared exited (code 1)"_s;
    QTest::newRow("an option cloudflared does not know (exit status 0)")
        << NotRestartedCase::RefusedOptions
        << u"cloudflared refused its options: Incorrect Usage: flag provided but not defined: -config"_s;
}

// Brings a tunnel to one of the endings, waits for the final state, then checks that no further
// launch follows within 700 ms.
void TestTunnelManagerRestarts::notRestarted()
{
    QFETCH(NotRestartedCase, which);
    QFETCH(QString, failure);
    // Declared outside the switch because its directory is deleted with it, and the unusable
    // program inside must still exist during the checks after the switch.
    QTemporaryDir scratch;
    QUuid id;
    switch (which) {
    case NotRestartedCase::UserStop:
    case NotRestartedCase::StopAll:
    case NotRestartedCase::Remove:
        id = addTunnel(connectsAndWaits);
        manager().start(id);
        // Waits for the connection so that the stop ends a live child and not a start still under
        // way.
        QTRY_COMPARE(manager().state(id), TunnelState::connected(1));
        if (which == NotRestartedCase::UserStop)
            manager().stop(id);
        else if (which == NotRestartedCase::StopAll)
            manager().stopAll();
        else
            expectWritten(manager().remove(id));
        break;
    case NotRestartedCase::MissingToken:
        // Adding stores a token, which is erased again before the start. The script would fail in
        // a way that is restarted, so a launch made despite the missing token would be noticed.
        id = addTunnel(alwaysOffline);
        (void)SecretStore().erase(id);
        manager().start(id);
        break;
    case NotRestartedCase::NotFound:
        id = addTunnel(alwaysOffline);
        expectWritten(manager().preferences().setCloudflaredPath(u"/nonexistent/cloudflared"_s));
        manager().start(id);
        break;
    case NotRestartedCase::LaunchFails: {
        // Executable by its mode, but no program the kernel can run.
        const QString path = scratch.filePath(u"cloudflared"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Neither a script line nor a complete ELF header, so the kernel refuses to execute it
        // although the permissions allow it.
        file.write(QByteArray(64, '\x7f'));
        // Closed before the launch: the bytes must be on disk, and Linux refuses to run a file
        // that is still open for writing, which would be a different failure.
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        id = addTunnel(alwaysOffline);
        expectWritten(manager().preferences().setCloudflaredPath(path));
        manager().start(id);
        break;
    }
    case NotRestartedCase::ConfigurationError:
        id = addTunnel(
            u"print Provided Tunnel token is not valid.\nprint See 'cloudflared tunnel run --help'.\nexit 255\n"_s);
        manager().start(id);
        break;
    case NotRestartedCase::RefusedOptions:
        // With exit status 0 the status says nothing about a failure; the message has to come from
        // the printed usage error.
        id = addTunnel(u"print Incorrect Usage: flag provided but not defined: -config\nprint \nprint NAME:\n"
                       u"print    cloudflared tunnel run - Proxy a local web server by running the given tunnel\n"
                       u"exit 0\n"_s);
        manager().start(id);
        break;
    case NotRestartedCase::Quit:
        // The 200 ms keep the child's end behind the endRestarts() call below, which follows
        // start() directly.
        id = addTunnel(u"sleep 200\nexit 1\n"_s);
        manager().start(id);
        manager().endRestarts();
        break;
    case NotRestartedCase::SwitchedOff:
        // Switched off before the first start, so this failure never has a wait to drop. Dropping
        // a running wait is tested separately.
        expectWritten(manager().preferences().setRestartsTunnels(false));
        id = addTunnel(alwaysOffline);
        manager().start(id);
        // Waits for this longer message here, not below, since the row's text is the one for a
        // plain exit code.
        QTRY_COMPARE(manager().state(id),
            TunnelState::failed(u"Could not lookup srv records on "_s
                + u"_v2-origintunneld._tcp.argotunnel.com: lookup _v2-origintunneld._tcp.argotunnel.com on "_s
                + u"127.0.0.53:53: no such host"_s));
        // Cleared so that the shared checks below expect neither this text nor a stopped tunnel:
        // the state was already checked above.
        failure.clear();
        break;
    }

    // A removed tunnel has no runner left, so there is no final state to wait for.
    if (which == NotRestartedCase::Remove) {
        QCOMPARE(runner(id), nullptr);
    } else if (failure.isEmpty() && which != NotRestartedCase::SwitchedOff) {
        QTRY_COMPARE(manager().state(id), TunnelState::stopped());
    } else if (!failure.isEmpty()) {
        QTRY_COMPARE(manager().state(id), TunnelState::failed(failure));
    }
    // Taken only once the final state is reached, so that the test's own launch is not counted as
    // a restart.
    const int launched = launches();
    // Well past the longest wait of these intervals.
    QTest::qWait(700);
    QCOMPARE(launches(), launched);
    QVERIFY(!manager().state(id).isWaitingToRestart());
    // activeCount() also includes tunnels that wait for a restart, so zero rules out a pending one
    // as well as a running child.
    QCOMPARE(manager().activeCount(), 0);
}

void TestTunnelManagerRestarts::aWaitingTunnelCountsAsOnAndStopEndsTheRestarts()
{
    // First wait and cap are both 300 ms: long enough to inspect the waiting state, and the same
    // for every failure.
    manager().setRestartIntervals({ 300, 300, 500, 5000 });
    const QUuid id = addTunnel(alwaysOffline);
    manager().start(id);
    QTRY_VERIFY(manager().state(id).isWaitingToRestart());
    // On for the user (a click or Stop All stops it), though no child runs.
    QVERIFY(manager().state(id).isActive());
    QCOMPARE(manager().activeCount(), 1);
    QCOMPARE(manager().runningCount(), 0);
    QCOMPARE(manager().overallStatus(), OverallStatus::Problem);
    const QString label = manager().state(id).label();
    QVERIFY2(label.startsWith(u"Error: Could not lookup srv records on "_s), qPrintable(label));
    // 300 ms is shown as 1 s, as the remaining time is rounded up to whole seconds.
    QVERIFY2(label.endsWith(u" \u00B7 restarting in 1 s"_s), qPrintable(label));

    manager().stop(id);
    // Compared at once, without polling: no child runs during the wait, so there is no exit for
    // stop() to wait for.
    QCOMPARE(manager().state(id), TunnelState::stopped());
    const int launched = launches();
    // Twice the 300 ms wait, so a restart that was not cancelled would have launched by now.
    QTest::qWait(600);
    QCOMPARE(launches(), launched);
    QCOMPARE(manager().state(id), TunnelState::stopped());
    QCOMPARE(manager().ledger().pids(), QList<qint32>());
}

void TestTunnelManagerRestarts::startDuringTheWaitStartsAtOnce_data()
{
    QTest::addColumn<bool>("all");
    QTest::newRow("Start") << false;
    QTest::newRow("Start All") << true;
}

void TestTunnelManagerRestarts::startDuringTheWaitStartsAtOnce()
{
    QFETCH(bool, all);
    // With a first wait of 30 s, a connection within the 3 s allowed below can only come from the
    // explicit start.
    manager().setRestartIntervals({ 30000, 60000, 60000, 60000 });
    const QUuid id = addTunnel(failsThenConnects(1));
    manager().start(id);
    QTRY_VERIFY(manager().state(id).isWaitingToRestart());
    // Start All must also pick up a tunnel that already counts as active because it is waiting.
    if (all)
        manager().startAll();
    else
        manager().start(id);
    QTRY_COMPARE_WITH_TIMEOUT(manager().state(id), TunnelState::connected(1), 3000);
}

void TestTunnelManagerRestarts::networkBackStartsEveryWaitingTunnelAtOnce()
{
    m_monitor = std::make_unique<FakeNetworkMonitor>(false);
    manager().setNetworkMonitor(m_monitor.get());
    const QUuid first = addTunnel(failsThenConnects(1), u"first"_s);
    const QUuid second = addTunnel(failsThenConnects(1), u"second"_s);
    manager().start(first);
    manager().start(second);
    QTRY_VERIFY(manager().state(first).isWaitingToRestart());
    QTRY_VERIFY(manager().state(second).isWaitingToRestart());
    // The flag tells a wait held for the network from one of the back-off; the suffix checked next
    // depends on it.
    QVERIFY(manager().state(first).pendingRestart()->waitsForNetwork);
    QCOMPARE(manager().state(first).restartSuffix(), u" \u00B7 waiting for the network"_s);
    QVERIFY(runner(first)->log().lines().last().startsWith(u"\u21BB No network: restarting when it is back"_s));

    // Held: the back-off's first wait passes without a launch.
    const int launched = launches();
    // 400 ms lies past the first wait of 100 ms but well before the 5000 ms offline try, so no
    // launch is due from either.
    QTest::qWait(400);
    QCOMPARE(launches(), launched);

    m_monitor->change(true);
    // The limit of 2000 ms stays below the offline interval, so the regular try cannot be what
    // connects the tunnel.
    QTRY_COMPARE_WITH_TIMEOUT(manager().state(first), TunnelState::connected(1), 2000);
    QTRY_COMPARE_WITH_TIMEOUT(manager().state(second), TunnelState::connected(1), 2000);
    QVERIFY(runner(first)->log().lines().contains(u"\u21BB Network is back: restarting now"_s));
}

void TestTunnelManagerRestarts::noNetworkHoldsWithOneTryPerInterval()
{
    m_monitor = std::make_unique<FakeNetworkMonitor>(false);
    manager().setNetworkMonitor(m_monitor.get());
    // The back-off is held at 50 ms and the offline interval is 400 ms, so the recorded waits show
    // clearly which of the two was used.
    manager().setRestartIntervals({ 50, 50, 500, 400 });
    const QUuid id = addTunnel(alwaysOffline);
    recordWaits(id);
    manager().start(id);
    QTRY_COMPARE_WITH_TIMEOUT(m_waits->remainingMs.size(), 3, 3000);
    // Every wait is the offline interval, not the back-off.
    compareWaits(m_waits->remainingMs, { 400, 400, 400 });
    QCOMPARE(m_waits->forNetwork, QList<bool>({ true, true, true }));
}

void TestTunnelManagerRestarts::networkGoneDuringAWaitHoldsTheTunnel()
{
    // The offline interval of 1500 ms is far from any back-off wait, which ends at 400 ms, so the
    // length alone shows why the tunnel waits.
    manager().setRestartIntervals({ 100, 400, 500, 1500, 100, 100 });
    const QUuid id = addTunnel(alwaysOffline);
    recordWaits(id);
    manager().start(id);
    // Two ends: the back-off has grown to 200 ms.
    QTRY_COMPARE_WITH_TIMEOUT(m_waits->remainingMs.size(), 2, 3000);
    // Comes during the second wait. The manager must replace that wait within this very call, as
    // the next line checks without polling.
    m_monitor->change(false);
    QCOMPARE(m_waits->remainingMs.size(), 3);
    QCOMPARE(m_waits->forNetwork.last(), true);
    QVERIFY(m_waits->remainingMs.last() > 1000); // held past the 200 ms
    const int launched = launches();
    // Long enough for the dropped 200 ms wait to have fired, and too short for the 1500 ms offline
    // try.
    QTest::qWait(400);
    QCOMPARE(launches(), launched);

    // Back: restarted at once, and the back-off starts again from its first wait.
    m_monitor->change(true);
    // The fourth wait appears after the restarted child has failed again. The 400 ms already spent
    // and this 1000 ms limit stay below 1500 ms, so the offline try cannot explain it.
    QTRY_COMPARE_WITH_TIMEOUT(m_waits->remainingMs.size(), 4, 1000);
    // Without the new beginning, the third back-off wait would be 400 ms.
    compareWaits({ m_waits->remainingMs.last() }, { 100 });
    QCOMPARE(m_waits->forNetwork.last(), false);
}

void TestTunnelManagerRestarts::switchingOffDropsTheWaitAndIsStoredAtOnce()
{
    manager().setRestartIntervals({ 300, 300, 500, 5000 });
    const QUuid id = addTunnel(alwaysOffline);
    manager().start(id);
    QTRY_VERIFY(manager().state(id).isWaitingToRestart());
    expectWritten(manager().preferences().setRestartsTunnels(false));
    QCOMPARE(SettingsFile::storedValue(u"restartTunnels"_s).toString(), u"false"_s);
    // Only the restart is dropped: the tunnel still shows its failure and does not turn to
    // stopped.
    QCOMPARE(manager().state(id).kind(), TunnelState::Kind::Failed);
    QVERIFY(!manager().state(id).isWaitingToRestart());
    const int launched = launches();
    QTest::qWait(600);
    QCOMPARE(launches(), launched);

    // A second manager has to get the setting from the file, which shows that it does not live
    // only in the first one's memory.
    TunnelManager reread;
    QVERIFY(!reread.preferences().restartsTunnels());
    expectWritten(manager().preferences().setRestartsTunnels(true));
    QCOMPARE(SettingsFile::storedValue(u"restartTunnels"_s).toString(), u"true"_s);
}

void TestTunnelManagerRestarts::aStormOfNetworkChangesKeepsTheBackOff_data()
{
    QTest::addColumn<bool>("flapping");
    // In this row the monitor reports "up" again and again; in the other the value flips with each
    // tick. Neither may bring a restart forward.
    QTest::newRow("routes come and go while the network stays up") << false;
    QTest::newRow("the network comes and goes") << true;
}

void TestTunnelManagerRestarts::aStormOfNetworkChangesKeepsTheBackOff()
{
    QFETCH(bool, flapping);
    // Waits long beside a child's run, so that a restart they did not allow
    // shows; a settling time no gap of the storm reaches, however busy the machine.
    const RestartPolicy::Intervals intervals { 500, 1000, 5000, 5000, 1000, 100 };
    manager().setRestartIntervals(intervals);
    constexpr int tunnels = 10;
    QList<QUuid> ids;
    for (int i = 0; i < tunnels; ++i)
        ids.append(addTunnel(alwaysOffline, u"storm %1"_s.arg(i)));
    // Earlier tests left their records in the same directory, so they are subtracted below.
    const int before = launches();
    // A change every 5 ms, as a churning route table or a flapping link gives.
    bool up = true;
    // The lambda below refers to local variables. The timer is declared after them and so
    // destroyed before them, which ends the connection in time.
    QTimer storm;
    storm.setInterval(5);
    connect(&storm, &QTimer::timeout, this, [&] {
        if (flapping)
            up = !up;
        m_monitor->change(up);
    });
    QElapsedTimer clock;
    clock.start();
    // Runs before the first start, so that the changes also hit the tunnels while they are
    // starting.
    storm.start();
    for (const QUuid& id : std::as_const(ids))
        manager().start(id);
    // qWait() keeps the event loop going, which the storm timer and the managed children need.
    QTest::qWait(2000);
    storm.stop();
    // Measured, not taken as 2000 ms: on a busy machine the pause may last longer and allow more
    // restarts.
    const qint64 elapsed = clock.elapsed();
    const int launched = launches() - before;

    // Each tunnel's first start, and one more per wait of its back-off that
    // fits in the time the storm lasted.
    RestartPolicy policy(intervals);
    // The first start needs no wait. With waits of 500, 1000 and 1000 ms and 2000 ms elapsed, the
    // sums 500 and 1500 fit and 2500 does not: 3 launches per tunnel, at most 30 in all.
    int perTunnel = 1;
    for (qint64 waited = policy.nextDelayMs(); waited <= elapsed; waited += policy.nextDelayMs())
        ++perTunnel;
    // The upper limit leaves out the time the children themselves run, so it is generous; the
    // lower one shows that the storm did not keep the tunnels from starting.
    QVERIFY2(launched >= tunnels && launched <= tunnels * perTunnel,
        qPrintable(u"%1 launches in %2 ms, at most %3"_s.arg(launched).arg(elapsed).arg(tunnels * perTunnel)));
}

PIPEWICK_TEST_MAIN_CORE(TestTunnelManagerRestarts)
#include "TestTunnelManagerRestarts.moc"
