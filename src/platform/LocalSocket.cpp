/*
 * Moves bytes over local stream sockets in two styles. LocalListener and LocalConnection work from
 * the event loop: a notifier wakes them, they read or send until the kernel has no more to give or
 * take, and they report by signal. The LocalSocket functions serve a caller that waits: they
 * connect, write and read in place, polling against a deadline. Both retry calls cut short by a
 * signal and treat EAGAIN as "wait", not as failure.
 */
#include "platform/LocalSocket.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

// Size of one read, and also the amount of unread input at which readMore() stops to let the
// receiver take it.
constexpr qsizetype readBytes = 4096;

void setNonBlocking(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0)
        ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
}

// Waits for `events` on the descriptor until the deadline; false when it passed.
bool waitFor(int descriptor, short events, const QDeadlineTimer& deadline)
{
    // The time left is worked out anew on each turn, so signals that interrupt poll() do not
    // extend the wait. A negative remainder means a deadline that never expires; others are capped
    // at 1 << 30 ms (about 12 days) to fit poll()'s int. A hang-up or error on the descriptor also
    // counts as ready: the caller's next read or send then reports it.
    for (;;) {
        pollfd entry = { descriptor, events, 0 };
        const qint64 left = deadline.remainingTime();
        const int result = ::poll(&entry, 1, left < 0 ? -1 : int(std::min<qint64>(left, 1 << 30)));
        if (result > 0)
            return true;
        if (result == 0 || errno != EINTR)
            return false;
    }
}

} // namespace

// The first read happens in here, before anyone can connect to the signals. A creator therefore
// has to look at bytesAvailable() and isOpen() itself: a client that wrote and hung up at once may
// already have been read and closed.
LocalConnection::LocalConnection(int descriptor, QObject* parent)
    : QObject(parent)
    , m_descriptor(descriptor)
{
    setNonBlocking(m_descriptor);
    m_readable = new QSocketNotifier(qintptr(m_descriptor), QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &LocalConnection::readMore);
    m_writable = new QSocketNotifier(qintptr(m_descriptor), QSocketNotifier::Write, this);
    // A socket with room to send is nearly always writable, so this notifier would wake the loop
    // without end. writeMore() turns it on only when the kernel takes no more.
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &LocalConnection::writeMore);
    // Bytes may be waiting already: a quick client writes right after connecting.
    readMore();
}

LocalConnection::~LocalConnection()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

// With "ab\ncd" received and maxBytes 10, the feed is at 2, so "ab\n" is returned and "cd" stays.
// With maxBytes 2 the result is "ab" and "\ncd" stays. Without a line feed it returns what has
// come, up to maxBytes, so check canReadLine() first if only a whole line will do.
QByteArray LocalConnection::readLine(qsizetype maxBytes)
{
    const qsizetype feed = m_received.indexOf('\n');
    const qsizetype length = std::min(maxBytes, feed < 0 ? m_received.size() : feed + 1);
    QByteArray line = m_received.first(length);
    m_received.remove(0, length);
    return line;
}

QByteArray LocalConnection::readAll()
{
    return std::exchange(m_received, QByteArray());
}

