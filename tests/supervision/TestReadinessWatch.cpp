// When the running children's /ready is asked, and what is restarted when a
// tunnel is not ready: after a wake-up, after a long stall; with short waits,
// the fake's metrics server, a network monitor the test drives and a logind
// of our own on a private bus.

#include "FakeCloudflared.h"
#include "FakeNetworkMonitor.h"
#include "PrivateBus.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "platform/SleepWatcher.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/ReadinessWatch.h"
#include "supervision/TunnelAlerts.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString registered = u"print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                           "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                           "location=fra08 protocol=quic\n"_s;
// /ready says 200 before the registration is logged, so a tunnel seen as connected is ready by
// both accounts.
const QString readyAndConnected = u"metrics\nready 200 1\n"_s + registered + u"wait\n"_s;
// The metrics server runs but is never told to be ready, so it goes on answering 503.
const QString neverReady = u"metrics\nwait\n"_s;

QString uniqueToken()
{
    // The number goes on across tests, since the fake chooses its script by token.
    static int serial = 0;
    return u"tok-ready-%1"_s.arg(++serial);
}

// Counts starts by the line each one leaves in the log. The log is kept over restarts, so 2 means
// started and restarted once.
qsizetype launches(const TunnelRunner* runner)
{
    return runner->log().lines().filter(u"\u25B6\uFE0E Starting: "_s).size();
}

} // namespace

// Each test gets a manager of its own, with a network monitor it can drive and short intervals.
// Progress is mostly measured by counts: asked() gives the requests that reached a child's metrics
// server, launches() the starts in a runner's log. Together they tell a tunnel that was only asked
// from one that was restarted.
class TestReadinessWatch : public QObject
{
    Q_OBJECT

private:
    // Declared before the manager and so destroyed after it, as the manager is only given a plain
    // pointer to it.
    std::unique_ptr<FakeNetworkMonitor> m_monitor;
    std::unique_ptr<TunnelManager> m_manager;
    // A restart overwrites the entry, so asked() counts the questions to the current child and
    // starts from zero with a new one.
    QHash<QUuid, qint32> m_pids; // each tunnel's latest child

    TunnelManager& manager() { return *m_manager; }
    TunnelRunner* runner(const QUuid& id) { return m_manager->runner(id); }
    qsizetype asked(const QUuid& id) { return FakeCloudflared::metricsRequests(m_pids.value(id)).size(); }

    QUuid addTunnel(const QString& script)
    {
        const QString token = uniqueToken();
        FakeCloudflared::useScriptForToken(token, script);
        const TunnelConfig tunnel { QUuid::createUuid(), u"tunnel"_s, QString(), false };
        expectWritten(WaitForSave::add(manager(), tunnel, token));
        // The runner exists once the tunnel has been added, and the connection is made before a
        // test starts it, so the first pid is recorded too.
        connect(runner(tunnel.id), &TunnelRunner::processStarted, this,
            [this, id = tunnel.id](qint32 pid) { m_pids.insert(id, pid); });
        return tunnel.id;
    }

    // Questions come every 100 ms. The stall and disagreement times are a minute, too long to come
    // due in a test; a test about one of them lowers just that one.
    static ReadinessIntervals shortWaits()
    {
        ReadinessIntervals intervals;
        intervals.askMs = 100;
        intervals.resumeGraceMs = 300;
        intervals.stallMs = 60000;
        intervals.disagreementMs = 60000;
        intervals.answerTimeoutMs = 2000;
        return intervals;
    }

private Q_SLOTS:
    void init()
    {
        m_monitor = std::make_unique<FakeNetworkMonitor>(true);
        m_manager = std::make_unique<TunnelManager>();
        expectWritten(m_manager->ledger().terminateOrphanedProcesses());
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
        expectWritten(m_manager->preferences().setRestartsTunnels(true));
        m_manager->setNetworkMonitor(m_monitor.get());
        m_manager->setRestartIntervals({ 100, 400, 500, 5000 });
        m_manager->setReadinessIntervals(shortWaits());
        m_pids.clear();
    }

    void cleanup()
    {
        // The children are ended and waited for first, so that none is left to answer or log
        // during the next test.
        m_manager->stopAll();
        QTRY_COMPARE(m_manager->runningCount(), 0);
        const QList<TunnelConfig> tunnels = m_manager->tunnels();
        for (const TunnelConfig& tunnel : tunnels)
            expectWritten(m_manager->remove(tunnel.id));
        // The manager goes before the monitor it points to.
        m_manager.reset();
        m_monitor.reset();
    }

