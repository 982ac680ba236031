/*
 * Forks a child that becomes uid and gid 65534, listens on the socket and reports success as one
 * byte through a pipe. The constructor blocks until that byte or end of file, so the result is
 * settled when it returns.
 */
#include "ForeignListener.h"

#include <QFile>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

sockaddr_un unixSocketAddress(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Longer paths are cut; the zeroed last byte keeps the string terminated.
    std::memcpy(address.sun_path, native.constData(), std::min(size_t(native.size()), sizeof address.sun_path - 1));
    return address;
}

ForeignListener::ForeignListener(const QString& path)
    : m_path(path)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return;
    m_child = ::fork();
    if (m_child == 0) {
        ::close(ready[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = unixSocketAddress(path);
        ::unlink(address.sun_path);
        // The peer credentials a connection sees are those of listen().
        const bool listening = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::chown(address.sun_path, 65534, 65534) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
            && ::listen(fd, 8) == 0;
        // Taking on the other ids comes after bind and chown, which need the original rights, and
        // setgid precedes setuid for the same reason.
        const char status = listening ? 'y' : 'n';
        (void)!::write(ready[1], &status, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char status = 'n';
    m_listening = m_child > 0 && ::read(ready[0], &status, 1) == 1 && status == 'y';
    ::close(ready[0]);
}

ForeignListener::~ForeignListener()
{
    // With -1, kill() would signal every process it may.
    if (m_child > 0) {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
    QFile::remove(m_path);
}
