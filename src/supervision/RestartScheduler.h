#pragma once

#include "model/TunnelState.h"
#include "supervision/RestartPolicy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

class NetworkMonitor;
class QTimer;

// The tunnels waiting to be started again, each with its own back-off and one
// single-shot timer while it waits, and the network monitor's news. While
// there is no network, a waiting tunnel is held for it, with one try per
// offline interval in case the monitor is wrong. A network that comes back
// (and stays for a moment: a flapping link is one return, not many) starts
// every waiting tunnel with its back-off reset, spread a little so they do not
// reach the edge in the same millisecond. Any other change (a route, a VPN, a
// container network while the network stays up) leaves the waits as they are.
// Without a monitor the back-off alone decides.
class RestartScheduler : public QObject
{
    Q_OBJECT

public:
    enum class Reason { BackOff, NetworkBack };

    explicit RestartScheduler(NetworkMonitor* monitor = nullptr, QObject* parent = nullptr);
    ~RestartScheduler() override;

    // Not owned; nothing means the back-off alone.
    void setMonitor(NetworkMonitor* monitor);

    void setIntervals(const RestartPolicy::Intervals& intervals);
    const RestartPolicy::Intervals& intervals() const { return m_intervals; }

    // A child of this tunnel ended unexpectedly and will be restarted: starts
    // its wait, at least `minimumMs` whatever the network does, and says what
    // the tunnel shows meanwhile.
    TunnelState::PendingRestart schedule(const QUuid& id, int minimumMs = 0);
    bool isWaiting(const QUuid& id) const;
    // The tunnel left its wait (started, stopped): its timer goes.
    void cancel(const QUuid& id);
    void cancelAll();
    void forget(const QUuid& id);
    // Every state the tunnel goes through, for the stable-connection reset.
    void noteState(const QUuid& id, const TunnelState& state);

Q_SIGNALS:
    void restartDue(const QUuid& id, RestartScheduler::Reason reason);
    // A waiting tunnel's plan changed without a restart (the network went).
    void pendingRestartChanged(const QUuid& id, const TunnelState::PendingRestart& restart);

private:
    struct Entry
    {
        RestartPolicy policy;
        QTimer* timer = nullptr; // present while the tunnel waits
        qint64 waitingSinceMs = 0;
        qint64 notBeforeMs = 0; // on m_clock: no restart before it
        TunnelState::PendingRestart pending;
        Reason dueReason = Reason::BackOff;
    };

    bool networkIsAway() const;
    void onNetworkChanged(bool available);
    void holdForNetwork();
    void onNetworkSettled();
    QList<QUuid> waitingTunnels() const;
    void wait(const QUuid& id, Entry& entry, int delayMs, Reason reason = Reason::BackOff);
    void stopTimer(Entry& entry);

    QPointer<NetworkMonitor> m_monitor;
    // What the waits were last fitted to: only a return from "away" is news.
    bool m_networkAway = false;
    QTimer* m_networkSettle; // child of this object
    RestartPolicy::Intervals m_intervals;
    QElapsedTimer m_clock;
    QHash<QUuid, Entry> m_entries;
};
