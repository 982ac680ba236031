#include "supervision/ChildLedger.h"

#include "platform/Posix.h"
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>
#include <csignal>
#include <utility>

ChildLedger::ChildLedger(SettingsStore& settings)
    : m_settings(settings)
{
    m_write.setSingleShot(true);
    m_write.setInterval(0);
    QObject::connect(&m_write, &QTimer::timeout, &m_write, [this] { logFailure(writeForgotten()); });
}

ChildLedger::~ChildLedger()
{
    // No later turn of the loop comes for them.
    logFailure(writeForgotten());
}

void ChildLedger::logFailure(const std::optional<QString>& failure)
{
    // Nobody waits for these writes: a PID left in the file costs the next
    // launch only a look at a process that is gone.
    if (failure)
        qWarning().noquote() << "Could not write the ended children to the settings:" << *failure;
}

std::optional<QString> ChildLedger::remember(qint32 pid)
{
    // At once: a child must be in the file before anything can end Pipewick.
    QList<qint32> ledger = pids();
    ledger.append(pid);
    // The ends not yet written go with this write; they wait for the next one
    // if it fails.
    if (std::optional<QString> failure = m_settings.setChildPIDs(ledger))
        return failure;
    m_forgotten.clear();
    m_write.stop();
    return std::nullopt;
}

void ChildLedger::forget(qint32 pid)
{
    // A PID that stays in the file until the next turn only costs a launch
    // after a crash in between a look at a process that is gone (the sweep
    // checks what it signals).
    if (!m_forgotten.contains(pid))
        m_forgotten.append(pid);
    if (!m_write.isActive())
        m_write.start();
}

std::optional<QString> ChildLedger::writeForgotten()
{
    m_write.stop();
    if (m_forgotten.isEmpty())
        return std::nullopt;
    // Kept for the next write when this one fails.
    if (std::optional<QString> failure = m_settings.setChildPIDs(pids()))
        return failure;
    m_forgotten.clear();
    return std::nullopt;
}

QList<qint32> ChildLedger::pids() const
{
    QList<qint32> ledger = m_settings.childPIDs();
    for (const qint32 pid : m_forgotten)
        ledger.removeAll(pid);
    return ledger;
}

std::optional<QString> ChildLedger::terminateOrphanedProcesses()
{
    // Only children of an earlier run are in the ledger at launch. A PID may
    // have been reused since, so a process is asked to end only when its
    // executable is a cloudflared.
    const QList<qint32> ledger = pids();
    QList<std::pair<qint32, quint64>> signalled;
    for (const qint32 pid : ledger) {
        if (pid < 1 || !Posix::processExists(pid))
            continue;
        const std::optional<QString> path = Posix::executablePath(pid);
        const std::optional<quint64> started = Posix::processStartTime(pid);
        if (path && path->endsWith(QLatin1String("/cloudflared")) && started && Posix::sendSignal(pid, SIGTERM))
            signalled.append({ pid, *started });
    }
    m_forgotten.clear();
    m_write.stop();
    std::optional<QString> failure = m_settings.removeChildPIDs();
    if (signalled.isEmpty() || !QCoreApplication::instance())
        return failure;
    // One that ignores SIGTERM is killed as a stopped tunnel's child is, but
    // only if it is still the same process: same PID, same start time.
    QTimer::singleShot(killDelayMs, Qt::PreciseTimer, QCoreApplication::instance(), [signalled] {
        for (const auto& [pid, started] : signalled) {
            if (Posix::processStartTime(pid) == started)
                Posix::sendSignal(pid, SIGKILL);
        }
    });
    return failure;
}
