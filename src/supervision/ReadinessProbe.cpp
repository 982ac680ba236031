#include "supervision/ReadinessProbe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <utility>

ReadinessProbe::ReadinessProbe(QObject* parent)
    : QObject(parent)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(defaultTimeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(Answer()); });
}

ReadinessProbe::~ReadinessProbe()
{
    closeSocket();
}

void ReadinessProbe::ask(const CloudflaredOutput::MetricsAddress& address)
{
    closeSocket();
    m_response.clear();
    auto* socket = new QTcpSocket(this);
    m_socket = socket;
    // HTTP/1.0: the server closes the connection after its answer, so the end
    // of the answer is the end of the stream, whatever the headers say.
    connect(socket, &QTcpSocket::connected, this,
        [socket] { socket->write("GET /ready HTTP/1.0\r\nHost: localhost\r\nUser-Agent: Pipewick\r\n\r\n"); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        m_response += socket->read(maxAnswerBytes - m_response.size());
        if (m_response.size() >= maxAnswerBytes)
            finish(answerOf(m_response));
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_response += socket->read(maxAnswerBytes - m_response.size());
        finish(answerOf(m_response));
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
        // The server closing after its answer is the normal end.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
        m_response += socket->read(maxAnswerBytes - m_response.size());
        finish(m_response.isEmpty() ? Answer() : answerOf(m_response));
    });
    m_timeout.start();
    // On a later turn, so that even a refusal the kernel gives at once is
    // answered after ask() has returned; a question dropped before then takes
    // its socket, and the call, with it.
    QTimer::singleShot(0, socket, [socket, address] { socket->connectToHost(address.host, address.port); });
}

void ReadinessProbe::cancel()
{
    closeSocket();
    m_response.clear();
}

void ReadinessProbe::finish(const Answer& answer)
{
    if (!m_socket)
        return;
    closeSocket();
    m_response.clear();
    Q_EMIT answered(answer);
}

void ReadinessProbe::closeSocket()
{
    m_timeout.stop();
    QTcpSocket* socket = std::exchange(m_socket, nullptr);
    if (!socket)
        return;
    socket->disconnect(this);
    socket->abort();
    // We may be inside one of its signals.
    socket->deleteLater();
}

ReadinessProbe::Answer ReadinessProbe::answerOf(QByteArrayView response)
{
    const qsizetype lineEnd = response.indexOf('\n');
    QByteArrayView statusLine = lineEnd < 0 ? response : response.first(lineEnd);
    const QList<QByteArray> fields = statusLine.trimmed().toByteArray().split(' ');
    if (fields.size() < 2 || !fields[0].startsWith("HTTP/1."))
        return Answer();
    bool parsed = false;
    const int status = fields[1].toInt(&parsed);
    if (!parsed || fields[1].size() != 3 || status < 100)
        return Answer();
    Answer answer;
    answer.readiness = status == 200 ? Readiness::Ready : Readiness::NotReady;
    const qsizetype bodyStart = response.indexOf("\r\n\r\n");
    if (bodyStart >= 0) {
        const QJsonDocument body = QJsonDocument::fromJson(response.sliced(bodyStart + 4).toByteArray());
        answer.readyConnections = qint64(body.object().value(QLatin1String("readyConnections")).toDouble());
        if (answer.readyConnections < 0)
            answer.readyConnections = 0;
    }
    return answer;
}
