/*
 * Drives tunnel alerts from end to end: a fake cloudflared plays a script picked by token, the
 * manager turns its output into states, and a fake notification server records what the alerts
 * send. The cases pin down when a failure, a long reconnect or a return is told, and when a later
 * event updates an earlier notification instead of adding one. Each case gets its own manager,
 * server, client and alerts. To show that nothing was sent, a case either waits past the delay or
 * triggers a marker failure and checks that it alone arrived.
 */
#include "FakeCloudflared.h"
#include "FakeNotificationServer.h"
#include "TestMain.h"
#include "app/TunnelAlerts.h"
#include "platform/DesktopNotifications.h"
#include "platform/SecretStore.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

namespace {
// In milliseconds. The scripts are timed around it: a drop of 900 ms is told, one of 50 ms is not.
// Cases about replacing a notification pass 60000 instead, so that a slow run stays inside the
// window.
constexpr int interval = 400;

const QString connects = QStringLiteral(
    "print 2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d\n"
    "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 event=0 ip=198.41.192.107\n");
// Connects first, so that the failure hits a running tunnel. The quoted text of the error field is
// what the notification body shows: no route to origin.
const QString failsWithError = connects
    + QStringLiteral("sleep 50\n"
                     "print 2026-03-02T10:05:00Z ERR Serve tunnel error error=\"no route to origin\" connIndex=0\n"
                     "exit 1\n");
} // namespace

class TestTunnelAlerts : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TunnelManager> m_manager;
    std::unique_ptr<FakeNotificationServer> m_server;
    std::unique_ptr<DesktopNotifications> m_notifications;
    // Built on plain pointers to the manager and the notifications, so it has to be destroyed
    // before either of them.
    std::unique_ptr<TunnelAlerts> m_alerts;

    // The script is registered before the tunnel can start. Every call passes a token of its own,
    // because the script is looked up by it.
    QUuid addTunnel(const QString& name, const QString& token, const QString& script)
    {
        TunnelConfig tunnel { QUuid::createUuid(), name, QString(), false };
        FakeCloudflared::useScriptForToken(token, script);
        m_manager->add(tunnel, token);
        return tunnel.id;
    }

    // Comparing the whole list shows by title which notification was one too many.
    QStringList summaries() const
    {
        QStringList result;
        for (const auto& call : m_server->calls())
            result << call.summary;
        return result;
    }

