// What the alerts tell and when, through a manager of the fake cloudflared:
// the alerts as raised, before anything shows them.

#include "FakeCloudflared.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelAlerts.h"
#include "supervision/TunnelManager.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

using namespace Qt::StringLiterals;

namespace {
// In milliseconds, short enough to sit through in a test.
constexpr int interval = 400;

// A script for the fake has one instruction on each line. Every piece ends with a newline, so that
// another can be appended to it.
const QString connects
    = u"print 2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d\n"
      "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 event=0 ip=198.41.192.107\n"_s;
// It connects before it fails, which makes this the failure of a running tunnel and not of a
// start. It is built from the constant above and must stay below it, as these are initialised in
// the order they are written.
const QString failsWithError = connects
    + u"sleep 50\n"
      "print 2026-03-02T10:05:00Z ERR Serve tunnel error error=\"no route to origin\" connIndex=0\n"
      "exit 1\n"_s;
} // namespace

// The manager runs the fake cloudflared with a script for each tunnel, the alerts object follows
// the manager, and whatever it raises lands in m_raised, which the cases compare. Since alerts
// come later than the state change they tell of, cases wait for them. That something is not told
// is shown either by waiting past the time it would have come or by causing a marker alert that
// must then be the only one.
class TestTunnelAlerts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TunnelManager> m_manager;
    // Made by the manager and declared after it, so it is also destroyed first.
    std::unique_ptr<TunnelAlerts> m_alerts;
    // What was raised since init(), oldest first. Making new alerts in the middle of a case does
    // not clear it.
    QList<TunnelAlerts::Alert> m_raised;

    void makeAlerts(int intervalMs)
    {
        // The assignment destroys the alerts object made before, and its connection with it, so an
        // alert is not recorded twice.
        m_alerts = m_manager->makeAlerts(intervalMs, TunnelAlerts::defaultConnectWaitMs);
        connect(m_alerts.get(), &TunnelAlerts::alertRaised, this,
            [this](const TunnelAlerts::Alert& alert) { m_raised.append(alert); });
    }

    QUuid addTunnel(const QString& name, const QString& token, const QString& script)
    {
        TunnelConfig tunnel { QUuid::createUuid(), name, QString(), false };
        // The script belongs to the token, so tunnels of one case that behave differently need
        // different tokens. It is in place before anything can start the tunnel.
        FakeCloudflared::useScriptForToken(token, script);
        expectWritten(WaitForSave::add(*m_manager, tunnel, token));
        return tunnel.id;
    }

    QStringList summaries() const
    {
        QStringList result;
        for (const TunnelAlerts::Alert& alert : m_raised)
            result << alert.summary;
        return result;
    }

