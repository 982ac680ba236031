/*
 * Checks how a metrics server's reply becomes an Answer, first from plain bytes through the static
 * answerOf(), then over real sockets. On the other end is either the fake cloudflared, started by
 * a TunnelRunner that reports its metrics address, or a QTcpServer inside the test. Asking is
 * asynchronous: askOnce() starts a question and runs the event loop until the answered signal, and
 * that same loop serves the servers in the test. The last test works without askOnce(), as it
 * cancels and replaces questions while they are open.
 */
#include "FakeCloudflared.h"
#include "TestMain.h"
#include "platform/Posix.h"
#include "supervision/ReadinessProbe.h"
#include "supervision/TunnelRunner.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <csignal>

using namespace Qt::StringLiterals;

namespace {

const QString token = u"eyJhIjoiNGQ1YzJmIiwidCI6IjZmMWMyYTBlIiwicyI6IlpqRTVOekl4In0="_s;

const QString registered = u"print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
                           "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 "
                           "location=fra08 protocol=quic\n"_s;

using Readiness = ReadinessProbe::Readiness;
using Answer = ReadinessProbe::Answer;

} // namespace

// Lets an Answer travel in a QVariant, as the table's answer column and the argument recorded by
// QSignalSpy both do.
Q_DECLARE_METATYPE(ReadinessProbe::Answer)

class TestReadinessProbe : public QObject
{
    Q_OBJECT

private:
    // Asks once and waits for the one answer.
    static Answer askOnce(ReadinessProbe& probe, const CloudflaredOutput::MetricsAddress& address)
    {
        // Created before the question, so that no answer can slip by unrecorded.
        QSignalSpy answered(&probe, &ReadinessProbe::answered);
        probe.ask(address);
        // Reached when no signal came within 10 s. The count of -1 matches none of the counts the
        // tests write out, so silence cannot pass for one of those answers.
        if (!answered.wait(10000))
            return { Readiness::NoAnswer, -1 };
        return answered.constFirst().value(0).value<Answer>();
    }

    static CloudflaredOutput::MetricsAddress addressOf(const TunnelRunner& runner)
    {
        // Falls back to an empty address when the runner has none; the callers therefore wait for
        // metricsAddress() first.
        return runner.metricsAddress().value_or(CloudflaredOutput::MetricsAddress());
    }

private Q_SLOTS:
    void answerOf_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<Answer>("answer");
        QTest::newRow("ready, as cloudflared answers")
            << QByteArray("HTTP/1.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n\r\n"
                          "{\"status\":200,\"readyConnections\":4,\"connectorId\":\"b69a0b89\"}\n")
            << Answer { Readiness::Ready, 4 };
        QTest::newRow("not ready, as cloudflared answers")
            << QByteArray("HTTP/1.0 503 Service Unavailable\r\n\r\n{\"status\":503,\"readyConnections\":0}")
            << Answer { Readiness::NotReady, 0 };
        // The status alone decides between Ready and NotReady. The body only adds the number of
        // connections, and one that cannot be read counts as 0, as the next row shows for a 200.
        QTest::newRow("any other status is not ready")
            << QByteArray("HTTP/1.1 404 Not Found\r\n\r\n404 page not found\n") << Answer { Readiness::NotReady, 0 };
        QTest::newRow("a body that is not JSON")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\nOK") << Answer { Readiness::Ready, 0 };
        // Without a valid status line the result is the default Answer, the same as for a server
        // that never replied.
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << Answer();
        QTest::newRow("a status that is not three digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << Answer();
        QTest::newRow("nothing") << QByteArray() << Answer();
        // A count below zero is brought up to 0 and does not spoil the readiness.
        QTest::newRow("a negative count")
            << QByteArray("HTTP/1.1 200 OK\r\n\r\n{\"readyConnections\":-3}") << Answer { Readiness::Ready, 0 };
    }

    void answerOf()
    {
        QFETCH(QByteArray, response);
        QFETCH(Answer, answer);
        QCOMPARE(ReadinessProbe::answerOf(response), answer);
    }

    // The fake's metrics server goes from 503 to 200 as its connection
    // registers, as cloudflared's does.
    void followsTheChildsReadiness()
    {
        // The order matters: the server is up but not ready, "await" holds the script until
        // SIGUSR1, then /ready turns to 200 before the registration is logged.
        FakeCloudflared::useScript(u"metrics\nawait\nready 200 1\n"_s + registered + u"wait\n"_s);
        TunnelRunner runner(QUuid::createUuid());
        qint32 pid = 0;
        // Connected before start(), so the child's pid is not missed; the signal below and the
        // list of requests both need it.
        connect(&runner, &TunnelRunner::processStarted, this, [&pid](qint32 started) { pid = started; });
        runner.start(FakeCloudflared::path(), token);
        QTRY_VERIFY(runner.metricsAddress());
        ReadinessProbe probe;
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(askOnce(probe, addressOf(runner)), (Answer { Readiness::NotReady, 0 }));

        Posix::sendSignal(pid, SIGUSR1);
        // As the script logs the registration last, /ready already says 200 once this state is
        // seen, and the next question needs no retry.
        QTRY_COMPARE(runner.state(), TunnelState::connected(1));
        QCOMPARE(askOnce(probe, addressOf(runner)), (Answer { Readiness::Ready, 1 }));
        // Exactly one request for each question, with no retry and no other path.
        QCOMPARE(
            FakeCloudflared::metricsRequests(pid), QStringList({ u"GET /ready HTTP/1.0"_s, u"GET /ready HTTP/1.0"_s }));
        QVERIFY(!probe.isAsking());
        // The script ends in "wait", so the child would not leave by itself. The runner is
        // destroyed only after the child is gone.
        runner.forceKill();
        QTRY_VERIFY(!runner.state().isRunning());
    }