private Q_SLOTS:
    void init()
    {
        m_manager = std::make_unique<TunnelManager>();
        m_manager->setCloudflaredPath(FakeCloudflared::path());
        m_manager->setNotificationsEnabled(true);
        // Failures that stay failures; the restart cases turn it on.
        m_manager->setRestartsTunnels(false);
        // The server is up before the client is built, so a case starts with a server present
        // unless it stops it itself.
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY(m_server->start());
        m_notifications = std::make_unique<DesktopNotifications>();
        m_alerts = std::make_unique<TunnelAlerts>(m_manager.get(), m_notifications.get(), interval);
    }

    void cleanup()
    {
        // The alerts go first, so removing tunnels that still run cannot send anything. The list
        // below is a copy of its own, since each removal changes the manager's list.
        m_alerts.reset();
        const QList<TunnelConfig> tunnels = m_manager->tunnels();
        for (const TunnelConfig& tunnel : tunnels)
            m_manager->remove(tunnel.id);
        m_manager.reset();
        m_notifications.reset();
        m_server.reset();
    }

    void failureOfARunningTunnelNotifiesOnce()
    {
        const QUuid id = addTunnel(QStringLiteral("Orchardly Staging"), QStringLiteral("eyJfails"), failsWithError);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Failed);
        // The notification follows the state change after a grouping delay, so each has its own
        // wait.
        QTRY_COMPARE(m_server->calls().size(), 1);
        const auto& call = m_server->calls().first();
        QCOMPARE(call.summary, QStringLiteral("Tunnel failed: Orchardly Staging"));
        QCOMPARE(call.body, QStringLiteral("no route to origin"));
        QCOMPARE(call.appName, QStringLiteral("Pipewick"));
        QCOMPARE(call.appIcon, QStringLiteral("pipewick"));
        // In the notification protocol 0 means a new notification, not an update of one on screen.
        QCOMPARE(call.replacesId, 0u);
        // The action a click on the notification itself invokes; without it the log could not be
        // opened that way.
        QVERIFY(call.actions.contains(QStringLiteral("default")));
    }

    void failureInsideTheUsersStartNotifiesNothing()
    {
        // No token at all: the start check fails.
        TunnelConfig noToken { QUuid::createUuid(), QStringLiteral("No token"), QString(), false };
        m_manager->add(noToken, QString());
        m_manager->start(noToken.id);
        // Compared without a wait: the start check has set the failure by the time start()
        // returns.
        QCOMPARE(m_manager->state(noToken.id).message(), QStringLiteral("Missing token: set it in Settings"));

        // An executable file that is no program: the launch itself fails.
        QTemporaryDir dir;
        const QString bogus = dir.filePath(QStringLiteral("cloudflared"));
        QFile file(bogus);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The literal is split because E is a hex digit: joined up, the escape would swallow it
        // and the file would begin with other bytes.
        file.write("\x7f"
                   "ELF not really");
        file.close();
        // The execute bit makes the file pass for a program, so the failure comes from the launch
        // and not from a check before it.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        const QUuid id = addTunnel(QStringLiteral("Bogus"), QStringLiteral("eyJbogus"), connects);
        m_manager->setCloudflaredPath(bogus);
        m_manager->start(id);
        QCOMPARE(m_manager->state(id).message(), QStringLiteral("cloudflared could not be started"));

        // Give a wrongly sent notification time to arrive, then make sure
        // none did, by sending one that must arrive.
        m_manager->setCloudflaredPath(FakeCloudflared::path());
        const QUuid marker = addTunnel(QStringLiteral("Marker"), QStringLiteral("eyJmarker"), failsWithError);
        m_manager->start(marker);
        QTRY_COMPARE(m_server->calls().size(), 1);
        QCOMPARE(summaries(), QStringList { QStringLiteral("Tunnel failed: Marker") });
    }

    void reconnectingForTheIntervalNotifiesAndTheReturnOnceMore()
    {
        // The drop comes about 50 ms after connecting and lasts 900 ms. With an interval of 400
        // the first notification is due near 450 ms and the return near 950 ms, so both are told.
        const QString script = connects
            + QStringLiteral("sleep 50\n"
                             "print 2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=0 event=0\n"
                             "sleep 900\n"
                             "print 2026-03-02T10:03:52Z INF Registered tunnel connection connIndex=1 event=0\n");
        const QUuid id = addTunnel(QStringLiteral("Flaky"), QStringLiteral("eyJflaky"), script);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Reconnecting);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->calls().size(), 1, 3000);
        QCOMPARE(m_server->calls().first().summary, QStringLiteral("Tunnel reconnecting: Flaky"));
        // The wording does not follow the interval, which is 400 ms here.
        QCOMPARE(m_server->calls().first().body, QStringLiteral("No connection for 30 seconds."));
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->state(id), TunnelState::connected(1), 3000);
        QTRY_COMPARE(m_server->calls().size(), 2);
        QCOMPARE(m_server->calls().last().summary, QStringLiteral("Tunnel back: Flaky"));
    }

    void shortDropsNotifyNothing()
    {
        // The only connection is gone for 50 ms, well inside the interval of 400, so neither the
        // drop nor the return is told.
        const QString script = connects
            + QStringLiteral("sleep 50\n"
                             "print 2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=0 event=0\n"
                             "sleep 50\n"
                             "print 2026-03-02T10:02:53Z INF Registered tunnel connection connIndex=0 event=0\n");
        const QUuid id = addTunnel(QStringLiteral("Blip"), QStringLiteral("eyJblip"), script);
        QSignalSpy states(m_manager.get(), &TunnelManager::tunnelStateChanged);
        m_manager->start(id);
        // starting, connected, reconnecting, connected
        QTRY_COMPARE(states.size(), 4);
        // Twice the interval, counted from the return: a timer left over from the drop would have
        // fired by then.
        QTest::qWait(2 * interval);
        QVERIFY(m_server->calls().isEmpty());
    }

    void aStormOfFailuresUpdatesOneNotification()
    {
        // A window of 60 s holds all three rounds. No tunnel has started yet, so swapping the
        // alerts here loses no event.
        m_alerts = std::make_unique<TunnelAlerts>(m_manager.get(), m_notifications.get(), 60000);
        const QUuid id = addTunnel(QStringLiteral("Storm"), QStringLiteral("eyJstorm"), failsWithError);
        for (int round = 0; round < 3; ++round) {
            m_manager->start(id);
            QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Failed);
            // Waiting for each round's own call keeps the failures apart; otherwise the grouping
            // could join them.
            QTRY_COMPARE(m_server->calls().size(), round + 1);
        }
        const auto& calls = m_server->calls();
        QCOMPARE(calls[0].replacesId, 0u);
        QCOMPARE(calls[1].replacesId, calls[0].id);
        // The third call names the first id as well, because a replacement keeps the id it
        // replaces.
        QCOMPARE(calls[2].replacesId, calls[0].id);
    }

    void aFailureToBeRestartedSaysSoAndItsReturnIsTold()
    {
        m_manager->setRestartsTunnels(true);
        // The first entry is the pause before the first restart: 2000 ms, told as 2 s in the body
        // below. The other entries are too long to matter here.
        m_manager->setRestartIntervals({ 2000, 60000, 60000, 60000 });
        const QUuid id = addTunnel(QStringLiteral("Comeback"), QStringLiteral("eyJcomeback"),
            QStringLiteral("print 2026-03-02T09:14:07Z INF Starting tunnel\n"
                           "fail-runs 1 1\n"
                           "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 event=0\n"
                           "wait\n"));
        m_manager->start(id);
        QTRY_COMPARE(m_server->calls().size(), 1);
        QCOMPARE(m_server->calls().first().summary, QStringLiteral("Tunnel failed: Comeback"));
        // The script prints no error line, so the body gives the exit code instead. Only the first
        // run fails; the second gets on to the registered line.
        QCOMPARE(m_server->calls().first().body, QStringLiteral("cloudflared exited (code 1)\nRestarting in 2 s."));
        // Restarted by itself and connected: told once.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->state(id), TunnelState::connected(1), 5000);
        QTRY_COMPARE(m_server->calls().size(), 2);
        QCOMPARE(m_server->calls().last().summary, QStringLiteral("Tunnel back: Comeback"));
        // Time for a second return notification to arrive, which would make the count 3.
        QTest::qWait(200);
        QCOMPARE(m_server->calls().size(), 2);
    }

    void theDefaultActionAsksForTheTunnelsLog()
    {
        const QUuid id = addTunnel(QStringLiteral("Clicked"), QStringLiteral("eyJclicked"), failsWithError);
        QSignalSpy requests(m_alerts.get(), &TunnelAlerts::showLogRequested);
        m_manager->start(id);
        QTRY_COMPARE(m_server->calls().size(), 1);
        // The foreign id goes first, so a request wrongly made for it would come ahead of the
        // right one.
        m_server->invokeAction(m_server->calls().first().id + 1000, QStringLiteral("default")); // not ours
        m_server->invokeAction(m_server->calls().first().id, QStringLiteral("default"));
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests.first().first().toUuid(), id);
    }

    void switchedOffNotifiesNothing()
    {
        m_manager->setNotificationsEnabled(false);
        const QUuid id = addTunnel(QStringLiteral("Quiet"), QStringLiteral("eyJquiet"), failsWithError);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Failed);
        // Switched back on only after the failure, which also shows that a failure missed while
        // off is not told later.
        m_manager->setNotificationsEnabled(true);
        const QUuid marker = addTunnel(QStringLiteral("Marker"), QStringLiteral("eyJmarker2"), failsWithError);
        m_manager->start(marker);
        QTRY_COMPARE(m_server->calls().size(), 1);
        QCOMPARE(summaries(), QStringList { QStringLiteral("Tunnel failed: Marker") });
    }

    void aRestartedServerNeverGetsTheOldServersIds()
    {
        m_alerts = std::make_unique<TunnelAlerts>(m_manager.get(), m_notifications.get(), 60000);
        const QUuid flaky = addTunnel(QStringLiteral("Flaky"), QStringLiteral("eyJflaky2"), failsWithError);
        m_manager->start(flaky);
        QTRY_COMPARE(m_server->calls().size(), 1);
        QCOMPARE(m_server->calls().first().id, 1u);

        // The server restarts (a new connection owns the name) and numbers
        // its notifications from 1 again.
        QSignalSpy changes(m_notifications.get(), &DesktopNotifications::serverChanged);
        // The old server has to give up its bus name before the new one can take it, hence the
        // reset ahead of the new object.
        m_server.reset();
        m_server = std::make_unique<FakeNotificationServer>();
        QVERIFY(m_server->start());
        QTRY_COMPARE(changes.size(), 2);
        const QUuid wobbly = addTunnel(QStringLiteral("Wobbly"), QStringLiteral("eyJwobbly"), failsWithError);
        m_manager->start(wobbly);
        QTRY_COMPARE(m_server->calls().size(), 1);
        // Wobbly now has the very id Flaky had on the old server, so a remembered 1 would
        // overwrite the wrong notification.
        QCOMPARE(m_server->calls().first().id, 1u);

        // Flaky's window is still open, but its id was the old server's: a
        // new notification, not a replacement of Wobbly's.
        m_manager->start(flaky);
        QTRY_COMPARE(m_server->calls().size(), 2);
        QCOMPARE(m_server->calls()[1].summary, QStringLiteral("Tunnel failed: Flaky"));
        QCOMPARE(m_server->calls()[1].replacesId, 0u);
        // And within the new server's ids the window holds again.
        m_manager->start(flaky);
        QTRY_COMPARE(m_server->calls().size(), 3);
        QCOMPARE(m_server->calls()[2].replacesId, m_server->calls()[1].id);
    }

    void failuresTogetherBecomeOneNotification()
    {
        m_alerts = std::make_unique<TunnelAlerts>(m_manager.get(), m_notifications.get(), 60000);
        QSignalSpy requests(m_alerts.get(), &TunnelAlerts::showLogRequested);
        // Alpha fails about 100 ms after the others and is started last, yet stands first in the
        // list. That separates list order from the order of starting or failing.
        const QString slowFail = connects
            + QStringLiteral("sleep 150\n"
                             "print 2026-03-02T10:05:00Z ERR Serve tunnel error error=\"<b>edge</b> & gone\"\n"
                             "exit 1\n");
        const QUuid alpha = addTunnel(QStringLiteral("Alpha"), QStringLiteral("eyJalpha"), slowFail);
        const QUuid beta = addTunnel(QStringLiteral("Beta"), QStringLiteral("eyJbeta"), failsWithError);
        const QUuid gamma = addTunnel(QStringLiteral("Gamma"), QStringLiteral("eyJgamma"), failsWithError);
        m_manager->start(gamma);
        m_manager->start(beta);
        m_manager->start(alpha);
        QTRY_COMPARE(m_server->calls().size(), 1);
        // Alpha, the slowest, has already failed when the first call arrives, so the notification
        // waited for the group and did not go out with the first failure.
        QCOMPARE(m_manager->state(alpha).kind(), TunnelState::Kind::Failed);
        // A copy, because the list of calls grows before its id is used again at the end.
        const auto grouped = m_server->calls().first();
        QCOMPARE(grouped.summary, QStringLiteral("3 tunnels failed: Alpha, Beta, Gamma")); // in list order
        // One line for each tunnel, and the markup characters in Alpha's error reach the server
        // unchanged.
        QCOMPARE(grouped.body,
            QStringLiteral("Alpha: <b>edge</b> & gone\nBeta: no route to origin\nGamma: no route to origin"));
        QCOMPARE(grouped.replacesId, 0u);
        // Longer than the grouping window, so a second notification for the same failures would
        // have shown up.
        QTest::qWait(TunnelAlerts::groupWindowMs + 200);
        QCOMPARE(m_server->calls().size(), 1);

        // A click opens the first tunnel's log.
        m_server->invokeAction(grouped.id, QStringLiteral("default"));
        QTRY_COMPARE(requests.size(), 1);
        QCOMPARE(requests.first().first().toUuid(), alpha);

        // Each tunnel's window still holds: Beta failing alone updates the
        // notification that told of it.
        m_manager->start(beta);
        QTRY_COMPARE(m_server->calls().size(), 2);
        QCOMPARE(m_server->calls()[1].summary, QStringLiteral("Tunnel failed: Beta"));
        QCOMPARE(m_server->calls()[1].replacesId, grouped.id);
    }

    void noServerIsNoError()
    {
        // With nobody to receive the notification, the tunnel must still reach its failed state as
        // usual.
        m_server->stop();
        const QUuid id = addTunnel(QStringLiteral("Alone"), QStringLiteral("eyJalone"), failsWithError);
        m_manager->start(id);
        QTRY_COMPARE(m_manager->state(id).kind(), TunnelState::Kind::Failed);
        QTest::qWait(200);
        // A server that appears later is used for the next event.
        QVERIFY(m_server->start());
        m_manager->start(id);
        // One call only: the failure that happened without a server is not sent afterwards.
        QTRY_COMPARE(m_server->calls().size(), 1);
        QCOMPARE(m_server->calls().first().summary, QStringLiteral("Tunnel failed: Alone"));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelAlerts)
#include "TestTunnelAlerts.moc"
