/*
 * Checks how one running instance is reached over a local socket: a request line goes in, a reply
 * line comes back, and the instance emits a signal for what it accepted. The instance lives on the
 * main thread and answers from its event loop, so a client call that waits for a reply runs on a
 * second thread while the main one turns the loop. The tests share one socket path, which is
 * cleared before each of them. Some clients use bare socket calls, to stop halfway, to connect
 * before the loop runs or to come in hundreds.
 */
#include "ForeignListener.h"
#include "TestMain.h"
#include "platform/SettingsStore.h"
#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs `work` on a thread of its own while the main thread's event loop
// serves the socket; gives back what it returned.
template <typename Result> std::optional<Result> onAnotherThread(std::function<Result()> work)
{
    // Held by both this function and the thread's lambda. The optional stays empty until `work`
    // has returned, and it is read only once the thread has finished, so it needs no lock.
    auto result = std::make_shared<std::optional<Result>>();
    std::unique_ptr<QThread> thread(QThread::create([work, result] { *result = work(); }));
    thread->start();
    // qWaitFor keeps processing events, which is what lets an instance on this thread accept and
    // answer. A plain thread->wait() would block the very loop the client is waiting for. The 10 s
    // exceed the 9 s that the connect, write and first read waits of exchange() add up to.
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
    // The child ends with _exit(), which skips the exit handlers and static destructors it
    // inherited from the test. The kernel closes its listening descriptor, but nobody unlinks the
    // file, and that is the state wanted here.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = unixSocketAddress(path);
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::listen(fd, 1) == 0;
        ::_exit(bound ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1 and stops at the first condition. Exit status 0 means that both bind
    // and listen worked in the child.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0
        && QFile::exists(path);
}

// A connection made with the bare socket calls, so that many of them cost the
// server, not this test, its file descriptors' worth of Qt objects.
int connectRaw(const QString& path)
{
    // Non-blocking, because connecting to a Unix socket whose queue is full would otherwise block
    // the main thread, and with it the loop that empties the queue. Here it fails at once and the
    // caller gets -1. On success the caller owns the descriptor and must close it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = unixSocketAddress(path);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// The server closed (or reset) this connection.
bool isHungUp(int fd)
{
    pollfd entry = { fd, POLLIN, 0 };
    char byte;
    // With a timeout of 0 this only looks. No event means the connection is open and silent.
    if (::poll(&entry, 1, 0) != 1)
        return false;
    // Reading 0 bytes is the end of the stream, and an error other than EAGAIN is a broken
    // connection. A waiting byte counts as still connected, and this call consumes it.
    const ssize_t read = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return read == 0 || (read < 0 && errno != EAGAIN);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so a socket file left by
    // one cannot affect the next. A missing file is fine, as the result is ignored.
    void init() { QFile::remove(SingleInstance::socketPath()); }

    void socketPathIsInAFolderNoOtherUserWritesTo_data()
    {
        QTest::addColumn<QString>("runtimeDir"); // "<ours>": the private one of the session
        QTest::addColumn<bool>("inRuntimeDir"); // else in the settings folder
        // The placeholder is replaced in the test by the session's own XDG_RUNTIME_DIR, so this
        // row needs a session that has a private one.
        QTest::newRow("private runtime folder") << u"<ours>"_s << true;
        QTest::newRow("no runtime folder") << QString() << false;
        QTest::newRow("shared temporary folder") << u"/tmp"_s << false;
        QTest::newRow("relative path") << u"runtime"_s << false;
        QTest::newRow("missing folder") << u"/nonexistent/runtime"_s << false;
    }

    void socketPathIsInAFolderNoOtherUserWritesTo()
    {
        QFETCH(QString, runtimeDir);
        QFETCH(bool, inRuntimeDir);
        const QByteArray ours = qgetenv("XDG_RUNTIME_DIR");
        if (runtimeDir == u"<ours>"_s)
            runtimeDir = QString::fromLocal8Bit(ours);
        // An empty value stands for a variable that is not set at all, which differs from one set
        // to an empty string.
        if (runtimeDir.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", runtimeDir.toLocal8Bit());
        // The path is taken between changing and restoring the variable, and compared only
        // afterwards: a failed QCOMPARE returns from the function and would leave the changed
        // value to the tests that follow.
        const QString path = SingleInstance::socketPath();
        qputenv("XDG_RUNTIME_DIR", ours);
        QCOMPARE(path, QDir(inRuntimeDir ? runtimeDir : SettingsStore::folder()).filePath(u"pipewick.socket"_s));
    }

    void anotherUsersSocketIsNeitherTrustedNorInTheWay()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to listen as another user");
        const QString path = SingleInstance::socketPath();
        ForeignListener squatter(path);
        QVERIFY(squatter.isListening());
        // Something does accept connections at the path here, yet the sender must report that no
        // instance is running, since the listener belongs to another user.
        QCOMPARE(onAnotherThread<int>([] { return int(SingleInstance::sendToRunning(u"reopen"_s)); }),
            int(SingleInstance::Delivery::NotRunning));

        SingleInstance instance;
        // The path is still occupied at this point, so listen() has to get past the other user's
        // socket to succeed.
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::requestReceived);
        // The line is the request word, a space and the Base64 token. Nothing follows the space
        // here, so the token is empty.
        QCOMPARE(exchange("logs \n"), QByteArray("ok"));
        // Checked without waiting: the signal must have been emitted by the time the reply is in.
        QCOMPARE(received.count(), 1);
    }

    void onlyOneInstanceListens()
    {
        auto first = std::make_unique<SingleInstance>();
        QVERIFY(first->listen());
        SingleInstance second;
        QVERIFY(!second.listen());
        QVERIFY(QFile::exists(SingleInstance::socketPath())); // the loser left the live socket alone
        QCOMPARE(exchange("reopen \n"), QByteArray("ok"));

        // Destroying the first must free the path, so that a third can listen at once.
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
            // The QFile closes at the end of this block, leaving an empty ordinary file where the
            // socket belongs.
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
        // Sent as it is, the space would split the token and the newline would end the line,
        // leaving "quit" to look like a request of its own. The token has to come out unchanged at
        // the other end.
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
        const auto delivery
            = onAnotherThread<int>([request, token] { return int(SingleInstance::sendToRunning(request, token)); });
        QCOMPARE(delivery, int(SingleInstance::Delivery::Acknowledged));
        QCOMPARE(received.count(), 1);
        // The signal carries the request first and the token second.
        QCOMPARE(received.first().value(0).toString(), request);
        QCOMPARE(received.first().value(1).toString(), token);
    }

    void unknownOrMalformedRequestsAreRefused_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("unknown request") << QByteArray("launch \n");
        // A request must match as a whole word, not by its beginning.
        QTest::newRow("known word with a suffix") << QByteArray("quitnow \n");
        QTest::newRow("token not Base64") << QByteArray("reopen ***\n");
        // Valid Base64 ("//4="), but the decoded byte 0xff can never occur in UTF-8.
        QTest::newRow("token not UTF-8") << "reopen " + QByteArray("\xff\xfe").toBase64() + "\n";
        // 65536 bytes and no newline, so the refusal has to come without waiting for the line to
        // end.
        QTest::newRow("overlong line") << QByteArray(64 * 1024, 'q');
        // Two spaces enclose an empty token, and a third field follows: "reopen  d2Vi". This
        // request takes no such field.
        QTest::newRow("command with an argument") << "reopen  " + QByteArray("web").toBase64() + "\n";
        QTest::newRow("status with an argument") << "status  " + QByteArray("web").toBase64() + "\n";
        // One space only, so the third field is absent; in the next row it is present but empty.
        QTest::newRow("query of a name without one") << QByteArray("start \n");
        QTest::newRow("query of an empty name") << QByteArray("url  \n");
        QTest::newRow("name not UTF-8") << "stop  " + QByteArray("\xff\xfe").toBase64() + "\n";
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

    void queryGetsTheAnswerGivenLater_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("answerAfterMs");
        QTest::addColumn<bool>("succeeded");
        QTest::addColumn<QByteArray>("payload");
        QTest::newRow("status") << u"status"_s << QString() << 0 << true << QByteArray(R"([{"name":"web"}])");
        QTest::newRow("a name that could break the line")
            << u"url"_s << u"web 1\nquit \u00e9"_s << 50 << true << QByteArray("https://a.trycloudflare.com");
        QTest::newRow("a failure") << u"start"_s << u"web"_s << 0 << false << QByteArray("no-such-tunnel");
        QTest::newRow("an empty answer") << u"stop"_s << u"web"_s << 0 << true << QByteArray();
        // Longer than a connection may take to send its request.
        QTest::newRow("answered after the request's deadline")
            << u"url"_s << u"web"_s << 5500 << true << QByteArray("https://late.trycloudflare.com");
    }

    void queryGetsTheAnswerGivenLater()
    {
        QFETCH(QString, query);
        QFETCH(QString, argument);
        QFETCH(int, answerAfterMs);
        QFETCH(bool, succeeded);
        QFETCH(QByteArray, payload);

        SingleInstance instance;
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::queryReceived);
        QSignalSpy requests(&instance, &SingleInstance::requestReceived);
        // The answer comes from a timer, after the signal handler has returned, even at 0 ms. The
        // ticket is captured by value because the parameter is gone by then; the rest refers to
        // locals of the test. With the instance as context, the timer cannot fire into a destroyed
        // one.
        connect(&instance, &SingleInstance::queryReceived, &instance, [&](quint64 ticket) {
            QTimer::singleShot(
                answerAfterMs, &instance, [&, ticket] { instance.answerQuery(ticket, succeeded, payload); });
        });
        auto answer = std::make_shared<SingleInstance::Answer>();
        std::unique_ptr<QThread> asker(QThread::create([=] { *answer = SingleInstance::ask(query, argument); }));
        asker->start();
        // Allows 15 s rather than the 10 s of onAnotherThread(), as one row holds its answer back
        // for 5.5 s.
        QVERIFY(QTest::qWaitFor([&] { return asker->isFinished(); }, 15000));
        QCOMPARE(answer->delivery, SingleInstance::Delivery::Acknowledged);
        QCOMPARE(answer->succeeded, succeeded);
        QCOMPARE(answer->payload, payload);
        QCOMPARE(received.count(), 1);
        // Argument 0 is the ticket, followed by the query and its argument.
        QCOMPARE(received.first().value(1).toString(), query);
        QCOMPARE(received.first().value(2).toString(), argument);
        // A query must not be announced as a plain request as well.
        QCOMPARE(requests.count(), 0);
    }

    void anAskerThatGoesBeforeItsAnswerIsForgotten()
    {
        SingleInstance instance;
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::queryReceived);
        QSignalSpy abandoned(&instance, &SingleInstance::queryAbandoned);
        const int asker = connectRaw(SingleInstance::socketPath());
        QVERIFY(asker >= 0);
        const QByteArray request = "url  " + QByteArray("web").toBase64() + "\n";
        QCOMPARE(::write(asker, request.constData(), size_t(request.size())), ssize_t(request.size()));
        // Waiting here makes sure the connection closes while its query is open, not before it was
        // read.
        QTRY_COMPARE(received.count(), 1);
        ::close(asker);
        QTRY_COMPARE(abandoned.count(), 1);
        // Both signals must carry the same ticket, so that whoever works on the answer knows which
        // one to drop.
        QCOMPARE(abandoned.first().value(0), received.first().value(0));
        // A late answer goes nowhere.
        instance.answerQuery(received.first().value(0).toULongLong(), true, "https://a.trycloudflare.com");
    }

    void sendingWithoutARunningInstanceFails()
    {
        // Called on the main thread, since no instance exists whose loop would have to run.
        QCOMPARE(SingleInstance::sendToRunning(u"reopen"_s, QString(), 500), SingleInstance::Delivery::NotRunning);
        QCOMPARE(SingleInstance::ask(u"status"_s).delivery, SingleInstance::Delivery::NotRunning);
        SingleInstance instance;
        QVERIFY(instance.listen());
        // Unknown requests are not even sent.
        QCOMPARE(onAnotherThread<int>([] { return int(SingleInstance::sendToRunning(u"launch"_s)); }),
            int(SingleInstance::Delivery::Refused));
    }

    void anAcceptedConnectionWithoutAnswerIsBusyNotNotRunning()
    {
        // Bound but not served: the kernel takes the connection, nobody answers,
        // as when the running Pipewick's event loop is held up.
        SingleInstance instance;
        QVERIFY(instance.bindSocket());
        // Also on the main thread, so the loop stands still during the call. The result must
        // differ from NotRunning, or the caller would take a slow instance for an absent one.
        QCOMPARE(SingleInstance::sendToRunning(u"stop-all"_s, QString(), 300), SingleInstance::Delivery::Busy);
    }

    void aConnectionMadeBeforeTheLoopRunsIsAnswered()
    {
        SingleInstance instance;
        QVERIFY(instance.bindSocket());
        // The connection and its bytes wait in the kernel's queue until listen() starts serving
        // the socket that bindSocket() opened.
        const int early = connectRaw(SingleInstance::socketPath());
        QVERIFY(early >= 0);
        const QByteArray request = "logs \n";
        QCOMPARE(::write(early, request.constData(), size_t(request.size())), ssize_t(request.size()));
        // Set up before listen(), so that a signal emitted during that call is counted too.
        QSignalSpy received(&instance, &SingleInstance::requestReceived);
        QVERIFY(instance.listen());
        QTRY_COMPARE(received.count(), 1);
        ::close(early);
    }

    void aFloodOfConnectionsNeitherHoldsDescriptorsNorKeepsARequestOut()
    {
        SingleInstance instance;
        QVERIFY(instance.listen());
        const QString path = SingleInstance::socketPath();
        QList<int> flood;
        // Runs on every way out, including the early return of a failed check. It refers to the
        // list, so descriptors appended later are closed as well.
        const auto closeFlood = qScopeGuard([&] {
            for (const int fd : std::as_const(flood))
                ::close(fd);
        });
        // Idle connections that never send a request, more than the kernel queues.
        constexpr int floodSize = 300;
        QDeadlineTimer deadline(20000);
        // A refused attempt is not counted, only retried after a turn of the event loop. The
        // deadline ends the loop if the server stops accepting, and the size check below then
        // fails.
        while (flood.size() < floodSize && !deadline.hasExpired()) {
            const int fd = connectRaw(path);
            if (fd >= 0)
                flood.append(fd);
            else
                QCoreApplication::processEvents(); // its queue is full: let it accept
        }
        QCOMPARE(flood.size(), floodSize);

        QSignalSpy received(&instance, &SingleInstance::requestReceived);
        // Sent while the test still holds its end of all 300 connections.
        QCOMPARE(exchange("stop-all \n"), QByteArray("ok"));
        QCOMPARE(received.count(), 1);
        // All but the newest few were dropped at once.
        QTRY_VERIFY(std::count_if(flood.cbegin(), flood.cend(), isHungUp) >= floodSize - SingleInstance::maxClients);
    }

    void itListensAgainWhenItsSocketFileGoes()
    {
        SingleInstance instance;
        QVERIFY(instance.listen());
        // The listening descriptor stays open, but no client can find it without the file, so the
        // instance has to notice and bind again.
        QVERIFY(QFile::remove(SingleInstance::socketPath()));
        QTRY_VERIFY(QFile::exists(SingleInstance::socketPath()));
        QCOMPARE(exchange("reopen \n"), QByteArray("ok"));
    }

    void itListensAgainWhenTheServerClosesOnAFailedAccept()
    {
        SingleInstance instance;
        QVERIFY(instance.listen());
        const QString path = SingleInstance::socketPath();
        // The client's socket first; then no new descriptor can be made, so
        // the server's accept fails and Qt closes the server.
        const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(client >= 0);
        rlimit saved = {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // dup() returns the lowest free number. If that is 17, then 0 to 16 are taken, and a limit
        // of 17 allows no number above 16: new descriptors fail while open ones go on working.
        const int lowestFree = ::dup(0);
        QVERIFY(lowestFree >= 0);
        ::close(lowestFree);
        // Only the soft limit changes. The hard one keeps its value, so the soft one can be raised
        // again.
        rlimit exhausted = saved;
        exhausted.rlim_cur = rlim_t(lowestFree);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
        const sockaddr_un address = unixSocketAddress(path);
        // The results are kept and checked only after the limit is restored, because a failed
        // check returns at once and would leave the process unable to open anything. Connecting
        // needs no new descriptor on this side.
        const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // The server gave up on it when its listening socket went.
        const bool failedAccept = QTest::qWaitFor([&] { return isHungUp(client); }, 5000);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        ::close(client);
        QCOMPARE(connected, 0);
        QVERIFY(failedAccept);

        // With descriptors available again, the instance must recover without another call to
        // listen().
        QTRY_VERIFY(instance.isListening() && QFile::exists(path));
        QCOMPARE(exchange("reopen \n"), QByteArray("ok"));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestSingleInstance)
#include "TestSingleInstance.moc"
