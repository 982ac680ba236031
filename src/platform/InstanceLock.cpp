#include "platform/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

InstanceLock::~InstanceLock()
{
    // The file stays: removing it would let a launch that opened it a moment
    // ago lock an inode nobody else can find any more.
    if (m_fd >= 0)
        ::close(m_fd);
}

QString InstanceLock::fileNameIn(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("instance.lock"));
}

InstanceLock::Result InstanceLock::acquire(const QString& folder, QString* error)
{
    if (m_fd >= 0)
        return Result::Acquired;
    const QString fileName = fileNameIn(folder);
    const auto fail = [&](const QString& what) {
        if (error)
            *error = QStringLiteral("%1 %2: %3").arg(what, fileName, QString::fromLocal8Bit(std::strerror(errno)));
        return Result::Unavailable;
    };
    if (!QDir().mkpath(folder)) {
        errno = EACCES;
        return fail(QStringLiteral("Could not make the folder of"));
    }
    // Close-on-exec: a cloudflared child must never keep the lock alive after
    // Pipewick is gone.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(QStringLiteral("Could not open"));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        if (reason == EWOULDBLOCK)
            return Result::HeldElsewhere;
        return fail(QStringLiteral("Could not lock"));
    }
    m_fd = fd;
    m_fileName = fileName;
    return Result::Acquired;
}
