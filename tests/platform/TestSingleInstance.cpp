#include "TestMain.h"
#include "platform/SingleInstance.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>
#include <memory>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs `work` on a thread of its own while the main thread's event loop
// serves the socket; gives back what it returned.
template <typename Result> std::optional<Result> onAnotherThread(std::function<Result()> work)
{
    auto result = std::make_shared<std::optional<Result>>();
    std::unique_ptr<QThread> thread(QThread::create([work, result] { *result = work(); }));
    thread->start();
    if (!QTest::qWaitFor([&] { return thread->isFinished(); }, 10000))
        return std::nullopt;
    return *result;
}

// Sends raw bytes as a client and returns the reply line (or "<none>").
QByteArray exchange(const QByteArray& bytes)
{
    const QString path = SingleInstance::socketPath();
    return onAnotherThread<QByteArray>([path, bytes] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(3000))
            return QByteArray("<no connection>");
        socket.write(bytes);
        socket.waitForBytesWritten(3000);
        while (!socket.canReadLine()) {
            if (!socket.waitForReadyRead(3000))
                return QByteArray("<none>");
        }
        return socket.readLine().trimmed();
    }).value_or("<thread hung>");
}

// A socket file left by a process that bound it and died without cleaning up.
bool leaveSocketOfADeadProcess(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), std::min(size_t(native.size()), sizeof address.sun_path - 1));
        const bool bound
            = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
        ::_exit(bound ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0
        && QFile::exists(path);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QFile::remove(SingleInstance::socketPath()); }

    void socketPathIsPerUser()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QCOMPARE(SingleInstance::socketPath(), QString::fromLocal8Bit(runtime) + u"/pipewick.socket"_s);
        qunsetenv("XDG_RUNTIME_DIR");
        const QString fallback = SingleInstance::socketPath();
        qputenv("XDG_RUNTIME_DIR", runtime);
        QCOMPARE(fallback, u"/tmp/pipewick-%1.socket"_s.arg(::getuid()));
    }

    void onlyOneInstanceListens()
    {
        auto first = std::make_unique<SingleInstance>();
        QVERIFY(first->listen());
        SingleInstance second;
        QVERIFY(!second.listen());
        QVERIFY(QFile::exists(SingleInstance::socketPath())); // the loser left the live socket alone
        QCOMPARE(exchange("reopen \n"), QByteArray("ok"));

        first.reset();
        SingleInstance third;
        QVERIFY(third.listen());
    }

    void leftoverSocketFileIsTakenOver_data()
    {
        QTest::addColumn<bool>("socketOfADeadProcess"); // else a plain file
        QTest::newRow("socket of a dead process") << true;
        QTest::newRow("plain leftover file") << false;
    }

    void leftoverSocketFileIsTakenOver()
    {
        QFETCH(bool, socketOfADeadProcess);
        const QString path = SingleInstance::socketPath();
        if (socketOfADeadProcess) {
            QVERIFY(leaveSocketOfADeadProcess(path));
        } else {
            QFile leftover(path);
            QVERIFY(leftover.open(QIODevice::WriteOnly));
        }

        SingleInstance instance;
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::requestReceived);
        QCOMPARE(exchange("logs \n"), QByteArray("ok"));
        QCOMPARE(received.count(), 1);
    }

    void requestArrivesWithItsActivationTokenAndIsAcknowledged_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("token");
        QTest::newRow("reopen, no token") << u"reopen"_s << QString();
        QTest::newRow("stop-all") << u"stop-all"_s << u"gnome-shell/Pipewick/4471-3-host_TIME1234"_s;
        QTest::newRow("logs, token that could break a line") << u"logs"_s << u"a b\nquit \u00e9\r\n"_s;
        QTest::newRow("quit") << u"quit"_s << u"kwin-42"_s;
    }

    void requestArrivesWithItsActivationTokenAndIsAcknowledged()
    {
        QFETCH(QString, request);
        QFETCH(QString, token);

        SingleInstance instance;
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::requestReceived);
        const auto acknowledged
            = onAnotherThread<bool>([request, token] { return SingleInstance::sendToRunning(request, token); });
        QCOMPARE(acknowledged, true);
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.first().value(0).toString(), request);
        QCOMPARE(received.first().value(1).toString(), token);
    }

    void unknownOrMalformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown request") << QByteArray("launch \n");
        QTest::newRow("known word with a suffix") << QByteArray("quitnow \n");
        QTest::newRow("token not Base64") << QByteArray("reopen ***\n");
        QTest::newRow("token not UTF-8") << "reopen " + QByteArray("\xff\xfe").toBase64() + "\n";
        QTest::newRow("overlong line") << QByteArray(64 * 1024, 'q');
    }

    void unknownOrMalformedRequestsAreRefused()
    {
        QFETCH(QByteArray, bytes);
        SingleInstance instance;
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::requestReceived);
        QCOMPARE(exchange(bytes), QByteArray("unknown"));
        QCOMPARE(received.count(), 0);
    }

    void sendingWithoutARunningInstanceFails()
    {
        QVERIFY(!SingleInstance::sendToRunning(u"reopen"_s, QString(), 500));
        SingleInstance instance;
        QVERIFY(instance.listen());
        // Unknown requests are not even sent.
        QCOMPARE(onAnotherThread<bool>([] { return SingleInstance::sendToRunning(u"launch"_s); }), false);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestSingleInstance)
#include "TestSingleInstance.moc"
