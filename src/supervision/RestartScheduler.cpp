#include "supervision/RestartScheduler.h"

#include "platform/NetworkMonitor.h"

#include <QRandomGenerator>
#include <QTimer>
#include <algorithm>

RestartScheduler::RestartScheduler(NetworkMonitor* monitor, QObject* parent)
    : QObject(parent)
    , m_networkSettle(new QTimer(this))
{
    m_clock.start();
    m_networkSettle->setSingleShot(true);
    connect(m_networkSettle, &QTimer::timeout, this, &RestartScheduler::onNetworkSettled);
    setMonitor(monitor);
}

void RestartScheduler::setMonitor(NetworkMonitor* monitor)
{
    if (m_monitor)
        m_monitor->disconnect(this);
    m_monitor = monitor;
    m_networkSettle->stop();
    m_networkAway = networkIsAway();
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

TunnelState::PendingRestart RestartScheduler::schedule(const QUuid& id, int minimumMs)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        found = m_entries.insert(id, Entry { RestartPolicy(m_intervals), nullptr, 0, 0, {} });
    Entry& entry = *found;
    const qint64 now = m_clock.elapsed();
    entry.policy.settle(now);
    entry.waitingSinceMs = now;
    entry.notBeforeMs = now + std::max(0, minimumMs);
    // Offline, the back-off is not spent: the network's return is what the
    // tunnel waits for, and it starts then with the first wait again.
    entry.pending.waitsForNetwork = networkIsAway();
    const int delayMs = entry.pending.waitsForNetwork ? m_intervals.offlineRetryMs : entry.policy.nextDelayMs();
    wait(id, entry, std::max(delayMs, minimumMs));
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
        found = m_entries.insert(id, Entry { RestartPolicy(m_intervals), nullptr, 0, 0, {} });
    }
    found->policy.noteConnected(connected, m_clock.elapsed());
}

bool RestartScheduler::networkIsAway() const
{
    return m_monitor && !m_monitor->isNetworkAvailable();
}

void RestartScheduler::onNetworkChanged(bool available)
{
    if (!available) {
        m_networkSettle->stop();
        if (!std::exchange(m_networkAway, true))
            holdForNetwork();
        return;
    }
    // Up while it was up: nothing a waiting tunnel has been waiting for.
    if (!m_networkAway || m_networkSettle->isActive())
        return;
    m_networkSettle->start(m_intervals.networkSettleMs);
}

QList<QUuid> RestartScheduler::waitingTunnels() const
{
    QList<QUuid> waiting;
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (it->timer)
            waiting.append(it.key());
    }
    return waiting;
}

void RestartScheduler::holdForNetwork()
{
    // Gone while tunnels wait: they are held for it from now on, tried again
    // no later than the offline interval after their end.
    const QList<QUuid> waiting = waitingTunnels();
    for (const QUuid& id : waiting) {
        auto found = m_entries.find(id);
        // An earlier receiver may have changed the set.
        if (found == m_entries.end() || !found->timer
            || (found->pending.waitsForNetwork && found->dueReason != Reason::NetworkBack))
            continue;
        Entry& entry = *found;
        entry.pending.waitsForNetwork = true;
        const qint64 heldUntil = entry.waitingSinceMs + m_intervals.offlineRetryMs - m_clock.elapsed();
        const qint64 remaining = std::max<qint64>(entry.pending.due.remainingTime(), heldUntil);
        wait(id, entry, int(std::max<qint64>(0, remaining)));
        Q_EMIT pendingRestartChanged(id, entry.pending);
    }
}

void RestartScheduler::onNetworkSettled()
{
    if (networkIsAway())
        return; // gone again; its next return starts the wait again
    m_networkAway = false;
    const QList<QUuid> waiting = waitingTunnels();
    for (const QUuid& id : waiting) {
        Entry& entry = m_entries[id];
        entry.policy.reset();
        // Still shown as waiting for the network: it is, for a few more
        // milliseconds.
        const int spreadMs = std::max(0, m_intervals.networkSpreadMs);
        const int spreadDelayMs = spreadMs > 0 ? int(QRandomGenerator::global()->bounded(spreadMs)) : 0;
        // A refusal's wait holds whatever the network does.
        const int delayMs = int(std::max<qint64>(spreadDelayMs, entry.notBeforeMs - m_clock.elapsed()));
        const TunnelState::PendingRestart shown = entry.pending;
        wait(id, entry, delayMs, Reason::NetworkBack);
        entry.pending = shown;
    }
}

void RestartScheduler::wait(const QUuid& id, Entry& entry, int delayMs, Reason reason)
{
    stopTimer(entry);
    entry.pending.due = QDeadlineTimer(delayMs);
    entry.dueReason = reason;
    // One single-shot timer per waiting tunnel; nothing ticks meanwhile.
    entry.timer = new QTimer(this);
    entry.timer->setSingleShot(true);
    // Precise: a coarse timer may fire up to 5 % early, before the wait the
    // tunnel shows has run out.
    entry.timer->setTimerType(Qt::PreciseTimer);
    connect(entry.timer, &QTimer::timeout, this, [this, id] {
        const auto found = m_entries.find(id);
        if (found == m_entries.end())
            return;
        stopTimer(*found);
        Q_EMIT restartDue(id, found->dueReason);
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
