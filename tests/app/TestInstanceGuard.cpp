// The real binary keeps to one Pipewick per settings folder, stays reachable
// whatever the world does to its socket, and is not held up by what a killed
// run left behind.

#include "ForeignListener.h"
#include "RealPipewick.h"
#include "TestMain.h"
#include "platform/InstanceLock.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace RealPipewick;
using namespace Qt::Literals::StringLiterals;

namespace {

QProcessEnvironment withRuntimeDir(const QString& runtimeDir)
{
    QProcessEnvironment env = environment();
    if (runtimeDir.isEmpty())
        env.remove(u"XDG_RUNTIME_DIR"_s);
    else
        env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir);
    return env;
}

// The socket path the binary picks in `env`.
QString socketPathIn(const QProcessEnvironment& env)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    if (env.contains(u"XDG_RUNTIME_DIR"_s))
        qputenv("XDG_RUNTIME_DIR", env.value(u"XDG_RUNTIME_DIR"_s).toLocal8Bit());
    else
        qunsetenv("XDG_RUNTIME_DIR");
    const QString path = SingleInstance::socketPath();
    qputenv("XDG_RUNTIME_DIR", saved);
    return path;
}

// "Max open files" of /proc/<pid>/limits: the soft and the hard limit.
std::pair<rlim_t, rlim_t> openFileLimits(qint64 pid)
{
    QFile limits(QStringLiteral("/proc/%1/limits").arg(pid));
    if (!limits.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : limits.readAll().split('\n')) {
        if (!line.startsWith("Max open files"))
            continue;
        const QList<QByteArray> fields = line.mid(int(qstrlen("Max open files"))).simplified().split(' ');
        if (fields.size() >= 2)
            return { rlim_t(fields[0].toULongLong()), rlim_t(fields[1].toULongLong()) };
    }
    return {};
}

void endRecordedChildren()
{
    for (const qint32 pid : recordedChildren()) {
        ::kill(pid, SIGCONT);
        ::kill(pid, SIGKILL);
    }
    for (const QString& name : QDir(FakeCloudflared::recordDir()).entryList(QDir::Files))
        QFile::remove(QDir(FakeCloudflared::recordDir()).filePath(name));
}

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        endRecordedChildren();
        QFile::remove(settingsPath());
        QFile::remove(settingsPath() + u".lock"_s);
    }
    void cleanup() { endRecordedChildren(); }

    void aStaleSettingsLockDoesNotHoldUpTheLaunch();
    void aSettingsLockAWriterHoldsIsLeftToIt();
    void secondLaunchOnTheSameSettingsNeverRuns_data();
    void secondLaunchOnTheSameSettingsNeverRuns();
    void anotherUsersSocketDoesNotKeepPipewickOut_data();
    void anotherUsersSocketDoesNotKeepPipewickOut();
    void aFloodOfConnectionsLeavesItReachableAndAlone();
    void aBusyInstanceIsWaitedForNotCalledNotRunning();
};

