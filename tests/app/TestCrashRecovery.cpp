// A cloudflared child ends with Pipewick, however Pipewick ends. One that does
// not (it ignores SIGTERM) is ended by the next launch, and only those of the
// dead run, before it starts any tunnel of its own.

#include "RealPipewick.h"
#include "TestMain.h"
#include "Written.h"
#include "platform/SettingsStore.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace RealPipewick;

class TestCrashRecovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void childrenEndWhenPipewickIsKilled();
    void nextLaunchEndsTheDeadRunsChildrenFirst();
};

void TestCrashRecovery::childrenEndWhenPipewickIsKilled()
{
    FakeCloudflared::useDefaultScript(); // ends on SIGTERM, as cloudflared does
    configure({ QStringLiteral("killed-a"), QStringLiteral("killed-b"), QStringLiteral("killed-c") }, true);
    QList<qint32> children;
    const auto cleanUp = qScopeGuard([&] {
        for (const qint32 pid : std::as_const(children))
            ::kill(pid, SIGKILL);
    });
    Instance killed;
    QTRY_COMPARE_WITH_TIMEOUT(recordedChildren().size(), 3, 15000);
    children = recordedChildren();
    ::kill(pid_t(killed.pid()), SIGKILL);
    QVERIFY(killed.process().waitForFinished(5000));
    // The kernel's parent-death signal: no one else is left to stop them.
    for (const qint32 pid : std::as_const(children))
        QTRY_VERIFY2_WITH_TIMEOUT(!isAlive(pid), "a child outlived Pipewick", 5000);
    // The next test starts from nothing.
    for (const QString& name : QDir(FakeCloudflared::recordDir()).entryList(QDir::Files))
        QFile::remove(QDir(FakeCloudflared::recordDir()).filePath(name));
    QFile::remove(settingsPath());
}

void TestCrashRecovery::nextLaunchEndsTheDeadRunsChildrenFirst()
{
    // Children that ignore SIGTERM, so that they outlive the crash despite the
    // parent-death signal; the next launch has to end them by force.
    FakeCloudflared::useScript(QStringLiteral("on-term ignore\nprint 2026-03-02T09:14:08Z INF Registered tunnel "
                                              "connection connIndex=0 location=fra08 protocol=quic\nwait\n"));
    configure({ QStringLiteral("crash-a"), QStringLiteral("crash-b"), QStringLiteral("crash-c") }, true);

    QList<qint32> orphans;
    QProcess impostor; // a live program whose PID lands in the ledger as if reused
    QTemporaryDir witnessDir;
    const QString witnessLog = witnessDir.filePath(QStringLiteral("witness.log"));
    auto witnessLines = [&] {
        QFile file(witnessLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    };
    // A failed check leaves no child of either run behind.
    const auto cleanUp = qScopeGuard([&] {
        QList<qint32> children = recordedChildren();
        for (const QString& line : witnessLines())
            children.append(line.section(u' ', 0, 0).toInt());
        for (const qint32 pid : std::as_const(children)) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGKILL);
        }
        if (impostor.state() != QProcess::NotRunning) {
            impostor.kill();
            impostor.waitForFinished();
        }
    });

    {
        Instance crashing;
        QTRY_COMPARE_WITH_TIMEOUT(recordedChildren().size(), 3, 15000);
        orphans = recordedChildren();
        QTRY_COMPARE_WITH_TIMEOUT(asSet(ledger()), asSet(orphans), 5000);
        ::kill(pid_t(crashing.pid()), SIGKILL);
        QVERIFY(crashing.process().waitForFinished(5000));
    }
    for (const qint32 pid : orphans)
        QVERIFY2(isAlive(pid), "the children outlive a crash");
    QCOMPARE(asSet(ledger()), asSet(orphans));

    // Stopped, a recorded child keeps a SIGTERM pending where the witness can
    // see it, so what the next launch sent before its first start is exact.
    for (const qint32 pid : orphans)
        QCOMPARE(::kill(pid, SIGSTOP), 0);
    impostor.start(QStringLiteral("sleep"), { QStringLiteral("300") });
    QVERIFY(impostor.waitForStarted());
    const auto impostorPID = qint32(impostor.processId());
    QList<qint32> recorded = orphans;
    recorded.append(impostorPID);
    expectWritten(SettingsStore().setInt32Array(QStringLiteral("childPIDs"), recorded));

    // The next run launches the witness, which checks the old PIDs as it starts.
    configure({}, true, QStringLiteral(SWEEP_WITNESS));
    QProcessEnvironment env = environment();
    QStringList watched;
    for (const qint32 pid : std::as_const(recorded))
        watched.append(QString::number(pid));
    env.insert(QStringLiteral("PIPEWICK_WITNESS_PIDS"), watched.join(u','));
    env.insert(QStringLiteral("PIPEWICK_WITNESS_LOG"), witnessLog);

    Instance next(env);
    QTRY_COMPARE_WITH_TIMEOUT(witnessLines().size(), 3, 15000);

    QList<qint32> newChildren;
    for (const QString& line : witnessLines()) {
        const QStringList fields = line.split(u' ');
        newChildren.append(fields.first().toInt());
        for (const qint32 pid : std::as_const(orphans)) {
            const QString seen = fields.filter(QStringLiteral("%1:").arg(pid)).value(0);
            QVERIFY2(seen.endsWith(QLatin1String(":term")) || seen.endsWith(QLatin1String(":gone")),
                qPrintable(QStringLiteral("a child of the dead run had no SIGTERM yet: ") + line));
        }
        QVERIFY2(fields.contains(QStringLiteral("%1:none").arg(impostorPID)),
            qPrintable(QStringLiteral("the reused PID was signalled: ") + line));
    }
    QCOMPARE(impostor.state(), QProcess::Running);

    // Only this run's own children are in the ledger now.
    QTRY_COMPARE_WITH_TIMEOUT(asSet(ledger()), asSet(newChildren), 5000);

    // They ignore the SIGTERM; the sweep sends SIGKILL six seconds after it.
    for (const qint32 pid : std::as_const(orphans))
        ::kill(pid, SIGCONT);
    for (const qint32 pid : std::as_const(orphans))
        QTRY_VERIFY_WITH_TIMEOUT(!isAlive(pid), 12000);

    QCOMPARE(runAction(QStringLiteral("--quit")), 0);
    QVERIFY(next.process().waitForFinished(10000));
    QCOMPARE(next.process().exitCode(), 0);
    QVERIFY(ledger().isEmpty());
    for (const qint32 pid : std::as_const(newChildren))
        QVERIFY(!isAlive(pid));
    QCOMPARE(impostor.state(), QProcess::Running);
}

PIPEWICK_TEST_MAIN_CORE(TestCrashRecovery)
#include "TestCrashRecovery.moc"
