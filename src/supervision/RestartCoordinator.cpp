/*
 * Turns a child's unexpected end into a pending restart and carries it until the tunnel starts
 * again or the wait is dropped. An end first stores an unannounced entry; the Failed state that
 * follows announces it and logs the decision. From then on the scheduler drives it: a changed wait
 * is logged and signalled, a due one asks for the start. Timers and back-off live in the
 * scheduler, while the entry here points to the runner and must be gone before it is.
 */
#include "supervision/RestartCoordinator.h"

#include "supervision/TunnelRunner.h"

using namespace Qt::StringLiterals;

namespace {
const QString restartPrefix = u"\u21BB "_s;
} // namespace

RestartCoordinator::RestartCoordinator(QObject* parent)
    : QObject(parent)
{
    connect(&m_scheduler, &RestartScheduler::restartDue, this, &RestartCoordinator::onRestartDue);
    connect(&m_scheduler, &RestartScheduler::pendingRestartChanged, this, &RestartCoordinator::onWaitChanged);
}

RestartCoordinator::~RestartCoordinator() = default;

void RestartCoordinator::setMonitor(NetworkMonitor* monitor)
{
    m_scheduler.setMonitor(monitor);
}

void RestartCoordinator::setIntervals(const RestartPolicy::Intervals& intervals)
{
    m_scheduler.setIntervals(intervals);
}

void RestartCoordinator::setEnabled(bool enabled)
{
    m_enabled = enabled;
    if (!enabled)
        dropAll();
}

void RestartCoordinator::end()
{
    m_ended = true;
    dropAll();
}

void RestartCoordinator::onEndedUnexpectedly(TunnelRunner& runner, int status, bool endedBySignal)
{
    if (!m_enabled || m_ended || !RestartPolicy::restartsAfter(status, endedBySignal) || runner.refusedItsOptions())
        return;
    const QUuid id = runner.tunnelID();
    // A floor for the wait, not an addition: with the default intervals a first back-off of 2000
    // ms becomes 300000 ms after such a refusal, since the scheduler takes the larger.
    const int minimumMs = runner.kindFacts().refusedForNow ? m_scheduler.intervals().refusedMs : 0;
    m_pending.insert(id, Pending { &runner, m_scheduler.schedule(id, minimumMs) });
}

void RestartCoordinator::noteState(TunnelRunner& runner)
{
    const QUuid id = runner.tunnelID();
    const TunnelState& state = runner.state();
    // Told before the lookup, because the back-off needs the connection times of tunnels with no
    // pending restart too.
    m_scheduler.noteState(id, state);
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    if (state.kind() == TunnelState::Kind::Failed && !found->announced) {
        // After the failure's own line, in the same change.
        found->announced = true;
        runner.appendNote(decisionNote(found->restart));
        return;
    }
    // Started, stopped, or failed again before a child ran: the wait is over.
    m_scheduler.cancel(id);
    m_pending.erase(found);
}

std::optional<TunnelState::PendingRestart> RestartCoordinator::pendingRestart(const QUuid& id) const
{
    const auto found = m_pending.constFind(id);
    // Between the child's end and its Failed state the entry exists but stays hidden.
    if (found == m_pending.cend() || !found->announced)
        return std::nullopt;
    return found->restart;
}

void RestartCoordinator::forget(const QUuid& id)
{
    m_scheduler.forget(id);
    m_pending.remove(id);
}

void RestartCoordinator::onRestartDue(const QUuid& id, RestartScheduler::Reason reason)
{
    const auto found = m_pending.constFind(id);
    if (found == m_pending.cend() || m_ended)
        return;
    if (reason == RestartScheduler::Reason::NetworkBack)
        found->runner->appendNote(restartPrefix + tr("Network is back: restarting now"));
    // A receiver may bring about noteState(), which erases the entry, so the iterator is not used
    // past this point and the removal below goes by id.
    Q_EMIT restartDue(id);
    // A start that left the runner's state as it was (the same failure at
    // once) still ends the wait.
    if (m_pending.remove(id) > 0)
        Q_EMIT pendingRestartChanged(id);
}

void RestartCoordinator::onWaitChanged(const QUuid& id, const TunnelState::PendingRestart& restart)
{
    const auto found = m_pending.find(id);
    if (found == m_pending.end())
        return;
    found->restart = restart;
    found->runner->appendNote(decisionNote(restart));
    Q_EMIT pendingRestartChanged(id);
}

void RestartCoordinator::dropAll()
{
    m_scheduler.cancelAll();
    // The ids are copied and the hash emptied before any signal, so a receiver that asks
    // pendingRestart() already gets nothing.
    const QList<QUuid> dropped = m_pending.keys();
    m_pending.clear();
    for (const QUuid& id : dropped)
        Q_EMIT pendingRestartChanged(id);
}

QString RestartCoordinator::decisionNote(const TunnelState::PendingRestart& restart)
{
    const qint64 seconds = restart.secondsLeft();
    if (restart.waitsForNetwork)
        return restartPrefix + tr("No network: restarting when it is back (next try in %1 s)").arg(seconds);
    return restartPrefix + tr("Restarting in %1 s").arg(seconds);
}