private Q_SLOTS:
    void init()
    {
        m_manager = std::make_unique<TunnelManager>();
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
        expectWritten(m_manager->preferences().setNotificationsEnabled(true));
        // Failures that stay failures; the restart cases turn it on.
        expectWritten(m_manager->preferences().setRestartsTunnels(false));
        makeAlerts(interval);
    }

    void cleanup()
    {
        // The alerts go first, so that removing the tunnels cannot add to the list cleared next.
        m_alerts.reset();
        m_raised.clear();
        // A copy, because the loop removes the tunnels it walks over.
        const QList<TunnelConfig> tunnels = m_manager->tunnels();
        for (const TunnelConfig& tunnel : tunnels)
            expectWritten(m_manager->remove(tunnel.id));
        m_manager.reset();
    }

    void failureOfARunningTunnelIsToldOnce()
    {
        const QUuid id = addTunnel(u"Orchardly Staging"_s, u"eyJfails"_s, failsWithError);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Failed);
        QTRY_COMPARE(m_raised.size(), 1);
        // The body is only the error="..." value of the ERR line, without the words before it.
        QCOMPARE(m_raised.first(),
            (TunnelAlerts::Alert { { id }, u"Tunnel failed: Orchardly Staging"_s, u"no route to origin"_s, {} }));
        // Longer than failures are gathered for, so a second alert would have come by now.
        QTest::qWait(TunnelAlerts::groupWindowMs + 200);
        QCOMPARE(m_raised.size(), 1);
    }

    void failureInsideTheUsersStartIsNotTold()
    {
        // No token at all: the start check fails.
        TunnelConfig noToken { QUuid::createUuid(), u"No token"_s, QString(), false };
        expectWritten(WaitForSave::add(*m_manager, noToken, QString()));
        m_manager->start(noToken.id);
        QTRY_COMPARE(m_manager->state(noToken.id).message(), u"Missing token: set it in Settings"_s);

        // An executable file that is no program: the launch itself fails.
        QTemporaryDir dir;
        const QString bogus = dir.filePath(u"cloudflared"_s);
        QFile file(bogus);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The literal is split because \x takes every hex digit that follows: joined, the E of ELF
        // would become part of the number.
        file.write("\x7f"
                   "ELF not really");
        file.close();
        // Without the execute bit the file would be refused for its permissions and not for what
        // is in it.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        const QUuid id = addTunnel(u"Bogus"_s, u"eyJbogus"_s, connects);
        expectWritten(m_manager->preferences().setCloudflaredPath(bogus));
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).message(), u"cloudflared could not be started"_s);

        // Give a wrong alert time to come, then make sure none did, by
        // causing one that must.
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
        // A wrong alert for either tunnel above would stand in the list beside this one or share
        // its summary, so the exact comparison below catches both.
        const QUuid marker = addTunnel(u"Marker"_s, u"eyJmarker"_s, failsWithError);
        m_manager->start(marker);
        QTRY_COMPARE(m_raised.size(), 1);
        QCOMPARE(summaries(), QStringList { u"Tunnel failed: Marker"_s });
    }

    void reconnectingForTheIntervalIsToldAndTheReturnOnceMore()
    {
        // The only connection is lost after 50 ms and is away for 900 ms. With an interval of 400
        // ms the alert comes about halfway through the gap, and the return follows it.
        const QString script = connects
            + u"sleep 50\n"
              "print 2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=0 event=0\n"
              "sleep 900\n"
              "print 2026-03-02T10:03:52Z INF Registered tunnel connection connIndex=1 event=0\n"_s;
        const QUuid id = addTunnel(u"Flaky"_s, u"eyJflaky"_s, script);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Reconnecting);
        QTRY_COMPARE_WITH_TIMEOUT(m_raised.size(), 1, 3000);
        QCOMPARE(m_raised.first().summary, u"Tunnel reconnecting: Flaky"_s);
        // The text says 30 seconds although the interval here is 400 ms: the wording does not
        // follow the interval.
        QCOMPARE(m_raised.first().body, u"No connection for 30 seconds."_s);
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->state(id), TunnelState::connected(1), 3000);
        QTRY_COMPARE(m_raised.size(), 2);
        QCOMPARE(m_raised.last().summary, u"Tunnel back: Flaky"_s);
    }

    void shortDropsAreNotTold()
    {
        // Away for 50 ms only, well inside the 400 ms interval.
        const QString script = connects
            + u"sleep 50\n"
              "print 2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=0 event=0\n"
              "sleep 50\n"
              "print 2026-03-02T10:02:53Z INF Registered tunnel connection connIndex=0 event=0\n"_s;
        const QUuid id = addTunnel(u"Blip"_s, u"eyJblip"_s, script);
        // Listening before the start, so that the first change is counted too.
        QSignalSpy states(m_manager.get(), &TunnelManager::tunnelStateChanged);
        m_manager->start(id);
        // starting, connected, reconnecting, connected
        QTRY_COMPARE(states.size(), 4);
        // Twice the interval, 800 ms, so that a timer still running from the drop would have
        // fired.
        QTest::qWait(2 * interval);
        QVERIFY(m_raised.isEmpty());
    }

    void aStormOfFailuresUpdatesOneAlert()
    {
        // A minute, so that all three rounds fall inside one interval.
        makeAlerts(60000);
        const QUuid id = addTunnel(u"Storm"_s, u"eyJstorm"_s, failsWithError);
        for (int round = 0; round < 3; ++round) {
            m_manager->start(id);
            QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Failed);
            // Waiting for the alert of each round keeps the next failure from being gathered into
            // the same one.
            QTRY_COMPARE(m_raised.size(), round + 1);
        }
        QCOMPARE(m_raised[0].replaces, QList<QUuid>());
        // Naming the tunnel here marks the alert as an update of the one already told, not as one
        // more beside it.
        QCOMPARE(m_raised[1].replaces, QList<QUuid> { id });
        QCOMPARE(m_raised[2].replaces, QList<QUuid> { id });
    }

    void aFailureToBeRestartedSaysSoAndItsReturnIsTold()
    {
        expectWritten(m_manager->preferences().setRestartsTunnels(true));
        // The first value is the first wait, and 2000 ms is what the alert below shows as
        // "Restarting in 2 s."
        m_manager->setRestartIntervals({ 2000, 60000, 60000, 60000 });
        // The first run ends with code 1 at the fail-runs line; the second goes past it, connects
        // and stays. No ERR line is printed, so the alert can only give the exit code.
        const QUuid id = addTunnel(u"Comeback"_s, u"eyJcomeback"_s,
            u"print 2026-03-02T09:14:07Z INF Starting tunnel\n"
            "fail-runs 1 1\n"
            "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 event=0\n"
            "wait\n"_s);
        m_manager->start(id);
        QTRY_COMPARE(m_raised.size(), 1);
        QCOMPARE(m_raised.first().summary, u"Tunnel failed: Comeback"_s);
        QCOMPARE(m_raised.first().body, u"cloudflared exited (code 1)\nRestarting in 2 s."_s);
        // Restarted by itself and connected: told once.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->state(id), TunnelState::connected(1), 5000);
        QTRY_COMPARE(m_raised.size(), 2);
        QCOMPARE(m_raised.last().summary, u"Tunnel back: Comeback"_s);
        QTest::qWait(200);
        QCOMPARE(m_raised.size(), 2);
    }

    void aWaitingTunnelFailingTheSameWayIsToldOnce()
    {
        expectWritten(m_manager->preferences().setRestartsTunnels(true));
        // Waits longer than the gathering of failures, so each is its own.
        m_manager->setRestartIntervals({ 1100, 1100, 60000, 60000 });
        const QString offline = u"print 2026-03-02T09:14:08Z ERR Initiating shutdown error=\"no such host\"\n"_s;
        const QString refused = u"print 2026-03-02T09:14:08Z ERR Initiating shutdown error=\"connection refused\"\n"_s;
        // Runs 1 to 3 end at the first fail-runs line with "no such host". Run 4 gets past it,
        // also prints "connection refused" and ends at the second. Run 5 passes both and connects.
        const QUuid id = addTunnel(u"Laptop"_s, u"eyJoffline"_s,
            offline + u"fail-runs 3 1\n"_s + refused + u"fail-runs 4 1\n"_s + connects + u"wait\n"_s);
        int failures = 0;
        connect(m_manager.get(), &TunnelManager::tunnelStateChanged, this, [&](const QUuid& changed) {
            // Counts only this tunnel's changes into a waiting state, so starting and connecting
            // in between add nothing.
            failures += changed == id && m_manager->state(id).isWaitingToRestart() ? 1 : 0;
        });
        m_manager->start(id);
        // Three tries offline, one alert.
        QTRY_COMPARE_WITH_TIMEOUT(failures, 3, 10000);
        QCOMPARE(summaries(), QStringList { u"Tunnel failed: Laptop"_s });
        // Only the beginning is compared, because a line about the restart follows the reason.
        QVERIFY(m_raised.first().body.startsWith(u"no such host\n"_s));
        // Another reason is news; its return too.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->state(id), TunnelState::connected(1), 10000);
        // Five runs give three alerts: the first reason, the second reason and the return.
        QTRY_COMPARE(m_raised.size(), 3);
        QVERIFY(m_raised[1].body.startsWith(u"connection refused\n"_s));
        QCOMPARE(m_raised[2].summary, u"Tunnel back: Laptop"_s);
    }

    void aTunnelNotConnectedAfterItsStartIsToldOnce_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("connectWaitMs");
        QTest::addColumn<QString>("body"); // empty: nothing told
        // An error logged during the wait is put after the colon. As above, the words "1 minute"
        // are fixed, while the row waits 300 ms.
        QTest::newRow("with an error") << u"print 2026-03-02T09:14:08Z ERR Failed to dial a quic connection "
                                          u"error=\"timeout: no recent network activity\"\n"
                                          "wait\n"_s
                                       << 300 << u"Not connected after 1 minute: timeout: no recent network activity"_s;
        QTest::newRow("without one") << u"wait\n"_s << 300 << u"Not connected after 1 minute."_s;
        // Time enough to start, however busy the machine.
        QTest::newRow("connected in time") << connects + u"wait\n"_s << 1500 << QString();
    }

    void aTunnelNotConnectedAfterItsStartIsToldOnce()
    {
        QFETCH(QString, script);
        QFETCH(int, connectWaitMs);
        QFETCH(QString, body);
        // Takes the place of the alerts from init(), which have the default wait for a connection
        // and would tell nothing in this time.
        m_alerts = m_manager->makeAlerts(interval, connectWaitMs);
        connect(m_alerts.get(), &TunnelAlerts::alertRaised, this,
            [this](const TunnelAlerts::Alert& alert) { m_raised.append(alert); });
        const QUuid id = addTunnel(u"Edge"_s, u"eyJedge"_s, script);
        m_manager->start(id);
        // The row without a body must really be connected before the silence below means anything.
        if (body.isEmpty()) {
            QTRY_COMPARE(m_manager->state(id), TunnelState::connected(1));
        } else {
            QTRY_COMPARE(m_raised.size(), 1);
            QCOMPARE(m_raised.first(), (TunnelAlerts::Alert { { id }, u"Tunnel not connected: Edge"_s, body, {} }));
        }
        // Past the end of the wait, 1800 ms for the connected row and 600 ms for the others, so a
        // late or second alert would be seen.
        QTest::qWait(connectWaitMs + 300);
        QCOMPARE(m_raised.size(), body.isEmpty() ? 0 : 1);
    }

    void aClickAsksForTheLogOfATunnelThatIsStillThere()
    {
        const QUuid id = addTunnel(u"Clicked"_s, u"eyJclicked"_s, connects);
        QSignalSpy requests(m_alerts.get(), &TunnelAlerts::showLogRequested);
        // Called directly, as a click would, on a tunnel that was never started: a request for the
        // log does not need a running one.
        m_alerts->activate(id);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().first().toUuid(), id);
        expectWritten(m_manager->remove(id));
        // The id is no longer known to the manager, so the count of requests stays at one.
        m_alerts->activate(id);
        QCOMPARE(requests.size(), 1);
    }

    void switchedOffTellsNothingThenOrLater()
    {
        expectWritten(m_manager->preferences().setNotificationsEnabled(false));
        const QUuid id = addTunnel(u"Quiet"_s, u"eyJquiet"_s, failsWithError);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Failed);
        // Switched on only after the failure, which must not be made up for now.
        expectWritten(m_manager->preferences().setNotificationsEnabled(true));
        const QUuid marker = addTunnel(u"Marker"_s, u"eyJmarker2"_s, failsWithError);
        m_manager->start(marker);
        QTRY_COMPARE(m_raised.size(), 1);
        // Had the earlier failure been kept back, it would show here as an alert of its own or in
        // a shared one.
        QCOMPARE(summaries(), QStringList { u"Tunnel failed: Marker"_s });
    }

    void failuresTogetherBecomeOneAlert()
    {
        // Long enough that Beta's second failure at the end still falls inside the interval of its
        // first.
        makeAlerts(60000);
        // Fails about 100 ms after the other two, yet inside the time failures are gathered. Its
        // error holds markup characters, which the body must pass on unchanged.
        const QString slowFail = connects
            + u"sleep 150\n"
              "print 2026-03-02T10:05:00Z ERR Serve tunnel error error=\"<b>edge</b> & gone\"\n"
              "exit 1\n"_s;
        const QUuid alpha = addTunnel(u"Alpha"_s, u"eyJalpha"_s, slowFail);
        const QUuid beta = addTunnel(u"Beta"_s, u"eyJbeta"_s, failsWithError);
        const QUuid gamma = addTunnel(u"Gamma"_s, u"eyJgamma"_s, failsWithError);
        // Started in the reverse of the list order, with Alpha also failing last, so neither the
        // order of starting nor that of failing could give Alpha, Beta, Gamma by chance.
        m_manager->start(gamma);
        m_manager->start(beta);
        m_manager->start(alpha);
        QTRY_COMPARE(m_raised.size(), 1);
        QCOMPARE(m_manager->state(alpha).kind(), TunnelState::Kind::Failed);
        // In list order, the first being the one a click opens.
        QCOMPARE(m_raised.first(),
            (TunnelAlerts::Alert { { alpha, beta, gamma }, u"3 tunnels failed: Alpha, Beta, Gamma"_s,
                u"Alpha: <b>edge</b> & gone\nBeta: no route to origin\nGamma: no route to origin"_s, {} }));
        QTest::qWait(TunnelAlerts::groupWindowMs + 200);
        QCOMPARE(m_raised.size(), 1);

        // Each tunnel's interval still holds: Beta failing alone updates the
        // alert that told of it.
        m_manager->start(beta);
        QTRY_COMPARE(m_raised.size(), 2);
        QCOMPARE(m_raised[1].summary, u"Tunnel failed: Beta"_s);
        // Only Beta is named, although the alert that told of it was shared with Alpha and Gamma.
        QCOMPARE(m_raised[1].replaces, QList<QUuid> { beta });
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelAlerts)
#include "TestTunnelAlerts.moc"
