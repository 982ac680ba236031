#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

// The few POSIX and /proc facts the supervision needs.
namespace Posix {

// A regular file (not a directory) that access(X_OK) accepts; "" fails.
bool isExecutableFile(const QString& path);

// kill(pid, 0) succeeds: the process exists and we may signal it.
bool processExists(qint32 pid);

// The absolute path of the process's executable, from /proc/<pid>/exe.
std::optional<QString> executablePath(qint32 pid);

// kill(pid, signal); errors are the caller's to ignore.
bool sendSignal(qint32 pid, int signal);

} // namespace Posix