void TestInstanceGuard::aStaleSettingsLockDoesNotHoldUpTheLaunch()
{
    configure({ u"stale-lock"_s }, true);
    // As a kill between making the lock file and writing its owner leaves it:
    // QSettings would wait for it to turn 30 s old before the first save.
    QFile lock(settingsPath() + u".lock"_s);
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.close();

    Instance pipewick;
    // The launch goes on: the tunnel starts, its child is in the ledger, and
    // the instance answers well before the lock could have turned stale.
    QTRY_COMPARE_WITH_TIMEOUT(recordedChildren().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(ledger(), recordedChildren(), 10000);
    QCOMPARE(runAction(u"--stop-all"_s), 0);
    QCOMPARE(runAction(u"--quit"_s), 0);
    QVERIFY(pipewick.process().waitForFinished(10000));
}

void TestInstanceGuard::aSettingsLockAWriterHoldsIsLeftToIt()
{
    configure({ u"held-lock"_s }, true);
    // A live writer in the middle of a save.
    QLockFile writer(settingsPath() + u".lock"_s);
    QVERIFY(writer.tryLock());
    const QByteArray owner = [] {
        QFile file(settingsPath() + u".lock"_s);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    QVERIFY(!owner.isEmpty());

    Instance pipewick;
    // Serving means the launch has looked at the lock.
    QTRY_VERIFY_WITH_TIMEOUT(pipewick.isServing(), 10000);
    QFile file(settingsPath() + u".lock"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), owner);
    QVERIFY(writer.isLocked());
    writer.unlock();

    // Once the writer is done, Pipewick's own saves go ahead.
    QTRY_COMPARE_WITH_TIMEOUT(ledger().size(), 1, 15000);
    QCOMPARE(runAction(u"--quit"_s), 0);
    QVERIFY(pipewick.process().waitForFinished(10000));
}

void TestInstanceGuard::secondLaunchOnTheSameSettingsNeverRuns_data()
{
    QTest::addColumn<QString>("firstRuntimeDir"); // "" unset, "a"/"b" a private folder of its own
    QTest::addColumn<QString>("secondRuntimeDir");
    QTest::addColumn<bool>("handedOver"); // else refused in words
    QTest::newRow("different runtime folders") << u"a"_s << u"b"_s << false;
    QTest::newRow("runtime folder, then none") << u"a"_s << QString() << false;
    QTest::newRow("none, then a runtime folder") << QString() << u"b"_s << false;
    QTest::newRow("no runtime folder either time") << QString() << QString() << true;
}

void TestInstanceGuard::secondLaunchOnTheSameSettingsNeverRuns()
{
    QFETCH(QString, firstRuntimeDir);
    QFETCH(QString, secondRuntimeDir);
    QFETCH(bool, handedOver);
    QTemporaryDir a;
    QTemporaryDir b; // private (0700), as a runtime folder is
    const auto runtimeDir
        = [&](const QString& which) { return which.isEmpty() ? QString() : (which == u"a"_s ? a.path() : b.path()); };
    const QProcessEnvironment firstEnv = withRuntimeDir(runtimeDir(firstRuntimeDir));
    const QProcessEnvironment secondEnv = withRuntimeDir(runtimeDir(secondRuntimeDir));

    configure({ u"only-once"_s }, true);
    Instance first(firstEnv);
    QTRY_COMPARE_WITH_TIMEOUT(recordedChildren().size(), 1, 10000);
    const QList<qint32> children = recordedChildren();
    QTRY_COMPARE_WITH_TIMEOUT(ledger(), children, 10000);
    QTRY_VERIFY(QFileInfo::exists(socketPathIn(firstEnv)));

    const Run second = runPipewick({}, secondEnv, 30000);
    if (handedOver) {
        QCOMPARE(second.exitCode, 0);
    } else {
        QCOMPARE(second.exitCode, 1);
        QVERIFY2(second.err.contains(u"another Pipewick already runs with the settings in"_s), qPrintable(second.err));
    }
    // The second launch neither swept the first one's child nor took its ledger.
    QVERIFY(isAlive(children.first()));
    QCOMPARE(recordedChildren(), children);
    QCOMPARE(ledger(), children);
    QCOMPARE(first.process().state(), QProcess::Running);
    QCOMPARE(runPipewick({ u"--quit"_s }, firstEnv, 30000).exitCode, 0);
    QVERIFY(first.process().waitForFinished(10000));
}

void TestInstanceGuard::anotherUsersSocketDoesNotKeepPipewickOut_data()
{
    QTest::addColumn<QString>("runtimeDir"); // "" unset, "<shared>" a folder open to all, like /tmp
    QTest::addColumn<QString>("squattedPath"); // in the shared folder when relative
    // Where the socket went without a runtime folder, and a runtime folder open to all.
    QTest::newRow("no runtime folder") << QString() << u"/tmp/pipewick-%1.socket"_s.arg(::getuid());
    QTest::newRow("shared runtime folder") << u"<shared>"_s << u"pipewick.socket"_s;
}

void TestInstanceGuard::anotherUsersSocketDoesNotKeepPipewickOut()
{
    if (::geteuid() != 0)
        QSKIP("needs root to listen as another user");
    QFETCH(QString, runtimeDir);
    QFETCH(QString, squattedPath);
    QTemporaryDir shared; // of this test alone, so runs side by side do not meet in /tmp
    QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    if (runtimeDir == u"<shared>"_s) {
        runtimeDir = shared.path();
        squattedPath = QDir(shared.path()).filePath(squattedPath);
    }
    ForeignListener squatter(squattedPath);
    QVERIFY(squatter.isListening());

    const QProcessEnvironment env = withRuntimeDir(runtimeDir);
    configure({}, false);
    Instance pipewick(env);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socketPathIn(env)), 10000);
    QCOMPARE(pipewick.process().state(), QProcess::Running);
    const Run logs = runPipewick({ u"--logs"_s }, env, 30000);
    QVERIFY2(logs.exitCode == 0, qPrintable(logs.err));
    QCOMPARE(runPipewick({ u"--quit"_s }, env, 30000).exitCode, 0);
    QVERIFY(pipewick.process().waitForFinished(10000));
}

