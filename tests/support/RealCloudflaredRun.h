#pragma once

#include "supervision/TunnelRunner.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <fcntl.h>
#include <unistd.h>

// A made-up token in the valid form (account, tunnel and secret that exist nowhere).
inline const QString madeUpToken
    = QStringLiteral("eyJhIjoiMDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYiLCJ0IjoiNmYxYzJhMGUtNmM1My00YjhlLTlk"
                     "NmEtMGMzYTlmMWUyYjdkIiwicyI6IlB1SGk2aWNwcnZuNDVsU09OcDZJUmwyM3c3SFU5OXRoTXJQN3dNY0VRaUU9In0=");

// How many children the runner has launched, by its "Starting:" log lines.
inline qsizetype launches(const TunnelRunner* runner)
{
    return runner->log().lines().filter(QStringLiteral(u"\u25B6\uFE0E Starting: ")).size();
}

// Runs one of the peer's scripts (`network-up`, `quick-service`) and waits
// for it; true where it exits 0, with its standard output in *out. What it
// leaves running in the background gets none of this process's descriptors:
// CTest waits until every holder of the test's output pipe has closed it.
inline bool runPeerScript(
    const QString& peer, const QString& script, const QStringList& arguments, QString* out = nullptr)
{
    QProcess process;
    process.setChildProcessModifier([] {
        if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
            for (int fd = 3; fd < 1024; ++fd)
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    });
    process.start(peer + u'/' + script, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (out)
        *out = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return true;
}
