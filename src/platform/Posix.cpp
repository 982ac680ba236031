#include "platform/Posix.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace Posix {

bool isExecutableFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return ::access(native.constData(), X_OK) == 0;
}

bool processExists(qint32 pid)
{
    // kill(0) and negative PIDs address process groups, never one process.
    if (pid < 1)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

std::optional<QString> executablePath(qint32 pid)
{
    if (pid < 1)
        return std::nullopt;
    const QByteArray link = "/proc/" + QByteArray::number(pid) + "/exe";
    QByteArray buffer(4096, '\0');
    const ssize_t length = ::readlink(link.constData(), buffer.data(), static_cast<size_t>(buffer.size()));
    // A full buffer may be a cut-off path, and a cut-off path is not the path.
    if (length < 1 || length >= buffer.size())
        return std::nullopt;
    buffer.truncate(length);
    // The path is bytes; invalid sequences become the replacement character,
    // which can never make a wrong name end in "/cloudflared".
    return QString::fromUtf8(buffer);
}

bool sendSignal(qint32 pid, int signal)
{
    if (pid < 1)
        return false;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

} // namespace Posix