void LocalConnection::readMore()
{
    if (m_descriptor < 0 || m_closing)
        return;
    bool received = false;
    for (;;) {
        char buffer[readBytes];
        const ssize_t count = ::read(m_descriptor, buffer, sizeof buffer);
        if (count > 0) {
            m_received.append(buffer, qsizetype(count));
            received = true;
            // Whoever reads takes what came before more is read.
            if (m_received.size() >= readBytes)
                break;
            // Goes round until EAGAIN. Leaving early is fine too: the notifier fires again while
            // bytes remain in the kernel.
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // The end, or an error: nothing more will come.
        if (received)
            Q_EMIT readyRead();
        // A slot on readyRead() may have ended the connection or begun a reply. A reply in
        // progress must not be cut off just because the peer has finished sending.
        if (m_descriptor >= 0 && !m_closing)
            abort();
        return;
    }
    if (received)
        Q_EMIT readyRead();
}

void LocalConnection::writeAndClose(const QByteArray& bytes)
{
    if (m_descriptor < 0 || m_closing)
        return;
    // From here on input is ignored and a second reply is dropped. If the kernel takes everything
    // at once, disconnected() is emitted before this call returns.
    m_closing = true;
    m_readable->setEnabled(false);
    m_unsent = bytes;
    writeMore();
}

void LocalConnection::writeMore()
{
    while (!m_unsent.isEmpty()) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error here; otherwise SIGPIPE could end
        // the process.
        const ssize_t count = ::send(m_descriptor, m_unsent.constData(), size_t(m_unsent.size()), MSG_NOSIGNAL);
        if (count > 0) {
            m_unsent.remove(0, qsizetype(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_writable->setEnabled(true);
            return;
        }
        break; // the peer has gone: nothing to send to
    }
    closeNow();
}

void LocalConnection::abort()
{
    if (m_descriptor < 0)
        return;
    m_unsent.clear();
    closeNow();
}

void LocalConnection::closeNow()
{
    // The notifiers stop before the descriptor closes, as its number may be reused at once. The
    // member is -1 before the signal goes out, so slots see a closed connection and a further
    // abort() does nothing.
    m_readable->setEnabled(false);
    m_writable->setEnabled(false);
    ::close(std::exchange(m_descriptor, -1));
    Q_EMIT disconnected();
}

LocalListener::LocalListener(QObject* parent)
    : QObject(parent)
{ }

LocalListener::~LocalListener()
{
    close();
}

void LocalListener::listen(int descriptor)
{
    close();
    m_descriptor = descriptor;
    setNonBlocking(m_descriptor);
    m_notifier = new QSocketNotifier(qintptr(m_descriptor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalListener::newConnection);
}

void LocalListener::close()
{
    delete std::exchange(m_notifier, nullptr);
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
}

LocalConnection* LocalListener::nextPendingConnection()
{
    while (m_descriptor >= 0) {
        const int accepted = ::accept4(m_descriptor, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted >= 0)
            return new LocalConnection(accepted);
        // The client gave up while queued, or a signal came: try the next one.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return nullptr;
        // Out of descriptors or memory: the queue would wake us again and
        // again with nothing to be done.
        close();
        // A slot may call listen() again, in which case the loop goes on with the new descriptor;
        // otherwise it ends.
        Q_EMIT closed();
    }
    return nullptr;
}

namespace LocalSocket {

int connectTo(const QByteArray& path, int timeoutMs)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // One byte is kept for the terminating zero, which the cleared struct supplies: with Linux's
    // 108-byte sun_path the longest path is 107 bytes.
    if (size_t(path.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    // A blocking connect waits while the listener's queue is full, as long as
    // the send time-out lets it.
    timeval limit = {};
    // 1500 ms becomes 1 s and 500000 µs. A zero limit means no time-out to the kernel.
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int result = 0;
    do {
        result = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // close() may overwrite errno, which the caller reads for the reason.
        const int reason = errno;
        ::close(descriptor);
        errno = reason;
        return -1;
    }
    // Only connect() was meant to block. From now on a full or empty socket gives EAGAIN, which
    // lets writeAll() and readLine() wait in poll() under their own deadline.
    setNonBlocking(descriptor);
    return descriptor;
}

// The deadline counts only when the socket is full; a peer that keeps up is not interrupted. On
// false, part of the bytes may already have been sent.
bool writeAll(int descriptor, const QByteArray& bytes, const QDeadlineTimer& deadline)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count
            = ::send(descriptor, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL);
        if (count > 0) {
            written += qsizetype(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(descriptor, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

QByteArray readLine(int descriptor, qsizetype maxBytes, const QDeadlineTimer& deadline)
{
    QByteArray received;
    // Bytes after the line feed are returned too, and the size can pass maxBytes by up to one
    // read: with a limit of 100, at most 4196 bytes. A result longer than maxBytes tells the
    // caller that the limit was passed; one without a line feed is incomplete.
    while (!received.contains('\n') && received.size() <= maxBytes) {
        char buffer[readBytes];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            received.append(buffer, qsizetype(count));
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(descriptor, POLLIN, deadline))
            continue;
        break; // the end, an error, or the deadline
    }
    return received;
}

} // namespace LocalSocket
