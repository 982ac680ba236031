// Tunnels of each kind through the manager with the fake cloudflared: what a
// quick tunnel starts with and reads, its restarts and the service's refusal,
// and the hint for QUIC dials that keep failing.

#include "FakeCloudflared.h"
#include "FakeNetworkMonitor.h"
#include "FakeTokenStore.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <memory>
#include <signal.h>

using namespace Qt::StringLiterals;

namespace {

// Gives the bare log line, without the script's print or a line break. The padding is fixed, so
// the closing bar moves with the length of the name and the address has to be found by its form,
// not its column.
QString boxLine(const QString& name)
{
    return u"2026-12-18T23:23:15Z INF |  https://%1.trycloudflare.com                                     |"_s.arg(
        name);
}

// Builds the part of a script that announces an address. It ends in a line break and says nothing
// of what follows, so the caller adds "wait" to keep the child up, or a registered connection, or
// an exit.
QString quickStart(const QString& name)
{
    return u"print 2026-12-18T23:23:15Z INF Requesting new quick Tunnel on trycloudflare.com...\n"
           "print 2026-12-18T23:23:15Z INF +------------------------------------------------+\n"
           "print 2026-12-18T23:23:15Z INF |  Your quick Tunnel has been created! Visit it at (it may take some time "
           "to be reachable):  |\n"
           "print %1\n"
           "print 2026-12-18T23:23:15Z INF +------------------------------------------------+\n"_s.arg(boxLine(name));
}

// One registered connection, which is what makes the state connected(1).
const QString registeredLine = u"print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                               "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                               "location=fra08 protocol=quic\n"_s;
// A single failed dial. Tests repeat it, since the hint depends on how many come in a row.
const QString quicFailure = u"print 2026-12-18T17:45:32Z ERR Failed to create new quic connection "
                            "error=\"failed to dial to edge with quic: timeout: no recent network activity\" "
                            "connIndex=0 event=0 ip=127.0.0.3\n"_s;
// A whole script in itself, as it ends with the exit. The refusal shows only in the text: the exit
// code is the same 1 as for a service that cannot be reached.
const QString refusedLine = u"print failed to unmarshal quick Tunnel: invalid character 'e' looking for beginning "
                            "of value\nexit 1\n"_s;

TunnelConfig quickTunnel(const QString& name)
{
    TunnelConfig tunnel { QUuid::createUuid(), name, QString(), false };
    tunnel.kind = u"quick"_s;
    tunnel.url = u"8080"_s;
    return tunnel;
}

} // namespace

// Each test gets a fresh manager with short waits, and moves the fake child on by script and by
// SIGUSR1 instead of by fixed delays where it can.
class TestTunnelManagerKinds : public QObject
{
    Q_OBJECT

    std::unique_ptr<TunnelManager> m_manager;
    // The manager is handed a plain pointer to this, so cleanup() resets the manager first and the
    // monitor after it.
    std::unique_ptr<FakeNetworkMonitor> m_monitor;
    FakeTokenStore* m_tokens = nullptr; // owned by the manager

    TunnelManager& manager() { return *m_manager; }

    // The save has to succeed, or the check inside reports it. Quick tunnels pass the default
    // token too, though they run without one.
    QUuid add(const TunnelConfig& tunnel, const QString& token = u"unused"_s)
    {
        expectWritten(WaitForSave::add(manager(), tunnel, token));
        return tunnel.id;
    }

private Q_SLOTS:
    void init()
    {
        // Cleared before the manager is built, so that no tunnel or preference of an earlier run
        // is loaded.
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        auto tokens = std::make_unique<FakeTokenStore>();
        m_tokens = tokens.get();
        m_monitor = std::make_unique<FakeNetworkMonitor>(true);
        m_manager = std::make_unique<TunnelManager>(std::move(tokens));
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
        // The tests of restarts and waits rest on this being on.
        expectWritten(m_manager->preferences().setRestartsTunnels(true));
        m_manager->setNetworkMonitor(m_monitor.get());
        // The first wait of 100 ms and the refusal's 6000 ms lie far enough apart that the time
        // left tells which one was chosen.
        RestartPolicy::Intervals intervals;
        intervals.firstMs = 100;
        intervals.capMs = 400;
        intervals.refusedMs = 6000;
        m_manager->setRestartIntervals(intervals);
    }

