// Two launches at the same moment with no Pipewick running: one becomes the
// running instance, the other hands its request to it, every time.

#include "RealPipewick.h"
#include "TestMain.h"

#include <QProcess>
#include <QTest>

using namespace RealPipewick;
using namespace Qt::Literals::StringLiterals;

class TestPairedLaunches : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theSecondOfTwoSimultaneousLaunchesHandsOver()
    {
        constexpr int pairs = 100;
        configure({}, false);
        // Counted instead of failing at once, so that the remaining pairs still run and each lost
        // handover logs its stderr.
        int lost = 0;
        for (int trial = 0; trial < pairs; ++trial) {
            Instance first;
            Instance second;
            QVERIFY(first.process().waitForStarted());
            QVERIFY(second.process().waitForStarted());
            // Either launch may win, so wait for whichever exits first.
            QTRY_VERIFY_WITH_TIMEOUT(
                first.process().state() == QProcess::NotRunning || second.process().state() == QProcess::NotRunning,
                30000);
            // The one that has exited is the one that handed over; if both have, first is taken,
            // and the quit below is skipped as nothing is left running.
            QProcess& handedOver = first.process().state() == QProcess::NotRunning ? first.process() : second.process();
            QProcess& running = &handedOver == &first.process() ? second.process() : first.process();
            if (handedOver.exitStatus() != QProcess::NormalExit || handedOver.exitCode() != 0) {
                ++lost;
                qWarning("trial %d: %s", trial, handedOver.readAllStandardError().constData());
            }
            if (running.state() != QProcess::NotRunning) {
                // Quit and wait for the end before the next trial, which has to start with no
                // Pipewick running.
                QCOMPARE(runAction(u"--quit"_s), 0);
                QVERIFY(running.waitForFinished(10000));
            }
        }
        QCOMPARE(lost, 0);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestPairedLaunches)
#include "TestPairedLaunches.moc"
