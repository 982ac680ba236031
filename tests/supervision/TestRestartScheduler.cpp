// The waiting tunnels' timers on their own, with short waits and a network
// monitor the test drives: no process, no manager.

#include "FakeNetworkMonitor.h"
#include "TestMain.h"
#include "supervision/RestartScheduler.h"

#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QUuid first = QUuid::createUuid();
const QUuid second = QUuid::createUuid();

// A wait as announced, read a few ms later at most.
void compareWait(const TunnelState::PendingRestart& restart, int expectedMs, bool forNetwork)
{
    const qint64 remaining = restart.due.remainingTime();
    QVERIFY2(remaining <= expectedMs && remaining > expectedMs - 80,
        qPrintable(u"%1 ms, expected %2"_s.arg(remaining).arg(expectedMs)));
    QCOMPARE(restart.waitsForNetwork, forNetwork);
}

} // namespace

class TestRestartScheduler : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeNetworkMonitor> m_monitor;
    std::unique_ptr<RestartScheduler> m_scheduler;

    RestartScheduler& scheduler() { return *m_scheduler; }

private Q_SLOTS:
    void init()
    {
        m_monitor = std::make_unique<FakeNetworkMonitor>(true);
        m_scheduler = std::make_unique<RestartScheduler>(m_monitor.get());
        m_scheduler->setIntervals({ 100, 400, 500, 1500, 100, 100 });
    }

    void cleanup()
    {
        m_scheduler.reset();
        m_monitor.reset();
    }

    void eachEndWaitsTwiceAsLongAndTheTimerSaysWhenItIsDue()
    {
        QSignalSpy due(&scheduler(), &RestartScheduler::restartDue);
        for (const int expected : { 100, 200, 400, 400 }) {
            compareWait(scheduler().schedule(first), expected, false);
            QVERIFY(scheduler().isWaiting(first));
            QVERIFY(due.wait(2000));
            QCOMPARE(due.takeFirst(),
                QVariantList({ QVariant::fromValue(first), QVariant::fromValue(RestartScheduler::Reason::BackOff) }));
            QVERIFY(!scheduler().isWaiting(first));
        }
        // Each tunnel has a back-off of its own.
        compareWait(scheduler().schedule(second), 100, false);
    }

    void aCancelledWaitIsNeverDue_data()
    {
        QTest::addColumn<bool>("forget");
        QTest::newRow("cancel") << false;
        QTest::newRow("forget") << true;
    }

    void aCancelledWaitIsNeverDue()
    {
        QFETCH(bool, forget);
        QSignalSpy due(&scheduler(), &RestartScheduler::restartDue);
        scheduler().schedule(first);
        scheduler().schedule(second);
        if (forget)
            scheduler().forget(first);
        else
            scheduler().cancel(first);
        QVERIFY(!scheduler().isWaiting(first));
        QVERIFY(due.wait(2000));
        QCOMPARE(due.takeFirst().first().toUuid(), second);
        QVERIFY(!due.wait(300));
        // A forgotten tunnel starts its back-off again; a cancelled one goes on.
        compareWait(scheduler().schedule(first), forget ? 100 : 200, false);
    }

    void offlineTheWaitIsTheOfflineIntervalAndTheNetworkEndsIt()
    {
        // A wait of the back-off spent before: the network's return starts it again.
        scheduler().schedule(first);
        scheduler().cancel(first);
        m_monitor->change(false);
        QSignalSpy due(&scheduler(), &RestartScheduler::restartDue);
        compareWait(scheduler().schedule(first), 1500, true);
        compareWait(scheduler().schedule(second), 1500, true);
        // A burst of changes as the link comes up: one return.
        m_monitor->change(true);
        m_monitor->change(true);
        m_monitor->change(true);
        QTRY_COMPARE(due.size(), 2);
        QTest::qWait(300);
        QCOMPARE(due.size(), 2);
        for (const QVariantList& arguments : std::as_const(due))
            QCOMPARE(arguments.at(1).value<RestartScheduler::Reason>(), RestartScheduler::Reason::NetworkBack);
        QVERIFY(!scheduler().isWaiting(first) && !scheduler().isWaiting(second));
        compareWait(scheduler().schedule(first), 100, false);
    }

    void aChangeWhileTheNetworkStaysUpLeavesTheWaits()
    {
        QSignalSpy due(&scheduler(), &RestartScheduler::restartDue);
        QSignalSpy changed(&scheduler(), &RestartScheduler::pendingRestartChanged);
        scheduler().schedule(first);
        scheduler().cancel(first);
        const TunnelState::PendingRestart waiting = scheduler().schedule(first); // 200 ms
        for (int i = 0; i < 20; ++i)
            m_monitor->change(true);
        QVERIFY(due.wait(2000));
        QCOMPARE(due.size(), 1);
        QCOMPARE(due.first().at(1).value<RestartScheduler::Reason>(), RestartScheduler::Reason::BackOff);
        // At the wait's own end; its timer is a coarse one, which Qt lets fire
        // up to 5 % early.
        QVERIFY(waiting.due.remainingTime() <= 200 / 20);
        QCOMPARE(changed.size(), 0);
        // The back-off went on where it was.
        compareWait(scheduler().schedule(first), 400, false);
    }

    void aNetworkThatFlapsIsBackOnlyOnceItStays()
    {
        m_monitor->change(false);
        QSignalSpy due(&scheduler(), &RestartScheduler::restartDue);
        scheduler().schedule(first);
        // Back for less than the settling time, again and again.
        for (int i = 0; i < 6; ++i) {
            m_monitor->change(true);
            m_monitor->change(false);
        }
        QVERIFY(!due.wait(300));
        m_monitor->change(true);
        QVERIFY(due.wait(2000));
        QCOMPARE(due.first().at(1).value<RestartScheduler::Reason>(), RestartScheduler::Reason::NetworkBack);
    }

    void aNetworkThatGoesDuringAWaitHoldsTheTunnel()
    {
        QSignalSpy changed(&scheduler(), &RestartScheduler::pendingRestartChanged);
        QSignalSpy due(&scheduler(), &RestartScheduler::restartDue);
        scheduler().schedule(first);
        m_monitor->change(false);
        QCOMPARE(changed.size(), 1);
        const auto held = changed.first().at(1).value<TunnelState::PendingRestart>();
        // Held until the offline interval after the end, not the 100 ms.
        compareWait(held, 1500, true);
        QVERIFY(!due.wait(300));
        // Told once: a second "gone" changes nothing.
        m_monitor->change(false);
        QCOMPARE(changed.size(), 1);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestRestartScheduler)
#include "TestRestartScheduler.moc"