    // Asked at its events, then every interval while not ready; once ready
    // by /ready and by its log, nothing is asked until the next event.
    void askedWhileNotReadyAndLeftAloneOnceReady()
    {
        // Stays at 503 until SIGUSR1 lets the script pass "await"; then /ready turns to 200 and
        // the connection is logged.
        const QUuid id = addTunnel(u"metrics\nawait\nready 200 1\n"_s + registered + u"wait\n"_s);
        manager().start(id);
        // A single event would give one question, so three of them show that the interval is at
        // work.
        QTRY_VERIFY(asked(id) >= 3);
        QVERIFY(manager().readiness().isWatching(id));
        QVERIFY(!manager().readiness().isReady(id));

        ::kill(m_pids.value(id), SIGUSR1);
        QTRY_COMPARE(manager().state(id), TunnelState::connected(1));
        QTRY_VERIFY(manager().readiness().isReady(id));
        QTRY_VERIFY(!manager().readiness().isWatching(id));
        QCOMPARE(FakeCloudflared::metricsRequests(m_pids.value(id)).constLast(), u"GET /ready HTTP/1.0"_s);

        // The network's news is an event: one question, then quiet again.
        const qsizetype before = asked(id);
        // The network was up already, so it is the report that counts as the event, not a change
        // of its value.
        m_monitor->change(true);
        QTRY_COMPARE(asked(id), before + 1);
        QTRY_VERIFY(!manager().readiness().isWatching(id));
    }

    void aStallIsEndedAndRestartedWithTheBackOff()
    {
        ReadinessIntervals intervals = shortWaits();
        // About ten questions without a ready answer, at 100 ms each.
        intervals.stallMs = 1000;
        manager().setReadinessIntervals(intervals);
        const QUuid id = addTunnel(neverReady);
        QSignalSpy alerts(&manager().alerts(), &TunnelAlerts::alertRaised);
        manager().start(id);
        QTRY_VERIFY_WITH_TIMEOUT(launches(runner(id)) >= 2, 10000);
        // The user hears of it once, with the reason.
        QTRY_COMPARE(alerts.count(), 1);
        const auto alert = alerts.constFirst().value(0).value<TunnelAlerts::Alert>();
        QVERIFY2(alert.body.contains(u"Not ready for 1 s with the network up"_s), qPrintable(alert.body));
        const QStringList log = runner(id)->log().lines();
        // The order in the log shows the path taken: the decision, then the failure with its
        // reason, then the wait before the restart. A stall is thus handled like a failed child,
        // back-off and alert included.
        const qsizetype decision
            = log.indexOf(u"\u21BB Not ready for 1 s with the network up: ending cloudflared to start it again"_s);
        QVERIFY2(decision >= 0, qPrintable(log.join(u'\n')));
        // The two lines right after the decision, so nothing else may come between them.
        QCOMPARE(log.mid(decision + 1, 2),
            QStringList({ u"\u2716\uFE0E Not ready for 1 s with the network up"_s, u"\u21BB Restarting in 1 s"_s }));
    }

    void noStallRestartWithoutANetworkOrWithRestartsOff_data()
    {
        // Each row takes away one of the two conditions for a stall restart and leaves the other
        // in place.
        QTest::addColumn<bool>("network");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("no network") << false << true;
        QTest::newRow("restarts off") << true << false;
    }

    void noStallRestartWithoutANetworkOrWithRestartsOff()
    {
        QFETCH(bool, network);
        QFETCH(bool, restarts);
        ReadinessIntervals intervals = shortWaits();
        intervals.stallMs = 500;
        manager().setReadinessIntervals(intervals);
        expectWritten(manager().preferences().setRestartsTunnels(restarts));
        // Changed before the start, so the child never runs under the other setting.
        m_monitor->change(network);
        const QUuid id = addTunnel(neverReady);
        manager().start(id);
        // Well past the stall time, counted in questions rather than by a clock.
        QTRY_VERIFY_WITH_TIMEOUT(asked(id) >= 15, 10000);
        QCOMPARE(launches(runner(id)), 1);
        // The child is left alone in its state: not ready is no failure by itself.
        QCOMPARE(manager().state(id), TunnelState::starting());
    }