    void cleanup()
    {
        // Stopping comes before removing, and the wait between them keeps a tunnel from being
        // removed under a running child.
        m_manager->stopAll();
        QTRY_COMPARE(m_manager->runningCount(), 0);
        // A copy, because remove() changes the manager's own list while the loop runs.
        const QList<TunnelConfig> tunnels = m_manager->tunnels();
        for (const TunnelConfig& tunnel : tunnels)
            expectWritten(m_manager->remove(tunnel.id));
        m_manager.reset();
        m_monitor.reset();
        FakeCloudflared::useDefaultScript();
    }

    // No keyring read, the local service in --url, no token in the
    // environment, and the assigned address once the box has said it.
    void aQuickTunnelStartsWithoutTheKeyringAndReadsItsAddress()
    {
        FakeCloudflared::useScript(quickStart(u"amber-falcon"_s) + u"wait\n"_s);
        // Set in the test's own process, so a child that took over the environment unfiltered
        // would carry it and fail the check below.
        qputenv("TUNNEL_TOKEN", "from-the-users-own-environment");
        const QUuid id = add(quickTunnel(u"demo"_s));
        // Counted after the tunnel is added, so reads made while saving do not matter and only
        // those of the start do.
        const int readsBefore = m_tokens->reads();
        QSignalSpy addressChanges(m_manager.get(), &TunnelManager::addressChanged);
        manager().start(id);
        qunsetenv("TUNNEL_TOKEN");
        QTRY_COMPARE(manager().address(id), std::optional(u"https://amber-falcon.trycloudflare.com"_s));
        QCOMPARE(m_tokens->reads(), readsBefore);
        QCOMPARE(addressChanges.size(), 1);
        QCOMPARE(addressChanges.first().first().toUuid(), id);

        const auto record = FakeCloudflared::waitForRecord(manager().ledger().pids().constFirst());
        QVERIFY(record);
        QCOMPARE(record->arguments.first(), u"tunnel"_s);
        QCOMPARE(record->arguments.last(), u"--url=http://localhost:8080"_s);
        // "run" belongs to tunnels that exist already; a quick one is created by the start itself.
        QVERIFY(!record->arguments.contains(u"run"_s));
        QVERIFY(!record->environment.contains(u"TUNNEL_TOKEN"_s));

        const QList<TunnelKind::Offer> offers = manager().offers(id);
        QCOMPARE(offers.size(), 2);
        QCOMPARE(offers[1].text, u"https://amber-falcon.trycloudflare.com"_s);
        // The script announces the address but registers no connection, so the detail has to say
        // that the address does not work yet.
        QVERIFY(manager().kindDetail(id)->contains(u"assigned, not reachable yet"_s));

        // Gone with the child.
        manager().stop(id);
        QTRY_COMPARE(manager().state(id), TunnelState::stopped());
        QCOMPARE(manager().address(id), std::nullopt);
        // Two changes in all: the address arriving, and its going with the child.
        QCOMPARE(addressChanges.size(), 2);
    }

    // Each start is given a new address, and the menu's rows follow it.
    void aRestartBringsANewAddress()
    {
        // "await" holds the child until SIGUSR1, so it fails with exit 1 exactly when the test
        // asks, after the first address has been checked.
        FakeCloudflared::useScript(quickStart(u"first-name"_s) + registeredLine + u"await\nexit 1\n"_s);
        const QUuid id = add(quickTunnel(u"demo"_s));
        manager().start(id);
        QTRY_COMPARE(manager().state(id), TunnelState::connected(1));
        QCOMPARE(manager().address(id), std::optional(u"https://first-name.trycloudflare.com"_s));
        QVERIFY(manager().offers(id).constFirst().visible);

        // The new script must be in place before the signal: the restart follows after only about
        // 100 ms and would otherwise announce the first name again.
        FakeCloudflared::useScript(quickStart(u"second-name"_s) + registeredLine + u"wait\n"_s);
        ::kill(manager().ledger().pids().constFirst(), SIGUSR1);
        // The address is awaited before the state, since connected(1) is also what the old child
        // left and could match before its end is noticed.
        QTRY_COMPARE(manager().address(id), std::optional(u"https://second-name.trycloudflare.com"_s));
        QTRY_COMPARE(manager().state(id), TunnelState::connected(1));
        QCOMPARE(manager().offers(id).constFirst().address, QUrl(u"https://second-name.trycloudflare.com"_s));
    }

