#pragma once

#include <QList>

class SettingsStore;

// The PIDs of the cloudflared children this run started, kept in the
// settings file ("childPIDs") the moment each starts and ends, so that the
// next launch after a crash can end what this one left behind.
class ChildLedger
{
public:
    explicit ChildLedger(SettingsStore& settings);

    void remember(qint32 pid);
    void forget(qint32 pid);
    // Read strictly: an entry that is not all 32-bit integers reads as empty.
    QList<qint32> pids() const;
    // At launch: asks every listed process that is still a cloudflared to end
    // (SIGTERM), then empties the ledger.
    void terminateOrphanedProcesses();

private:
    SettingsStore& m_settings;
};
