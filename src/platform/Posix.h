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

// When the process started, in clock ticks since boot (field 22 of
// /proc/<pid>/stat): with the PID, it names one process, not a reused PID.
std::optional<quint64> processStartTime(qint32 pid);

// The pid of this process, to hand to endWithParent() in a child.
qint32 currentProcessId();

// For a freshly forked child, before exec: the kernel sends it SIGTERM when
// the thread that forked it ends, and so when the whole parent ends (a crash,
// a kill, the display going away). A parent that died before the tie was made
// is caught by comparing getppid() with `parent`; the child then ends at once.
// Async-signal-safe.
void endWithParent(qint32 parent);

} // namespace Posix
