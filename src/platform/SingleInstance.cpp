#include "platform/SingleInstance.h"

#include "platform/LocalSocket.h"
#include "platform/SettingsStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A request line is a word and a Base64 token: 4 KiB is far more than any
// activation token, and a peer that sends more is not one of ours.
constexpr qsizetype maxLineBytes = 4096;
// A connection that never completes its line is dropped after this long.
constexpr int requestTimeoutMs = 5000;
// Connecting to a local socket is answered at once by the kernel; this only
// bounds a listener whose queue is full.
constexpr int connectTimeoutMs = 3000;
// Room in the kernel's queue for launches that connect while the running one
// is still starting or busy.
constexpr int listenBacklog = 64;

const QByteArray acknowledgement = QByteArrayLiteral("ok");
const QByteArray refusal = QByteArrayLiteral("unknown");

// An answer to a query: "ok" or "fail" and the Base64 of its payload. A
// status of many tunnels is long, but not this long.
constexpr qsizetype maxAnswerBytes = 16 * 1024 * 1024;
const QByteArray queryAnswered = QByteArrayLiteral("ok");
const QByteArray queryFailed = QByteArrayLiteral("fail");

// Requests that are done once acknowledged.
bool isCommand(const QString& request)
{
    return request == QLatin1String("reopen") || request == QLatin1String("stop-all")
        || request == QLatin1String("logs") || request == QLatin1String("quit");
}

// Queries that name a tunnel.
bool takesArgument(const QString& query)
{
    return query == QLatin1String("url") || query == QLatin1String("start") || query == QLatin1String("stop");
}

const char* deadlineName = "pipewickDeadline";