void TestInstanceGuard::aFloodOfConnectionsLeavesItReachableAndAlone()
{
    // Debian's default soft limit, which the flood below goes past.
    static constexpr rlim_t defaultSoftLimit = 1024;
    constexpr int floodSize = 1100;
    rlimit limit = {};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < rlim_t(floodSize) + 200)
        QSKIP("the hard file limit is too low to flood past the default soft one");
    limit.rlim_cur = limit.rlim_max; // this test holds the flood's ends
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &limit), 0);

    configure({ u"flooded"_s }, true);
    QProcess pipewick;
    pipewick.setProcessEnvironment(environment());
    pipewick.setChildProcessModifier([] {
        rlimit childLimit = {};
        ::getrlimit(RLIMIT_NOFILE, &childLimit);
        childLimit.rlim_cur = std::min(childLimit.rlim_max, defaultSoftLimit);
        ::setrlimit(RLIMIT_NOFILE, &childLimit);
    });
    pipewick.start(QStringLiteral(PIPEWICK_BINARY), QStringList());
    const auto stop = qScopeGuard([&] {
        if (pipewick.state() != QProcess::NotRunning) {
            pipewick.kill();
            pipewick.waitForFinished();
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(recordedChildren().size(), 1, 10000);
    const QList<qint32> children = recordedChildren();
    QTRY_COMPARE_WITH_TIMEOUT(ledger(), children, 10000);
    // It took all the descriptors the system allows it.
    QCOMPARE(openFileLimits(pipewick.processId()), (std::pair { limit.rlim_max, limit.rlim_max }));

    // Idle connections, all held open at once.
    const sockaddr_un address = unixSocketAddress(SingleInstance::socketPath());
    QList<int> flood;
    const auto closeFlood = qScopeGuard([&] {
        for (const int fd : std::as_const(flood))
            ::close(fd);
    });
    for (int i = 0; i < floodSize; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(fd >= 0);
        const timeval timeout = { 2, 0 }; // a connect waits this long for room in the queue
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            break; // nobody listens any more: what the checks below catch
        }
        flood.append(fd);
    }

    // Still the one instance, reachable while the flood's connections are open.
    const Run stopAll = runPipewick({ u"--stop-all"_s }, environment(), 30000);
    QVERIFY2(stopAll.exitCode == 0, qPrintable(stopAll.err));
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(children.first()), 10000);
    const Run second = runPipewick({}, environment(), 30000);
    QVERIFY2(second.exitCode == 0, qPrintable(second.err));
    QCOMPARE(recordedChildren(), children); // the second launch started nothing
    QCOMPARE(pipewick.state(), QProcess::Running);
    QCOMPARE(runPipewick({ u"--quit"_s }, environment(), 30000).exitCode, 0);
    QVERIFY(pipewick.waitForFinished(10000));
}

void TestInstanceGuard::aBusyInstanceIsWaitedForNotCalledNotRunning()
{
    configure({}, false);
    Instance pipewick;
    QTRY_VERIFY_WITH_TIMEOUT(pipewick.isServing(), 10000);
    // Its event loop held up (as by a slow keyring call): the kernel takes the
    // connection, nobody answers yet.
    QCOMPARE(::kill(pid_t(pipewick.pid()), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(pipewick.pid()), SIGCONT); });
    QProcess stopAll;
    stopAll.setProcessEnvironment(environment());
    stopAll.start(QStringLiteral(PIPEWICK_BINARY), { u"--stop-all"_s });
    QVERIFY(stopAll.waitForStarted());
    // Still waiting past the few seconds after which it used to give up.
    QVERIFY(!stopAll.waitForFinished(4000));
    QCOMPARE(::kill(pid_t(pipewick.pid()), SIGCONT), 0);
    QVERIFY(stopAll.waitForFinished(15000));
    QVERIFY2(stopAll.exitCode() == 0, stopAll.readAllStandardError().constData());
    QCOMPARE(runAction(u"--quit"_s), 0);
    QVERIFY(pipewick.process().waitForFinished(10000));
}

PIPEWICK_TEST_MAIN_CORE(TestInstanceGuard)
#include "TestInstanceGuard.moc"
