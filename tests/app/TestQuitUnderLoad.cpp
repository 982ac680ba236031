// Quitting with many tunnels up, some of whose cloudflared ignore SIGTERM:
// the quit waits its four seconds, kills the stubborn ones and leaves nothing
// behind, neither a process nor a ledger entry.

#include "RealPipewick.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>
#include <csignal>
#include <cstdio>

using namespace RealPipewick;

// A single test runs the whole story in order: scripts and settings are laid down, the program
// starts, its children are matched against the ledger, and a second launch asks it to quit. The
// pids noted before the quit are what the later checks look for.
class TestQuitUnderLoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitKillsStubbornChildrenAfterTheGracePeriod();
};

void TestQuitUnderLoad::quitKillsStubbornChildrenAfterTheGracePeriod()
{
    QStringList tokens;
    for (int i = 0; i < 20; ++i) {
        const QString token = QStringLiteral("quit-load-%1").arg(i);
        tokens.append(token);
        // Picks i = 0, 4, 8, 12 and 16, so five of the twenty ignore SIGTERM.
        if (i % 4 == 0) {
            FakeCloudflared::useScriptForToken(token,
                QStringLiteral("on-term ignore\n"
                               "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                               "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                               "location=fra08 protocol=quic\nwait\n"));
        }
    }
    configure(tokens, true);
    // A failed check returns from the function early, and this still kills the stubborn children.
    // Declared before the instance, it runs after the instance is destroyed.
    const auto cleanUp = qScopeGuard([] {
        for (const qint32 pid : recordedChildren())
            ::kill(pid, SIGKILL);
    });

    Instance pipewick;
    QTRY_COMPARE_WITH_TIMEOUT(recordedChildren().size(), 20, 20000);
    const QList<qint32> children = recordedChildren();
    // Compared as sets, so the order of entries does not matter.
    QTRY_COMPARE_WITH_TIMEOUT(asSet(ledger()), asSet(children), 5000);

    QElapsedTimer clock;
    // Started before the request, so the time includes the `--quit` launch itself.
    clock.start();
    QCOMPARE(runAction(QStringLiteral("--quit")), 0);
    QVERIFY(pipewick.process().waitForFinished(15000));
    const qint64 elapsedMs = clock.elapsed();
    std::printf("quit with 5 of 20 children ignoring SIGTERM took %.2f s\n", double(elapsedMs) / 1000.0);
    QCOMPARE(pipewick.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(pipewick.process().exitCode(), 0);
    // Generous bounds: the grace period is four seconds, and CI is busy.
    QVERIFY2(elapsedMs >= 4000, qPrintable(QString::number(elapsedMs)));
    QVERIFY2(elapsedMs < 10000, qPrintable(QString::number(elapsedMs)));

    // Each pid gets up to two seconds to disappear.
    for (const qint32 pid : children)
        QTRY_VERIFY2_WITH_TIMEOUT(
            !isAlive(pid), qPrintable(QStringLiteral("child %1 outlived the quit").arg(pid)), 2000);
    QVERIFY2(ledger().isEmpty(), settingsBytes().constData());
}

PIPEWICK_TEST_MAIN_CORE(TestQuitUnderLoad)
#include "TestQuitUnderLoad.moc"
