#include "supervision/ReadinessProbe.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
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

namespace {

constexpr QByteArrayView question = "GET /ready HTTP/1.0\r\nHost: localhost\r\nUser-Agent: Pipewick\r\n\r\n";

// A non-blocking TCP socket connecting to the address; -1 when it cannot even
// begin (the kernel may also refuse at once: that shows once it is writable).
int connectTo(const CloudflaredOutput::MetricsAddress& address)
{
    const QByteArray host = address.host.toLatin1();
    sockaddr_storage storage = {};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, host.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        length = sizeof *v6;
    } else {
        return -1;
    }
    const int socket = ::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return -1;
    int result = 0;
    do {
        result = ::connect(socket, reinterpret_cast<const sockaddr*>(&storage), length);
    } while (result != 0 && errno == EINTR);
    if (result != 0 && errno != EINPROGRESS) {
        ::close(socket);
        return -1;
    }
    return socket;
}

} // namespace

void ReadinessProbe::ask(const CloudflaredOutput::MetricsAddress& address)
{
    closeSocket();
    m_response.clear();
    m_asking = true;
    const quint64 asked = ++m_question;
    m_timeout.start();
    m_socket = connectTo(address);
    if (m_socket < 0) {
        // On a later turn, so that even a refusal is answered after ask() has
        // returned; a question dropped before then is not answered at all.
        QTimer::singleShot(0, this, [this, asked] {
            if (m_question == asked)
                finish(Answer());
        });
        return;
    }
    // Writable once connected, or once the connection failed: never before
    // the next turn of the event loop.
    m_writable = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Write, this);
    connect(m_writable, &QSocketNotifier::activated, this, &ReadinessProbe::onConnected);
}

void ReadinessProbe::onConnected()
{
    m_writable->setEnabled(false);
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        finish(Answer());
        return;
    }
    // A fresh connection's buffer takes the few bytes of the question whole.
    const ssize_t sent = ::send(m_socket, question.data(), size_t(question.size()), MSG_NOSIGNAL);
    if (sent != ssize_t(question.size())) {
        finish(Answer());
        return;
    }
    m_readable = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &ReadinessProbe::onReadable);
}

void ReadinessProbe::onReadable()
{
    for (;;) {
        char buffer[4096];
        const qsizetype room = std::min<qsizetype>(sizeof buffer, maxAnswerBytes - m_response.size());
        const ssize_t count = ::read(m_socket, buffer, size_t(room));
        if (count > 0) {
            m_response.append(buffer, qsizetype(count));
            if (m_response.size() >= maxAnswerBytes) {
                finish(answerOf(m_response));
                return;
            }
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // HTTP/1.0: the server closes the connection after its answer, so the
        // end of the stream is the end of the answer, whatever the headers say.
        // A connection reset ends it too, with what came before.
        finish(count == 0 || !m_response.isEmpty() ? answerOf(m_response) : Answer());
        return;
    }
}

void ReadinessProbe::cancel()
{
    closeSocket();
    m_response.clear();
}

void ReadinessProbe::finish(const Answer& answer)
{
    if (!m_asking)
        return;
    closeSocket();
    m_response.clear();
    Q_EMIT answered(answer);
}

void ReadinessProbe::closeSocket()
{
    m_timeout.stop();
    m_asking = false;
    ++m_question;
    // We may be inside one of their signals: off now, gone later.
    for (QSocketNotifier** notifier : { &m_writable, &m_readable }) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            std::exchange(*notifier, nullptr)->deleteLater();
        }
    }
    if (m_socket >= 0)
        ::close(std::exchange(m_socket, -1));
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
