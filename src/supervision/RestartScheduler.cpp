#include "supervision/RestartScheduler.h"

#include "platform/NetworkMonitor.h"

#include <QTimer>
#include <algorithm>

RestartScheduler::RestartScheduler(NetworkMonitor* monitor, QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    setMonitor(monitor);
}

void RestartScheduler::setMonitor(NetworkMonitor* monitor)
{
    if (m_monitor)
        m_monitor->disconnect(this);
    m_monitor = monitor;
    if (m_monitor)
        connect(m_monitor, &NetworkMonitor::networkChanged, this, &RestartScheduler::onNetworkChanged);
}

RestartScheduler::~RestartScheduler() = default;

void RestartScheduler::setIntervals(const RestartPolicy::Intervals& intervals)
{
    m_intervals = intervals;
    for (Entry& entry : m_entries)
        entry.policy.setIntervals(intervals);
}

TunnelState::PendingRestart RestartScheduler::schedule(const QUuid& id)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        found = m_entries.insert(id, Entry { RestartPolicy(m_intervals), nullptr, 0, {} });
    Entry& entry = *found;
    const qint64 now = m_clock.elapsed();
    entry.policy.settle(now);
    entry.waitingSinceMs = now;
    // Offline, the back-off is not spent: the network's return is what the
    // tunnel waits for, and it starts then with the first wait again.
    entry.pending.waitsForNetwork = networkIsAway();
    wait(id, entry, entry.pending.waitsForNetwork ? m_intervals.offlineRetryMs : entry.policy.nextDelayMs());
    return entry.pending;
}

bool RestartScheduler::isWaiting(const QUuid& id) const
{
    const auto found = m_entries.constFind(id);
    return found != m_entries.cend() && found->timer;
}

void RestartScheduler::cancel(const QUuid& id)
{
    const auto found = m_entries.find(id);
    if (found != m_entries.end())
        stopTimer(*found);
}

void RestartScheduler::cancelAll()
{
    for (Entry& entry : m_entries)
        stopTimer(entry);
}

void RestartScheduler::forget(const QUuid& id)
{
    cancel(id);
    m_entries.remove(id);
}

void RestartScheduler::noteState(const QUuid& id, const TunnelState& state)
{
    const bool connected = state.kind() == TunnelState::Kind::Connected;
    auto found = m_entries.find(id);
    if (found == m_entries.end()) {
        if (!connected)
            return;
        found = m_entries.insert(id, Entry { RestartPolicy(m_intervals), nullptr, 0, {} });
    }
    found->policy.noteConnected(connected, m_clock.elapsed());
}

bool RestartScheduler::networkIsAway() const
{
    return m_monitor && !m_monitor->isNetworkAvailable();
}

void RestartScheduler::onNetworkChanged(bool available)
{
    QList<QUuid> waiting;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->timer)
            waiting.append(it.key());
    }
    if (available) {
        for (const QUuid& id : std::as_const(waiting)) {
            auto found = m_entries.find(id);
            // An earlier restart's receiver may have changed the set.
            if (found == m_entries.end() || !found->timer)
                continue;
            stopTimer(*found);
            found->policy.reset();
            Q_EMIT restartDue(id, Reason::NetworkBack);
        }
        return;
    }
    // Gone while tunnels wait: they are held for it from now on, tried again
    // no later than the offline interval after their end.
    for (const QUuid& id : std::as_const(waiting)) {
        auto found = m_entries.find(id);
        if (found == m_entries.end() || !found->timer || found->pending.waitsForNetwork)
            continue;
        Entry& entry = *found;
        entry.pending.waitsForNetwork = true;
        const qint64 heldUntil = entry.waitingSinceMs + m_intervals.offlineRetryMs - m_clock.elapsed();
        const qint64 remaining = std::max<qint64>(entry.pending.due.remainingTime(), heldUntil);
        wait(id, entry, int(std::max<qint64>(0, remaining)));
        Q_EMIT pendingRestartChanged(id, entry.pending);
    }
}

void RestartScheduler::wait(const QUuid& id, Entry& entry, int delayMs)
{
    stopTimer(entry);
    entry.pending.due = QDeadlineTimer(delayMs);
    // One single-shot timer per waiting tunnel; nothing ticks meanwhile.
    entry.timer = new QTimer(this);
    entry.timer->setSingleShot(true);
    connect(entry.timer, &QTimer::timeout, this, [this, id] {
        const auto found = m_entries.find(id);
        if (found == m_entries.end())
            return;
        stopTimer(*found);
        Q_EMIT restartDue(id, Reason::BackOff);
    });
    entry.timer->start(delayMs);
}

void RestartScheduler::stopTimer(Entry& entry)
{
    if (!entry.timer)
        return;
    entry.timer->stop();
    // It may be the one whose timeout is running now.
    entry.timer->deleteLater();
    entry.timer = nullptr;
}
