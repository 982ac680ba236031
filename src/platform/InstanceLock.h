#pragma once

#include <QString>

// One Pipewick per settings folder: an exclusive flock on a file in that
// folder, held from before the launch sweep until the process ends. The
// kernel drops it when the process dies however it dies, so it is never
// stale; the socket only carries requests, this is the guarantee.
class InstanceLock
{
public:
    enum class Result {
        Acquired,
        HeldElsewhere, // another live process holds it
        Unavailable, // the file cannot be made or locked (read-only folder, say)
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock on `folder`/instance.lock (making the folder when it is
    // missing) without waiting. `error` gets the reason of an Unavailable.
    Result acquire(const QString& folder, QString* error = nullptr);
    bool isHeld() const { return m_fd >= 0; }
    QString fileName() const { return m_fileName; }

    static QString fileNameIn(const QString& folder);

private:
    int m_fd = -1;
    QString m_fileName;
};
