// The quit for the tunnels: what it stops, how long it waits for the children
// (a removed tunnel's too) and what it kills, through a manager of the fake
// cloudflared.

#include "FakeCloudflared.h"
#include "ProcessState.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/QuitSequence.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Script line that makes the fake log one registered connection, by which the manager counts the
// tunnel as connected. It ends in a newline so that further script lines can be appended.
const QString connects = u"print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 event=0 "
                         "ip=198.41.192.107 location=fra08 protocol=quic\n"_s;

} // namespace

// init() builds a new manager for each test, and it has to: a quit is final for its manager, as a
// second start() of the sequence has no effect and tunnels can no longer be started after the
// first. The tests put tunnels in a certain state, start the quit and watch its finished signal.
class TestQuitSequence : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TunnelManager> m_manager;

    TunnelManager& manager() { return *m_manager; }
    QuitSequence& quit() { return m_manager->quitSequence(); }

    QUuid addTunnel(const QString& script)
    {
        // Static, so the number goes on across tests. The fake finds its script by token, and a
        // repeated token could pick up the script of an earlier test.
        static int serial = 0;
        const QString token = u"tok-quit-%1"_s.arg(++serial);
        FakeCloudflared::useScriptForToken(token, script);
        const TunnelConfig tunnel { QUuid::createUuid(), u"tunnel %1"_s.arg(serial), QString(), false };
        expectWritten(WaitForSave::add(manager(), tunnel, token));
        return tunnel.id;
    }

    // The caller waits for the connections.
    QUuid startConnected(const QString& script)
    {
        // The registration comes first, so the tunnel is connected before the script's own lines
        // decide how it ends.
        const QUuid id = addTunnel(connects + script);
        manager().start(id);
        return id;
    }

private Q_SLOTS:
    void init()
    {
        m_manager = std::make_unique<TunnelManager>();
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
        expectWritten(m_manager->preferences().setRestartsTunnels(true));
    }

    void cleanup()
    {
        // A copy, as remove() takes entries out of the manager's own list while the loop runs.
        const QList<TunnelConfig> tunnels = m_manager->tunnels();
        for (const TunnelConfig& tunnel : tunnels)
            expectWritten(m_manager->remove(tunnel.id));
        m_manager.reset();
    }

    void withNothingRunningItFinishesInsideTheCall()
    {
        // The script is never run: the path set next leads to no program, so the start fails
        // without leaving a child.
        const QUuid failed = addTunnel(QString());
        expectWritten(manager().preferences().setCloudflaredPath(u"/nonexistent/cloudflared"_s));
        manager().start(failed);
        QTRY_COMPARE(manager().state(failed).kind(), TunnelState::Kind::Failed);

        // The spy has to be in place before start(), since the signal is sent during the call and
        // not from the event loop.
        QSignalSpy finished(&quit(), &QuitSequence::finished);
        quit().start();
        QVERIFY(quit().hasStarted());
        QCOMPARE(finished.count(), 1);
        // Nothing was stopped: a stop would have turned the failure into "stopped".
        QCOMPARE(manager().state(failed).kind(), TunnelState::Kind::Failed);
        // A second request neither runs the sequence again nor repeats the signal.
        quit().start();
        QCOMPARE(finished.count(), 1);
    }

    void pendingRestartsGoAndNothingStartsAfterwards()
    {
        manager().setRestartIntervals({ 300, 300, 60000, 60000 });
        const QUuid waiting = addTunnel(u"exit 1\n"_s);
        manager().start(waiting);
        // At this point the child is gone and only a timer is left, the case in which a quit has
        // something to cancel but nothing to wait for.
        QTRY_VERIFY(manager().state(waiting).isWaitingToRestart());

        QSignalSpy finished(&quit(), &QuitSequence::finished);
        quit().start();
        // No child to wait for, and the restart is gone with the quit.
        QCOMPARE(finished.count(), 1);
        QVERIFY(!manager().state(waiting).isWaitingToRestart());
        // Nor by a click meanwhile.
        manager().start(waiting);
        // Twice the 300 ms given above, so a restart that had survived the quit would have shown
        // up as a second "Starting" line.
        QTest::qWait(600);
        QCOMPARE(manager().runner(waiting)->log().lines().filter(u"\u25B6\uFE0E Starting: "_s).size(), 1);
        QCOMPARE(manager().ledger().pids(), QList<qint32>());
    }

    void itFinishesOnceTheChildrenHaveEnded()
    {
        // Each child lives on for 300 ms after the request to end, which leaves time to see the
        // Stopping state and the unfinished quit.
        const QUuid a = startConnected(u"on-term exit-after 300 0\nwait\n"_s);
        const QUuid b = startConnected(u"on-term exit-after 300 0\nwait\n"_s);
        QTRY_COMPARE_WITH_TIMEOUT(manager().connectedCount(), 2, 5000);
        QSignalSpy finished(&quit(), &QuitSequence::finished);
        bool endedFirst = false;
        // The counts are taken while the signal is being sent. Read after the wait, they could be
        // zero even if the quit had finished too early.
        connect(&quit(), &QuitSequence::finished, this,
            [&] { endedFirst = manager().runningCount() == 0 && manager().heldChildCount() == 0; });
        quit().start();
        QCOMPARE(manager().state(a).kind(), TunnelState::Kind::Stopping);
        QCOMPARE(manager().state(b).kind(), TunnelState::Kind::Stopping);
        QCOMPARE(finished.count(), 0);
        quit().start(); // more requests while the first one waits
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 3000);
        QVERIFY(endedFirst);
        QCOMPARE(manager().state(a), TunnelState::stopped());
        QCOMPARE(manager().ledger().pids(), QList<qint32>());
    }

    void childrenLeftAfterTheGraceAreKilled_data()
    {
        // Removing a tunnel takes it off the list at once, while its child may still be running.
        // The quit has to wait for that child as well.
        QTest::addColumn<bool>("removed");
        QTest::newRow("a listed tunnel's") << false;
        QTest::newRow("a removed tunnel's") << true;
    }

    void childrenLeftAfterTheGraceAreKilled()
    {
        QFETCH(bool, removed);
        // The child ignores the request to end, so only a kill gets rid of it.
        const QUuid stubborn = startConnected(u"on-term ignore\nwait\n"_s);
        QTRY_COMPARE_WITH_TIMEOUT(manager().connectedCount(), 1, 5000);
        // Read while the child is known to run, and before the tunnel may be removed; it is the
        // only handle left for the last check.
        const qint64 pid = manager().ledger().pids().first();
        if (removed) {
            expectWritten(manager().remove(stubborn));
            QCOMPARE(manager().runningCount(), 0); // nothing in the list runs any more
        }
        QSignalSpy finished(&quit(), &QuitSequence::finished);
        QElapsedTimer clock;
        // Started before the quit, so the measured time cannot come out shorter than the grace the
        // quit really gave.
        clock.start();
        quit().start();
        QCOMPARE(finished.count(), 0); // its child is still ours to end
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY2(clock.elapsed() >= QuitSequence::graceMs, qPrintable(u"after %1 ms"_s.arg(clock.elapsed())));
        // The quit may finish just after the kill is sent, so the process gets a moment to
        // disappear.
        QTRY_VERIFY_WITH_TIMEOUT(!ProcessState::isAlive(pid), 2000);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestQuitSequence)
#include "TestQuitSequence.moc"
