#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A request line is a word and a Base64 token: 4 KiB is far more than any
// activation token, and a peer that sends more is not one of ours.
constexpr qsizetype maxLineBytes = 4096;
// A connection that never completes its line is dropped after this long.
constexpr int requestTimeoutMs = 5000;
// Connecting to a local socket is answered at once by the kernel; this only
// bounds a listener that is alive but has stopped accepting.
constexpr int probeTimeoutMs = 1000;

const QByteArray acknowledgement = QByteArrayLiteral("ok");
const QByteArray refusal = QByteArrayLiteral("unknown");

bool isKnownRequest(const QString& request)
{
    return request == QLatin1String("reopen") || request == QLatin1String("stop-all")
        || request == QLatin1String("logs") || request == QLatin1String("quit");
}

// The other end of a connected local socket runs as this user. The socket's
// own permissions already say so where the runtime folder is private; in the
// shared temporary folder they are the only other guard.
bool peerIsSameUser(const QLocalSocket& socket)
{
    const qintptr descriptor = socket.socketDescriptor();
    if (descriptor < 0)
        return false;
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

// "<request> <Base64 of the UTF-8 token>\n": the request is one word from a
// fixed set, and Base64 has no space or line feed, so neither part can end the
// line or shift the separator.
QByteArray encodeRequest(const QString& request, const QString& activationToken)
{
    return request.toUtf8() + ' ' + activationToken.toUtf8().toBase64() + '\n';
}

struct Request
{
    QString name;
    QString activationToken;
};

std::optional<Request> decodeRequest(const QByteArray& line)
{
    const qsizetype space = line.indexOf(' ');
    const QByteArray name = space < 0 ? line : line.left(space);
    const QByteArray encodedToken = space < 0 ? QByteArray() : line.mid(space + 1);
    const QString request = QString::fromUtf8(name);
    if (!isKnownRequest(request))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(encodedToken, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString token = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return Request { request, token };
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty())
        return QDir(runtimeDir).filePath(QStringLiteral("pipewick.socket"));
    return QStringLiteral("/tmp/pipewick-%1.socket").arg(::getuid());
}

bool SingleInstance::listen()
{
    if (m_server && m_server->isListening())
        return true;

    // Ask before binding: with access options set, QLocalServer binds in a
    // private place and renames the socket over the path, which would quietly
    // take the name from a live instance. A live instance accepts the
    // connection; a socket left by a crashed one (or any other leftover file)
    // refuses it, and is removed.
    const QString path = socketPath();
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(probeTimeoutMs))
            return false;
        if (probe.error() == QLocalSocket::ConnectionRefusedError)
            QLocalServer::removeServer(path);
        else if (probe.error() != QLocalSocket::ServerNotFoundError)
            return false;
    }

    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(path))
        return false;
    m_server = server.release();
    m_server->setParent(this);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes may already be waiting: a quick client writes right after connecting.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket)
{
    if (socket->property("pipewickAnswered").toBool()) {
        socket->readAll();
        return;
    }
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= maxLineBytes)
            answer(socket, refusal);
        return;
    }
    QByteArray line = socket->readLine(maxLineBytes + 1);
    if (line.endsWith('\n'))
        line.chop(1);
    const auto request = decodeRequest(line);
    if (!request) {
        answer(socket, refusal);
        return;
    }
    // Acknowledge first: what the request sets off (a quit, say) may take a
    // while, and the other process is waiting only for the acknowledgement.
    answer(socket, acknowledgement);
    Q_EMIT requestReceived(request->name, request->activationToken);
}

void SingleInstance::answer(QLocalSocket* socket, const QByteArray& reply)
{
    socket->setProperty("pipewickAnswered", true);
    socket->write(reply + '\n');
    // Out now: the request may end this process before the loop turns again.
    socket->flush();
    socket->disconnectFromServer(); // after the reply has been written
}

bool SingleInstance::sendToRunning(const QString& request, const QString& activationToken, int timeoutMs)
{
    if (!isKnownRequest(request))
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(int(deadline.remainingTime())) || !peerIsSameUser(socket))
        return false;
    socket.write(encodeRequest(request, activationToken));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    while (!socket.canReadLine()) {
        if (socket.bytesAvailable() > maxLineBytes || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return socket.readLine(maxLineBytes).trimmed() == acknowledgement;
}
