/*
 * Checks that QuitSignals turns process signals into a Qt signal carrying the number, and that it
 * changes the signal handling only for as long as it lives. That handling belongs to the whole
 * process, so the restore test sets a known state first and puts the original back at the end.
 */
#include "TestMain.h"
#include "platform/QuitSignals.h"

#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <unistd.h>

class TestQuitSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalArrivesAsQtSignal_data();
    void signalArrivesAsQtSignal();
    void endingPutsBackTheEarlierHandling();
};

void TestQuitSignals::signalArrivesAsQtSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestQuitSignals::signalArrivesAsQtSignal()
{
    QFETCH(int, signalNumber);
    QuitSignals quitSignals;
    QVERIFY(quitSignals.isActive());
    QSignalSpy spy(&quitSignals, &QuitSignals::quitRequested);

    // Sent to the whole process, as a logout or `kill` does; the test process
    // survives only because the handler took it.
    QCOMPARE(::kill(::getpid(), signalNumber), 0);
    // quitRequested is delivered through the event loop that wait() runs.
    QVERIFY(spy.wait(2000));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toInt(), signalNumber);
}

void TestQuitSignals::endingPutsBackTheEarlierHandling()
{
    struct sigaction ignore = {};
    // SIG_IGN differs from the default, so a destructor that merely reset the signal to SIG_DFL
    // would be caught.
    ignore.sa_handler = SIG_IGN;
    struct sigaction before = {};
    ::sigaction(SIGHUP, &ignore, &before);
    {
        QuitSignals quitSignals;
        QVERIFY(quitSignals.isActive());
        QuitSignals second; // one listener per process
        QVERIFY(!second.isActive());
    }
    struct sigaction after = {};
    ::sigaction(SIGHUP, nullptr, &after);
    QVERIFY(after.sa_handler == SIG_IGN);
    ::sigaction(SIGHUP, &before, nullptr);
}

PIPEWICK_TEST_MAIN_CORE(TestQuitSignals)
#include "TestQuitSignals.moc"