    void notReadyAfterWakingUpIsRestarted()
    {
        PrivateBus bus;
        QVERIFY(bus.start());
        // The test plays logind: this connection owns the service's name, while the watcher
        // listens on a second one to the same private bus.
        QDBusConnection logind = QDBusConnection::connectToBus(bus.address(), u"logind"_s);
        QVERIFY(logind.registerService(SleepWatcher::serviceName()));
        SleepWatcher watcher(QDBusConnection::connectToBus(bus.address(), u"pipewick"_s));
        manager().setSleepWatcher(&watcher);

        // The registration is logged before "await", which nobody releases, so the state says
        // connected while /ready goes on saying 503.
        const QUuid stuck = addTunnel(u"metrics\nprint 2026-03-02T09:14:08Z INF up\n"_s + registered
            + u"await\nwait\n"_s); // says connected, /ready stays 503
        const QUuid fine = addTunnel(readyAndConnected);
        manager().start(stuck);
        manager().start(fine);
        QTRY_COMPARE(manager().state(fine), TunnelState::connected(1));
        // The good tunnel has to be out of the watch before its questions are counted, or those
        // from its start would be mixed in.
        QTRY_VERIFY(!manager().readiness().isWatching(fine));
        const qsizetype fineAsked = asked(fine);

        QDBusMessage resumed = QDBusMessage::createSignal(
            SleepWatcher::objectPath(), SleepWatcher::interfaceName(), u"PrepareForSleep"_s);
        // logind sends true before sleeping and false after waking up, so this is the wake-up.
        resumed << false;
        QVERIFY(logind.send(resumed));
        QTRY_VERIFY_WITH_TIMEOUT(launches(runner(stuck)) == 2, 10000);
        const QStringList log = runner(stuck)->log().lines();
        // The grace of 300 ms is shown as 1 s, so the logged time is not rounded down to 0. The
        // same goes for the 300 ms of the disagreement test.
        const qsizetype decision = log.indexOf(u"\u21BB Not ready 1 s after the computer woke up: restarting"_s);
        QVERIFY2(decision >= 0, qPrintable(log.join(u'\n')));
        // A wake-up restart goes through a regular stop, unlike the stall above, which is logged
        // as a failure.
        QCOMPARE(log.at(decision + 1), u"\u25A0 Stop requested"_s);
        // Restarted, not failed: no back-off, no failure in between.
        QVERIFY(log.filter(u"\u2716"_s).isEmpty());
        QTRY_COMPARE(manager().state(stuck), TunnelState::connected(1));

        // The ready one was asked at the wake-up and after the grace, and left running.
        QTRY_VERIFY(asked(fine) >= fineAsked + 2);
        QTRY_VERIFY(!manager().readiness().isWatching(fine));
        QCOMPARE(launches(runner(fine)), 1);
        // The watcher is a local of this test and the manager lives until cleanup(), so the
        // pointer is taken back first.
        manager().setSleepWatcher(nullptr);
    }

    void aLastingDisagreementIsLoggedAndTheLogDecides()
    {
        ReadinessIntervals intervals = shortWaits();
        // Reached after about three questions at 100 ms.
        intervals.disagreementMs = 300;
        manager().setReadinessIntervals(intervals);
        const QUuid id = addTunnel(u"metrics\nready 200 1\nwait\n"_s); // ready, but no registration line
        manager().start(id);
        const QString note = u"\u2139\uFE0E cloudflared's /ready has said ready for 1 s while its log shows no "
                             "connection; the log decides the state"_s;
        QTRY_VERIFY(runner(id)->log().lines().contains(note));
        // A ready answer alone does not make the tunnel connected; that takes the registration
        // line, which this script never prints.
        QCOMPARE(manager().state(id), TunnelState::starting());
        // Once, however long it lasts.
        const qsizetype at = asked(id);
        // Five more questions take about 500 ms, longer than the 300 ms that brought the first
        // note, so a repeated one would have had time to appear.
        QTRY_VERIFY(asked(id) >= at + 5);
        QCOMPARE(runner(id)->log().lines().filter(u"/ready has said"_s).size(), 1);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestReadinessWatch)
#include "TestReadinessWatch.moc"