    // Asked again at once, the service refuses again: the next try waits the
    // long wait, where another end waits the first one of the back-off.
    void aRefusedQuickTunnelWaitsLonger_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("refused");
        // Both rows exit with 1, so the longer wait can only be chosen by reading what was
        // printed.
        QTest::newRow("too many requests") << refusedLine << true;
        QTest::newRow("no service")
            << u"print failed to request quick Tunnel: Post \"https://api.trycloudflare.com/tunnel\": dial tcp "
               "127.0.0.4:443: connect: connection refused\nexit 1\n"_s
            << false;
    }

    void aRefusedQuickTunnelWaitsLonger()
    {
        QFETCH(QString, script);
        QFETCH(bool, refused);
        FakeCloudflared::useScript(script);
        const QUuid id = add(quickTunnel(u"demo"_s));
        manager().start(id);
        QTRY_VERIFY(manager().state(id).isWaitingToRestart());
        // One copy for both checks, so that the time left and the message belong to the same wait.
        const TunnelState state = manager().state(id);
        const qint64 remaining = state.pendingRestart()->due.remainingTime();
        if (refused) {
            // Of the 6000 ms, up to one second may have passed before this check. The other branch
            // allows no more than the first wait of 100 ms.
            QVERIFY2(remaining > 5000, qPrintable(QString::number(remaining)));
            QCOMPARE(state.message(), u"Cloudflare refused a new quick tunnel for now (too many requests)"_s);
        } else {
            QVERIFY2(remaining <= 100, qPrintable(QString::number(remaining)));
        }
        // An ordinary failure ends here, because the network's return would start that tunnel at
        // once.
        if (!refused)
            return;
        // The network's return, which starts every other waiting tunnel at
        // once, leaves a refusal's wait as it is.
        m_monitor->change(false);
        m_monitor->change(true);
        QTest::qWait(1600); // the settle time and the spread
        QVERIFY(manager().state(id).isWaitingToRestart());
        // About 1.6 of the 6 seconds are gone, so well over a second must be left. A wait begun
        // anew after an early try would not pass unnoticed only if it were short, hence the check
        // on both state and time.
        QVERIFY(manager().state(id).pendingRestart()->due.remainingTime() > 1000);
    }

    // Where UDP is blocked every QUIC dial times out: a hint in the log and
    // the state's details, while the desktop says the network is up.
    void quicDialsThatKeepFailingGiveAHint_data()
    {
        QTest::addColumn<bool>("networkUp");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("hinted");
        // Three failures is the threshold: the next row stays one below it, and the last reaches
        // it with the network down.
        QTest::newRow("three in a row, network up") << true << 3 << true;
        QTest::newRow("two in a row") << true << 2 << false;
        QTest::newRow("three, network down") << false << 3 << false;
    }

    void quicDialsThatKeepFailingGiveAHint()
    {
        QFETCH(bool, networkUp);
        QFETCH(int, failures);
        QFETCH(bool, hinted);
        // Set before the start, so that the monitor's answer is in force when the first failure is
        // read.
        m_monitor->change(networkUp);
        QString script;
        for (int i = 0; i < failures; ++i)
            script += quicFailure;
        // "done" comes after the failures, so once it is in the log they have all been read. That
        // lets the rows without a hint be checked without guessing how long to wait.
        FakeCloudflared::useScriptForToken(u"tok-quic"_s, script + u"print done\nwait\n"_s);
        const QUuid id = add({ QUuid::createUuid(), u"web"_s, QString(), false }, u"tok-quic"_s);
        manager().start(id);
        const TunnelRunner* runner = manager().runner(id);
        QTRY_VERIFY(runner->log().lines().contains(u"done"_s));
        const QString hint = u"UDP may be blocked here: try HTTP/2 in its settings"_s;
        QCOMPARE(runner->hint(), hinted ? std::optional(hint) : std::nullopt);
        // Counted in the log as well, so that the hint is written once and not again with each
        // failure.
        QCOMPARE(runner->log().lines().filter(hint).size(), hinted ? 1 : 0);
    }

    void aConnectionEndsTheHint()
    {
        // "await" parts the failures from the connection. Without it the hint could come and go
        // before the test had seen it.
        FakeCloudflared::useScriptForToken(u"tok-quic-then-up"_s,
            quicFailure + quicFailure + quicFailure + u"await\n"_s + registeredLine + u"wait\n"_s);
        const QUuid id = add({ QUuid::createUuid(), u"web"_s, QString(), false }, u"tok-quic-then-up"_s);
        manager().start(id);
        const TunnelRunner* runner = manager().runner(id);
        QTRY_VERIFY(runner->hint());
        ::kill(manager().ledger().pids().constFirst(), SIGUSR1);
        QTRY_COMPARE(manager().state(id), TunnelState::connected(1));
        // A registered connection proves that the dials get through, so the advice must not stay
        // in the state's details.
        QCOMPARE(runner->hint(), std::nullopt);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelManagerKinds)
#include "TestTunnelManagerKinds.moc"
