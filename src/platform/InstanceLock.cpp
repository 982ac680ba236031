#include "platform/InstanceLock.h"

#include <QCoreApplication>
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
    // `message` names the file as %1 and the reason as %2; translated only
    // once errno is read.
    const auto fail = [&](const char* message) {
        const int reason = errno;
        if (error) {
            *error = QCoreApplication::translate("InstanceLock", message)
                         .arg(fileName, QString::fromLocal8Bit(std::strerror(reason)));
        }
        return Result::Unavailable;
    };
    if (!QDir().mkpath(folder)) {
        errno = EACCES;
        return fail(QT_TRANSLATE_NOOP("InstanceLock", "Could not make the folder of %1: %2"));
    }
    // Close-on-exec: a cloudflared child must never keep the lock alive after
    // Pipewick is gone.
    const int fd = ::open(QFile::encodeName(fileName).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(QT_TRANSLATE_NOOP("InstanceLock", "Could not open %1: %2"));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        ::close(fd);
        errno = reason;
        if (reason == EWOULDBLOCK)
            return Result::HeldElsewhere;
        return fail(QT_TRANSLATE_NOOP("InstanceLock", "Could not lock %1: %2"));
    }
    m_fd = fd;
    m_fileName = fileName;
    return Result::Acquired;
}
