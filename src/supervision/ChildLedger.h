#pragma once

#include <QList>
#include <QString>
#include <QTimer>
#include <optional>

class SettingsStore;

// The PIDs of the cloudflared children this run started, kept in the
// settings file ("childPIDs") the moment each starts and ends, so that the
// next launch after a crash can end what this one left behind. A start is
// written at once; ends are written together on the next turn of the event
// loop, since children often end together (Stop All) and every write of the
// settings file waits for the disk. A write that fails returns its reason; the
// ends written on a later turn can only log theirs.
class ChildLedger
{
public:
    explicit ChildLedger(SettingsStore& settings);
    // Writes the ends not yet written.
    ~ChildLedger();

    [[nodiscard]] std::optional<QString> remember(qint32 pid);
    void forget(qint32 pid);
    // Read strictly: an entry that is not all 32-bit integers reads as empty.
    // Ends not yet written are left out already.
    QList<qint32> pids() const;
    [[nodiscard]] std::optional<QString> writeForgotten();
    // At launch: asks every listed process that is still a cloudflared to end
    // (SIGTERM), then empties the ledger; 6 s later, sends SIGKILL to those
    // that are still there and still the same processes (same start time).
    // The reason when the emptied ledger could not be written.
    [[nodiscard]] std::optional<QString> terminateOrphanedProcesses();

    static constexpr int killDelayMs = 6000;

private:
    static void logFailure(const std::optional<QString>& failure);

    SettingsStore& m_settings;
    QList<qint32> m_forgotten;
    QTimer m_write;
};