bool peerIsSameUser(int descriptor)
{
    if (descriptor < 0)
        return false;
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

// The other end of a connected local socket runs as this user. The folder of
// the socket is private already; this holds even where someone put a socket
// of theirs in it.
bool peerIsSameUser(const LocalConnection& socket)
{
    return peerIsSameUser(socket.descriptor());
}

// A folder only this user can add files to: a runtime folder that is not
// ours, or open to others, would let another user put a socket first.
bool isPrivateFolder(const QString& path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool socketAddress(const QByteArray& path, sockaddr_un* address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address->sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

enum class Occupant {
    None, // no file
    Ours, // a live listener of this user
    Leftover, // a file nobody listens on, or another user's socket
    Unknown, // a listener whose queue is full, or a name we cannot use
};

// Who holds the socket path, asked without Qt so that it works before the
// event loop exists and tells the cases apart exactly.
Occupant occupantOf(const QByteArray& path)
{
    sockaddr_un address;
    if (!socketAddress(path, &address))
        return Occupant::Unknown;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return Occupant::Unknown;
    const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int reason = errno;
    Occupant occupant = Occupant::Unknown;
    if (result == 0)
        occupant = peerIsSameUser(probe) ? Occupant::Ours : Occupant::Leftover;
    else if (reason == ENOENT)
        occupant = Occupant::None;
    else if (reason == ECONNREFUSED)
        occupant = Occupant::Leftover;
    else if (reason == EAGAIN) {
        // Its queue is full: alive, so only another user's socket is fair game.
        struct stat info = {};
        if (::lstat(path.constData(), &info) == 0 && info.st_uid != ::geteuid())
            occupant = Occupant::Leftover;
    }
    ::close(probe);
    return occupant;
}

// "<request> <Base64 of the UTF-8 token>[ <Base64 of the UTF-8 argument>]\n":
// the request is one word from a fixed set, and Base64 has no space or line
// feed, so no part can end the line or shift a separator.
QByteArray encodeRequest(const QString& request, const QString& activationToken, const QString& argument = QString())
{
    QByteArray line = request.toUtf8() + ' ' + activationToken.toUtf8().toBase64();
    if (takesArgument(request))
        line += ' ' + argument.toUtf8().toBase64();
    return line + '\n';
}

struct Request
{
    QString name;
    QString activationToken;
    QString argument;
};

std::optional<QString> decodeText(const QByteArray& encoded)
{
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(*decoded);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

std::optional<Request> decodeRequest(const QByteArray& line)
{
    const QList<QByteArray> parts = line.split(' ');
    const QString request = QString::fromUtf8(parts.first());
    const bool isQueryOfAName = takesArgument(request);
    if (!isCommand(request) && !SingleInstance::isQuery(request))
        return std::nullopt;
    // A name is what a query of a name is about: it may not be left out.
    if (parts.size() > (isQueryOfAName ? 3 : 2) || (isQueryOfAName && parts.size() < 3))
        return std::nullopt;
    const std::optional<QString> token = decodeText(parts.value(1));
    const std::optional<QString> argument = decodeText(parts.value(2));
    if (!token || !argument || (isQueryOfAName && argument->isEmpty()))
        return std::nullopt;
    return Request { request, *token, *argument };
}

struct Exchange
{
    SingleInstance::Delivery delivery = SingleInstance::Delivery::NotRunning;
    QByteArray line; // the answer, once delivered
};

// Sends one request line and reads the answer line back.
Exchange exchange(const QByteArray& requestLine, int answerTimeoutMs, qsizetype maxAnswer)
{
    using Delivery = SingleInstance::Delivery;
    const int socket = LocalSocket::connectTo(QFile::encodeName(SingleInstance::socketPath()), connectTimeoutMs);
    if (socket < 0) {
        // A listener whose queue is full is there, just not answering yet.
        const bool nobodyListens = errno == ENOENT || errno == ECONNREFUSED;
        return { nobodyListens ? Delivery::NotRunning : Delivery::Busy, {} };
    }
    const auto closeSocket = qScopeGuard([socket] { ::close(socket); });
    // Another user's socket is not a Pipewick of ours.
    if (!peerIsSameUser(socket))
        return { Delivery::NotRunning, {} };

    // From here on it is running: whatever happens, the answer is never
    // "not running".
    const QDeadlineTimer deadline(answerTimeoutMs);
    if (!LocalSocket::writeAll(socket, requestLine, deadline))
        return { Delivery::Busy, {} };
    // No answer in time, or it hung up: busy.
    const QByteArray received = LocalSocket::readLine(socket, maxAnswer, deadline);
    const qsizetype feed = received.indexOf('\n');
    if (feed < 0)
        return { received.size() > maxAnswer ? Delivery::Refused : Delivery::Busy, {} };
    if (feed > maxAnswer)
        return { Delivery::Refused, {} };
    const QByteArray line = received.first(feed + 1);
    return { Delivery::Acknowledged, line.chopped(1) };
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{ }

SingleInstance::~SingleInstance()
{
    const bool serving = m_boundDescriptor >= 0 || isListening();
    if (m_boundDescriptor >= 0)
        ::close(m_boundDescriptor);
    if (serving)
        removeSocketFile();
}

void SingleInstance::removeSocketFile()
{
    // Only the file we bound: another instance's may stand there by now.
    struct stat info = {};
    const QByteArray path = QFile::encodeName(m_socketPath);
    if (::stat(path.constData(), &info) == 0 && info.st_dev == m_socketDevice && info.st_ino == m_socketInode)
        ::unlink(path.constData());
}

QString SingleInstance::socketPath()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString folder = isPrivateFolder(runtimeDir) ? runtimeDir : SettingsStore::folder();
    return QDir(folder).filePath(QStringLiteral("pipewick.socket"));
}

bool SingleInstance::bindSocket()
{
    if (m_boundDescriptor >= 0 || m_server)
        return true;
    const QString path = socketPath();
    const QByteArray nativePath = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).path());
    switch (occupantOf(nativePath)) {
    case Occupant::None:
        break;
    case Occupant::Leftover:
        // A crashed instance's socket, a stray file, or a socket another user
        // put here: neither ours to talk to nor a reason to stay out.
        if (::unlink(nativePath.constData()) != 0 && errno != ENOENT)
            return false;
        break;
    case Occupant::Ours:
    case Occupant::Unknown:
        return false;
    }

    sockaddr_un address;
    if (!socketAddress(nativePath, &address))
        return false;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (descriptor < 0)
        return false;
    struct stat bound = {};
    // The mode is set last, once the socket listens: its change is the last
    // one in the folder, which a launch waiting for us to start wakes up for
    // (sendOnceListening). Until then only this user may write to the folder,
    // and a peer of another user is turned away when it connects.
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(descriptor, listenBacklog) != 0 || ::chmod(nativePath.constData(), S_IRUSR | S_IWUSR) != 0
        || ::stat(nativePath.constData(), &bound) != 0) {
        ::close(descriptor);
        return false;
    }
    m_boundDescriptor = descriptor;
    m_socketPath = path;
    m_socketDevice = bound.st_dev;
    m_socketInode = bound.st_ino;
    return true;
}

bool SingleInstance::listen()
{
    if (m_server)
        return true;
    if (!bindSocket())
        return false;
    m_server = new LocalListener(this);
    m_server->listen(std::exchange(m_boundDescriptor, -1));
    connect(m_server, &LocalListener::newConnection, this, &SingleInstance::acceptConnections);
    // An accept that fails (out of file descriptors, say) stops the listener;
    // its file goes with it, as when someone deletes it.
    connect(m_server, &LocalListener::closed, this, &SingleInstance::removeSocketFile);

    // Either way no later launch could reach us: the file's going is the sign
    // to listen again.
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &SingleInstance::checkSocketFile);
    }
    m_watcher->addPath(m_socketPath);
    // Connections that queued up before the loop ran.
    QTimer::singleShot(0, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::checkSocketFile()
{
    if (!m_server)
        return;
    struct stat info = {};
    const bool ours = isListening() && ::stat(QFile::encodeName(m_socketPath).constData(), &info) == 0
        && info.st_dev == m_socketDevice && info.st_ino == m_socketInode;
    if (ours) {
        if (!m_watcher->files().contains(m_socketPath))
            m_watcher->addPath(m_socketPath);
        return;
    }
    closeServer();
    if (!listen())
        qWarning("pipewick: could not listen again on %s: %s", qPrintable(m_socketPath), std::strerror(errno));
}

void SingleInstance::closeServer()
{
    if (!m_watcher->files().isEmpty())
        m_watcher->removePaths(m_watcher->files());
    delete m_server;
    m_server = nullptr;
}

void SingleInstance::acceptConnections()
{
    if (!m_server)
        return;
    while (LocalConnection* socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        admit(socket);
    }
}

void SingleInstance::admit(LocalConnection* socket)
{
    while (m_clients.size() >= maxClients) {
        LocalConnection* oldest = m_clients.takeFirst();
        oldest->abort();
        oldest->deleteLater();
    }
    m_clients.append(socket);
    connect(socket, &QObject::destroyed, this, [this, socket] {
        m_clients.removeOne(socket);
        for (auto it = m_waitingQueries.begin(); it != m_waitingQueries.end(); ++it) {
            if (it.value() == socket) {
                const quint64 ticket = it.key();
                m_waitingQueries.erase(it);
                Q_EMIT queryAbandoned(ticket);
                break;
            }
        }
    });
    socket->setParent(this);
    connect(socket, &LocalConnection::disconnected, socket, &QObject::deleteLater);
    connect(socket, &LocalConnection::readyRead, this, [this, socket] { readRequest(socket); });
    auto* deadline = new QTimer(socket);
    deadline->setObjectName(QLatin1String(deadlineName));
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
    deadline->start(requestTimeoutMs);
    // Bytes may already be waiting: a quick client writes right after connecting
    // (and may have hung up since).
    if (socket->bytesAvailable() > 0)
        readRequest(socket);
    if (!socket->isOpen())
        socket->deleteLater();
}

void SingleInstance::readRequest(LocalConnection* socket)
{
    if (socket->property("pipewickRequestRead").toBool()) {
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
    if (isQuery(request->name)) {
        awaitAnswer(socket, request->name, request->argument);
        return;
    }
    // Acknowledge first: what the request sets off (a quit, say) may take a
    // while, and the other process is waiting only for the acknowledgement.
    answer(socket, acknowledgement);
    Q_EMIT requestReceived(request->name, request->activationToken);
}

void SingleInstance::awaitAnswer(LocalConnection* socket, const QString& query, const QString& argument)
{
    socket->setProperty("pipewickRequestRead", true);
    // No longer among the connections that a flood pushes out: it has said
    // what it wants and only waits, for as long as its asker does.
    m_clients.removeOne(socket);
    while (m_waitingQueries.size() >= maxWaitingQueries) {
        const quint64 oldest = m_waitingQueries.firstKey();
        LocalConnection* given = m_waitingQueries.take(oldest);
        given->abort();
        given->deleteLater();
        Q_EMIT queryAbandoned(oldest);
    }
    if (auto* deadline = socket->findChild<QTimer*>(QLatin1String(deadlineName), Qt::FindDirectChildrenOnly))
        deadline->start(queryAnswerTimeoutMs);
    const quint64 ticket = ++m_lastTicket;
    m_waitingQueries.insert(ticket, socket);
    Q_EMIT queryReceived(ticket, query, argument);
}

void SingleInstance::answerQuery(quint64 ticket, bool succeeded, const QByteArray& payload)
{
    LocalConnection* socket = m_waitingQueries.take(ticket);
    if (!socket)
        return;
    answer(socket, (succeeded ? queryAnswered : queryFailed) + ' ' + payload.toBase64());
}

void SingleInstance::answer(LocalConnection* socket, const QByteArray& reply)
{
    socket->setProperty("pipewickRequestRead", true);
    // Out now: the request may end this process before the loop turns again.
    socket->writeAndClose(reply + '\n');
}

SingleInstance::Delivery SingleInstance::sendToRunning(
    const QString& request, const QString& activationToken, int answerTimeoutMs)
{
    if (!isCommand(request))
        return Delivery::Refused;
    const Exchange result = exchange(encodeRequest(request, activationToken), answerTimeoutMs, maxLineBytes);
    if (result.delivery != Delivery::Acknowledged)
        return result.delivery;
    return result.line.trimmed() == acknowledgement ? Delivery::Acknowledged : Delivery::Refused;
}

bool SingleInstance::isQuery(const QString& request)
{
    return request == QLatin1String("status") || takesArgument(request);
}

SingleInstance::Answer SingleInstance::ask(const QString& query, const QString& argument, int answerTimeoutMs)
{
    if (!isQuery(query) || (takesArgument(query) && argument.isEmpty()))
        return { Delivery::Refused, false, {} };
    const Exchange result = exchange(encodeRequest(query, QString(), argument), answerTimeoutMs, maxAnswerBytes);
    if (result.delivery != Delivery::Acknowledged)
        return { result.delivery, false, {} };
    const QList<QByteArray> parts = result.line.split(' ');
    const bool known = parts.size() == 2 && (parts.first() == queryAnswered || parts.first() == queryFailed);
    const auto payload = QByteArray::fromBase64Encoding(parts.value(1), QByteArray::AbortOnBase64DecodingErrors);
    if (!known || !payload)
        return { Delivery::Refused, false, {} };
    return { Delivery::Acknowledged, parts.first() == queryAnswered, *payload };
}

SingleInstance::Delivery SingleInstance::sendOnceListening(
    const QString& request, const QString& activationToken, int waitMs)
{
    // Watched before the first try, so that a socket bound right after it is
    // not missed.
    QFileSystemWatcher folder;
    folder.addPath(QFileInfo(socketPath()).path());
    QEventLoop loop;
    QObject::connect(&folder, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(waitMs);
    for (;;) {
        const Delivery delivery = sendToRunning(request, activationToken);
        if (delivery != Delivery::NotRunning || !deadline.isActive())
            return delivery;
        loop.exec();
    }
}
