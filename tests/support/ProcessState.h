#pragma once

#include <QFile>
#include <QString>

namespace ProcessState {

// The process exists and has not ended: not a zombie waiting to be reaped
// ('Z') nor dead ('X'), from /proc/<pid>/stat.
inline bool isAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')'); // the name may hold spaces and parentheses
    return close > 0 && text.size() > close + 2 && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

} // namespace ProcessState
