#include "supervision/ChildLedger.h"

#include "platform/Posix.h"
#include "platform/SettingsStore.h"

#include <csignal>

ChildLedger::ChildLedger(SettingsStore& settings)
    : m_settings(settings)
{ }

void ChildLedger::remember(qint32 pid)
{
    QList<qint32> ledger = pids();
    ledger.append(pid);
    m_settings.setChildPIDs(ledger);
}

void ChildLedger::forget(qint32 pid)
{
    QList<qint32> ledger = pids();
    ledger.removeAll(pid);
    m_settings.setChildPIDs(ledger);
}

QList<qint32> ChildLedger::pids() const
{
    return m_settings.childPIDs();
}

void ChildLedger::terminateOrphanedProcesses()
{
    // Only children of an earlier run are in the ledger at launch. A PID may
    // have been reused since, so a process is asked to end only when its
    // executable is a cloudflared; nobody waits for it and nobody kills it.
    const QList<qint32> ledger = pids();
    for (const qint32 pid : ledger) {
        if (pid < 1 || !Posix::processExists(pid))
            continue;
        const std::optional<QString> path = Posix::executablePath(pid);
        if (path && path->endsWith(QLatin1String("/cloudflared")))
            Posix::sendSignal(pid, SIGTERM);
    }
    m_settings.removeChildPIDs();
}
