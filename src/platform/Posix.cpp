#include "platform/Posix.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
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

std::optional<quint64> processStartTime(qint32 pid)
{
    if (pid < 1)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The name (field 2) may hold spaces and parentheses: count from its end.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // fields[0] is field 3 (the state), so field 22 is fields[19].
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields[19].toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

qint32 currentProcessId()
{
    return static_cast<qint32>(::getpid());
}

void endWithParent(qint32 parent)
{
    // Without the tie (an old kernel, a seccomp filter) the child still runs;
    // the ledger and the next launch's sweep remain for that case.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != static_cast<pid_t>(parent))
        ::_exit(127);
}

bool sendSignal(qint32 pid, int signal)
{
    if (pid < 1)
        return false;
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

} // namespace Posix
