/*
 * Checks how long an ended tunnel waits before its restart, when those waits begin again, and
 * which exits are restarted at all. Everything is plain numbers: times are passed in, so nothing
 * sleeps and no process runs. Each case has a table of rows and a function that runs once for each
 * row. The policy remembers how many waits it has given, so the order of the calls is part of what
 * is tested.
 */
#include "TestMain.h"
#include "supervision/RestartPolicy.h"

#include <QTest>

class TestRestartPolicy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void waitsDoubleUpToTheCap_data();
    void waitsDoubleUpToTheCap();
    void aStableConnectionStartsTheWaitsAgain_data();
    void aStableConnectionStartsTheWaitsAgain();
    void onlyAConfigurationErrorIsNotRestarted_data();
    void onlyAConfigurationErrorIsNotRestarted();
};

void TestRestartPolicy::waitsDoubleUpToTheCap_data()
{
    QTest::addColumn<int>("firstMs");
    QTest::addColumn<int>("capMs");
    QTest::addColumn<QList<int>>("waits");
    // After 32000 the doubling would give 64000, which the cap cuts to 60000.
    QTest::newRow("the default: 2 s doubling to 60 s")
        << 2000 << 60000 << QList<int> { 2000, 4000, 8000, 16000, 32000, 60000, 60000 };
    QTest::newRow("a cap the doubling lands on") << 100 << 400 << QList<int> { 100, 200, 400, 400 };
    QTest::newRow("a first wait above the cap is the cap") << 5000 << 3000 << QList<int> { 3000, 3000 };
    // The list shows only the start. The 64 further calls in the test pass the point where 1
    // doubled 31 times would be 2147483648, one more than an int holds.
    QTest::newRow("no overflow near the top of int")
        << 1 << std::numeric_limits<int>::max() << QList<int> { 1, 2, 4, 8, 16, 32 };
}

void TestRestartPolicy::waitsDoubleUpToTheCap()
{
    QFETCH(int, firstMs);
    QFETCH(int, capMs);
    QFETCH(QList<int>, waits);
    RestartPolicy policy({ firstMs, capMs, 60000, 60000 });
    QList<int> got;
    for (qsizetype i = 0; i < waits.size(); ++i)
        got.append(policy.nextDelayMs());
    QCOMPARE(got, waits);
    policy.reset();
    QCOMPARE(policy.nextDelayMs(), waits.first());

    // Far along, the doubling stays at the cap.
    for (int i = 0; i < 64; ++i)
        QVERIFY(policy.nextDelayMs() <= capMs);
    // Whatever the row, this comes to the cap: for 5000 and 3000 it is min(3000, 5000), so 3000.
    QCOMPARE(policy.nextDelayMs(), std::min(capMs, std::max(firstMs, capMs)));
}

void TestRestartPolicy::aStableConnectionStartsTheWaitsAgain_data()
{
    QTest::addColumn<qint64>("connectedMs");
    QTest::addColumn<bool>("lostBeforeTheEnd");
    QTest::addColumn<int>("nextWait");
    // Exactly 60000 ms is already enough; 59999 below is not.
    QTest::newRow("connected long enough, then ended") << qint64(60000) << false << 2000;
    QTest::newRow("connected long enough, lost, then ended later") << qint64(61000) << true << 2000;
    QTest::newRow("connected a little less") << qint64(59999) << false << 8000;
    // A negative time makes the test skip the connection altogether.
    QTest::newRow("never connected") << qint64(-1) << false << 8000;
}

void TestRestartPolicy::aStableConnectionStartsTheWaitsAgain()
{
    QFETCH(qint64, connectedMs);
    QFETCH(bool, lostBeforeTheEnd);
    QFETCH(int, nextWait);
    RestartPolicy policy;
    // Two waits are used up first, so the next one tells the outcomes apart: 2000 after a reset,
    // 8000 without.
    QCOMPARE(policy.nextDelayMs(), 2000);
    QCOMPARE(policy.nextDelayMs(), 4000);
    const qint64 start = 1000000;
    if (connectedMs >= 0) {
        policy.noteConnected(true, start);
        // Repeated readings while connected keep the first time.
        policy.noteConnected(true, start + 10);
        if (lostBeforeTheEnd) {
            policy.noteConnected(false, start + connectedMs);
            policy.settle(start + connectedMs + 300000);
        } else {
            // In the 60000 row the second reading would leave only 59990 ms, too little for a
            // reset, so the row also proves that the first reading counts.
            policy.settle(start + connectedMs);
        }
    }
    QCOMPARE(policy.nextDelayMs(), nextWait);
}

void TestRestartPolicy::onlyAConfigurationErrorIsNotRestarted_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("bySignal");
    QTest::addColumn<bool>("restarts");
    QTest::newRow("offline (1)") << 1 << false << true;
    QTest::newRow("ended on its own with 0") << 0 << false << true;
    QTest::newRow("token not valid, no token, bad arguments (255)") << 255 << false << false;
    // With bySignal set, the status is the signal's number and not an exit code.
    QTest::newRow("killed by SIGKILL") << 9 << true << true;
    QTest::newRow("a crash (SIGSEGV)") << 11 << true << true;
}

void TestRestartPolicy::onlyAConfigurationErrorIsNotRestarted()
{
    QFETCH(int, status);
    QFETCH(bool, bySignal);
    QFETCH(bool, restarts);
    QCOMPARE(RestartPolicy::restartsAfter(status, bySignal), restarts);
}

PIPEWICK_TEST_MAIN_CORE(TestRestartPolicy)
#include "TestRestartPolicy.moc"
