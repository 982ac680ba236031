#pragma once

#include "model/TunnelState.h"
#include "supervision/RestartPolicy.h"
#include "supervision/RestartScheduler.h"

#include <QHash>
#include <QObject>
#include <QUuid>
#include <optional>

class NetworkMonitor;
class TunnelRunner;

// Brings back tunnels whose child ended without being asked to: decides after
// each such end whether it is restarted, holds the tunnel's pending restart
// while the scheduler's wait runs and writes each decision in the tunnel's
// log. What a tunnel shows is its runner's state joined with the pending
// restart (TunnelManager::state), so the runner knows nothing of restarts.
class RestartCoordinator : public QObject
{
    Q_OBJECT

public:
    explicit RestartCoordinator(QObject* parent = nullptr);
    ~RestartCoordinator() override;

    // Not owned; nothing means the back-off alone.
    void setMonitor(NetworkMonitor* monitor);
    void setIntervals(const RestartPolicy::Intervals& intervals);
    // Off: pending restarts go and later ends stay failures.
    void setEnabled(bool enabled);
    // The quit: pending restarts go and none is decided from now on.
    void end();

    // The runner's child ended unexpectedly; its failure follows at once.
    void onEndedUnexpectedly(TunnelRunner& runner, int status, bool endedBySignal);
    // Every state the runner goes through. The failure that follows an end
    // carries the restart; any later state ends the wait.
    void noteState(TunnelRunner& runner);
    std::optional<TunnelState::PendingRestart> pendingRestart(const QUuid& id) const;
    // The tunnel is gone, and its runner goes before the next turn.
    void forget(const QUuid& id);

Q_SIGNALS:
    // Start this tunnel now.
    void restartDue(const QUuid& id);
    // The tunnel's pending restart changed or went while its runner's state
    // stayed as it was.
    void pendingRestartChanged(const QUuid& id);

private:
    struct Pending
    {
        TunnelRunner* runner; // whose log gets the decisions; forgotten before it goes
        TunnelState::PendingRestart restart;
        bool announced = false; // the failure carrying it has been seen
    };

    void onRestartDue(const QUuid& id, RestartScheduler::Reason reason);
    void onWaitChanged(const QUuid& id, const TunnelState::PendingRestart& restart);
    void dropAll();
    static QString decisionNote(const TunnelState::PendingRestart& restart);

    RestartScheduler m_scheduler;
    QHash<QUuid, Pending> m_pending;
    bool m_enabled = true;
    bool m_ended = false;
};
