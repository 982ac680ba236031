#pragma once

// Lines as cloudflared prints them, for the tests of what Pipewick reads from
// its output: one connection's life (registered, terminated, unregistered) and
// the error cloudflared logs when it loses the edge.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace CloudflaredLines {

using namespace Qt::StringLiterals;

inline const QString startLine
    = u"2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d"_s;

inline QString registered(const QString& index)
{
    return u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=%1 "
           "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 location=fra08 protocol=quic"_s
               .arg(index);
}

inline QString unregistered(const QString& index)
{
    return u"2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=%1 event=0 ip=198.41.192.107"_s.arg(
        index);
}

inline QString terminated(const QString& index)
{
    return u"2026-03-02T10:02:51Z WRN Connection terminated error=\"timeout: no recent network activity\" connIndex=%1"_s
        .arg(index);
}

inline QString serveError(const QString& index)
{
    return u"2026-03-02T10:02:51Z ERR Serve tunnel error error=\"timeout: no recent network activity\" connIndex=%1 "
           "event=0 ip=198.41.192.107"_s.arg(index);
}

// The lines as the child writes them: each ended by a newline, in UTF-8.
inline QByteArray joined(const QStringList& lines)
{
    return (lines.join(u'\n') + u'\n').toUtf8();
}

} // namespace CloudflaredLines