    void aServerThatIsGoneOrSilentGivesNoAnswer()
    {
        // A port nothing listens on any more.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The system picked this port a moment ago. It has to be read before close(), after which
        // serverPort() gives 0.
        const CloudflaredOutput::MetricsAddress gone { u"127.0.0.1"_s, closed.serverPort() };
        closed.close();
        ReadinessProbe probe;
        QCOMPARE(askOnce(probe, gone), Answer());

        // Here the server is there but leaves the request open, so only the probe's own timeout
        // can end the question.
        FakeCloudflared::useScript(u"metrics\nready hang\nwait\n"_s);
        TunnelRunner runner(QUuid::createUuid());
        runner.start(FakeCloudflared::path(), token);
        QTRY_VERIFY(runner.metricsAddress());
        // Shortened only now; the refused connection above fails by itself and needs no short
        // limit.
        probe.setTimeoutMs(200);
        QCOMPARE(askOnce(probe, addressOf(runner)), Answer());
        QVERIFY(!probe.isAsking());
        runner.forceKill();
        QTRY_VERIFY(!runner.state().isRunning());
    }

    // The child may serve on either family's loopback; a server that answers
    // in pieces and one that resets the connection after its answer.
    void answersOverEitherFamily_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("inPieces");
        QTest::newRow("IPv4") << u"127.0.0.1"_s << false;
        QTest::newRow("IPv6") << u"::1"_s << false;
        QTest::newRow("IPv4, in pieces") << u"127.0.0.1"_s << true;
    }

    void answersOverEitherFamily()
    {
        QFETCH(QString, host);
        QFETCH(bool, inPieces);
        QTcpServer server;
        // A machine without IPv6 skips that row and does not fail it.
        if (!server.listen(QHostAddress(host)))
            QSKIP("no loopback of this family here");
        QByteArray asked;
        connect(&server, &QTcpServer::newConnection, this, [&server, &asked, inPieces] {
            QTcpSocket* client = server.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, client, [client, &asked, inPieces] {
                asked += client->readAll();
                // The request may come in several reads, so the server collects it until the blank
                // line that ends the headers.
                if (!asked.endsWith("\r\n\r\n"))
                    return;
                const QByteArray answer = "HTTP/1.1 503 Service Unavailable\r\n\r\n{\"readyConnections\":0}";
                if (inPieces) {
                    // The first ten bytes are "HTTP/1.1 5", a cut in the middle of the status. A
                    // probe that judged the first read would find no three digits there and report
                    // no answer.
                    client->write(answer.first(10));
                    client->flush();
                    // The client is also the timer's context, so the call is dropped if the socket
                    // is deleted first. The rest is captured by value because answer is gone by
                    // then.
                    QTimer::singleShot(50, client, [client, rest = answer.sliced(10)] {
                        client->write(rest);
                        client->disconnectFromHost();
                    });
                } else {
                    client->write(answer);
                    // disconnectFromHost() sends what is still in the buffer before it closes, so
                    // the answer is not cut off.
                    client->disconnectFromHost();
                }
            });
        });
        ReadinessProbe probe;
        QCOMPARE(askOnce(probe, { host, server.serverPort() }), (Answer { Readiness::NotReady, 0 }));
        QVERIFY(asked.startsWith("GET /ready HTTP/1.0\r\n"));
        QVERIFY(!probe.isAsking());
    }

    void aNewQuestionReplacesTheOpenOne()
    {
        // A server that takes the connection and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const CloudflaredOutput::MetricsAddress address { u"127.0.0.1"_s, silent.serverPort() };
        ReadinessProbe probe;
        QSignalSpy answered(&probe, &ReadinessProbe::answered);
        probe.ask(address);
        // Makes sure the first question is really connected before it is cancelled.
        QTRY_VERIFY(silent.hasPendingConnections());
        probe.cancel();
        QVERIFY(!probe.isAsking());

        QTcpServer ready;
        QVERIFY(ready.listen(QHostAddress::LocalHost));
        connect(&ready, &QTcpServer::newConnection, this, [&ready] {
            QTcpSocket* client = ready.nextPendingConnection();
            connect(client, &QTcpSocket::readyRead, client, [client] {
                client->readAll();
                client->write("HTTP/1.1 200 OK\r\n\r\n{\"readyConnections\":2}");
                client->disconnectFromHost();
            });
        });
        // Two questions in a row with no cancel() between them: the second has to drop the first
        // by itself.
        probe.ask(address);
        probe.ask({ u"127.0.0.1"_s, ready.serverPort() });
        // The spy has been listening since the first question, so a count of 1 also shows that
        // neither the cancelled nor the replaced one was answered.
        QTRY_COMPARE(answered.count(), 1);
        QCOMPARE(answered.constFirst().value(0).value<Answer>(), (Answer { Readiness::Ready, 2 }));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestReadinessProbe)
#include "TestReadinessProbe.moc"
