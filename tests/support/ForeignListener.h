#pragma once

#include <QString>
#include <sys/types.h>
#include <sys/un.h>

// The address of the Unix socket at `path`, as the bare socket calls take it.
sockaddr_un unixSocketAddress(const QString& path);

// Another user (nobody) listening on `path` until destroyed, as a squatter in
// a shared folder would. Only root can be another user: isListening() says
// whether it got there.
class ForeignListener
{
public:
    explicit ForeignListener(const QString& path);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool isListening() const { return m_listening; }

private:
    QString m_path;
    pid_t m_child = -1;
    bool m_listening = false;
};
