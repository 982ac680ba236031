/*
 * Decides whether each running tunnel really works by combining cloudflared's /ready answers with
 * the state read from its log, and has stuck ones restarted where restarts are enabled. State
 * changes, network changes, wake-ups and a per-tunnel timer lead to ask(); its answer, or the lack
 * of a metrics address, leads to evaluate(), which asks for a restart, ends the child, or sets or
 * stops the timer for the next question. The entries in m_watched are shared by all of this and
 * can vanish during a call out, so callbacks carry the tunnel's id and look the entry up again.
 */
#include "supervision/ReadinessWatch.h"

#include "platform/NetworkMonitor.h"
#include "platform/SleepWatcher.h"
#include "supervision/TunnelRunner.h"

using namespace Qt::StringLiterals;

namespace {
const QString restartPrefix = u"\u21BB "_s;
const QString notePrefix = u"\u2139\uFE0E "_s;
} // namespace

ReadinessWatch::ReadinessWatch(QObject* parent)
    : QObject(parent)
{
    m_clock.start();
    m_resumeGrace.setSingleShot(true);
    m_resumeGrace.setInterval(m_intervals.resumeGraceMs);
    connect(&m_resumeGrace, &QTimer::timeout, this, &ReadinessWatch::onResumeGraceOver);
}

ReadinessWatch::~ReadinessWatch()
{
    for (auto& [id, watched] : m_watched)
        discard(watched);
}

void ReadinessWatch::setMonitor(NetworkMonitor* monitor)
{
    // A null monitor is allowed: networkIsUp() then counts the network as up.
    if (m_monitor)
        m_monitor->disconnect(this);
    m_monitor = monitor;
    if (m_monitor)
        connect(m_monitor, &NetworkMonitor::networkChanged, this, &ReadinessWatch::onNetworkChanged);
}

void ReadinessWatch::setSleepWatcher(SleepWatcher* watcher)
{
    if (m_sleepWatcher)
        m_sleepWatcher->disconnect(this);
    m_sleepWatcher = watcher;
    if (m_sleepWatcher)
        connect(m_sleepWatcher, &SleepWatcher::resumed, this, &ReadinessWatch::noteResumed);
}

void ReadinessWatch::setIntervals(const Intervals& intervals)
{
    // The stall and disagreement limits are read from here at each evaluation; only the timers
    // need the new values passed on.
    m_intervals = intervals;
    m_resumeGrace.setInterval(intervals.resumeGraceMs);
    for (auto& [id, watched] : m_watched) {
        watched.probe->setTimeoutMs(intervals.answerTimeoutMs);
        watched.nextQuestion->setInterval(intervals.askMs);
    }
}

void ReadinessWatch::end()
{
    // Set first and checked where events come in, so that no late state, wake-up or network change
    // starts a watch again.
    m_ended = true;
    m_resumeGrace.stop();
    for (auto& [id, watched] : m_watched)
        discard(watched);
    m_watched.clear();
}

void ReadinessWatch::noteState(TunnelRunner& runner)
{
    const QUuid id = runner.tunnelID();
    const TunnelState& state = runner.state();
    if (m_ended || !state.isRunning() || state.kind() == TunnelState::Kind::Stopping) {
        forget(id);
        return;
    }
    // A new child, a registration or a loss: whatever /ready said before is old.
    Watched& watched = watch(runner);
    watched.answer.reset();
    // Cancelled first, as ask() leaves an open question alone and the old child's answer would
    // then be taken for the new one's.
    watched.probe->cancel();
    ask(id);
}

void ReadinessWatch::forget(const QUuid& id)
{
    const auto found = m_watched.find(id);
    if (found == m_watched.end())
        return;
    discard(found->second);
    m_watched.erase(found);
}

// Leaves both pointers null, so the caller has to drop the entry afterwards.
void ReadinessWatch::discard(Watched& watched)
{
    // We may be inside a signal of either: they go on a later turn.
    watched.probe->cancel();
    watched.probe->disconnect(this);
    watched.probe.release()->deleteLater();
    watched.nextQuestion->stop();
    watched.nextQuestion->disconnect(this);
    watched.nextQuestion.release()->deleteLater();
}

void ReadinessWatch::noteResumed()
{
    if (m_ended)
        return;
    // At once, for what the wake-up already changed, and once more when the
    // children have had their time to reconnect.
    askAll();
    if (!m_watched.empty())
        m_resumeGrace.start();
}

bool ReadinessWatch::isReady(const QUuid& id) const
{
    const auto found = m_watched.find(id);
    return found != m_watched.end() && ready(found->second);
}

// False also for a settled tunnel, which stays in the map with no question open or due.
bool ReadinessWatch::isWatching(const QUuid& id) const
{
    const auto found = m_watched.find(id);
    return found != m_watched.end() && (found->second.probe->isAsking() || found->second.nextQuestion->isActive());
}

ReadinessWatch::Watched& ReadinessWatch::watch(TunnelRunner& runner)
{
    const QUuid id = runner.tunnelID();
    const auto found = m_watched.find(id);
    if (found != m_watched.end())
        return found->second;
    Watched made { &runner, std::make_unique<ReadinessProbe>(), std::make_unique<QTimer>(), {}, {}, {}, false, false };
    made.probe->setTimeoutMs(m_intervals.answerTimeoutMs);
    connect(made.probe.get(), &ReadinessProbe::answered, this,
        [this, id](const ReadinessProbe::Answer& answer) { onAnswered(id, answer); });
    made.nextQuestion->setSingleShot(true);
    made.nextQuestion->setInterval(m_intervals.askMs);
    connect(made.nextQuestion.get(), &QTimer::timeout, this, [this, id] { ask(id); });
    // The connections hang on the heap objects, so moving their owners into the map leaves them
    // intact.
    return m_watched.emplace(id, std::move(made)).first->second;
}

void ReadinessWatch::ask(const QUuid& id)
{
    const auto found = m_watched.find(id);
    if (found == m_watched.end())
        return;
    Watched& watched = found->second;
    // Without an address evaluate() goes by the log, and while that shows no connection its timer
    // brings us back here to look for an address again.
    const auto& address = watched.runner->metricsAddress();
    if (!address) {
        // Not said yet (or never): the log is all there is.
        evaluate(id);
        return;
    }
    if (!watched.probe->isAsking())
        watched.probe->ask(*address);
}

void ReadinessWatch::askAll()
{
    // Copied first: ask() can evaluate at once, and a restart it sets off may change m_watched
    // under the loop.
    QList<QUuid> ids;
    for (const auto& [id, watched] : m_watched)
        ids.append(id);
    for (const QUuid& id : std::as_const(ids))
        ask(id);
}

void ReadinessWatch::onAnswered(const QUuid& id, const ReadinessProbe::Answer& answer)
{
    const auto found = m_watched.find(id);
    if (found == m_watched.end())
        return;
    // NoAnswer is stored as well and counts as not ready, even while the log shows a connection.
    found->second.answer = answer;
    evaluate(id);
}

bool ReadinessWatch::judgedByReady(const Watched& watched)
{
    return watched.runner->metricsAddress() && watched.answer;
}

bool ReadinessWatch::ready(const Watched& watched)
{
    if (judgedByReady(watched))
        return watched.answer->readiness == ReadinessProbe::Readiness::Ready;
    return watched.runner->state().kind() == TunnelState::Kind::Connected;
}

void ReadinessWatch::evaluate(const QUuid& id)
{
    const auto found = m_watched.find(id);
    if (found == m_watched.end())
        return;
    Watched& watched = found->second;
    TunnelRunner& runner = *watched.runner;
    const qint64 now = m_clock.elapsed();
    const bool isReady = ready(watched);
    // Runs before the choice of timer below: while it sees a disagreement, even a ready tunnel is
    // asked again, so that its length can be measured.
    noteDisagreement(watched, now);

    // The exchange stands first so the check is used up whatever the other conditions say;
    // otherwise a tunnel that is ready now could be restarted for this wake-up at some later dip.
    if (std::exchange(watched.resumeCheckDue, false) && !isReady && networkIsUp() && m_restartsEnabled) {
        runner.appendNote(restartPrefix
            + tr("Not ready %1 after the computer woke up: restarting").arg(durationText(m_intervals.resumeGraceMs)));
        // Nothing may touch watched after this, as a handler can remove the entry.
        Q_EMIT restartWanted(id);
        return;
    }
    // Time without a network doesn't count, so the stall is measured afresh once it is back.
    if (isReady || !networkIsUp()) {
        watched.notReadySinceMs.reset();
    } else if (!watched.notReadySinceMs) {
        // The first failure only starts the count: seen at 10000 ms with a stallMs of 60000, the
        // child is ended by the first evaluation at 70000 or later.
        watched.notReadySinceMs = now;
    } else if (now - *watched.notReadySinceMs >= m_intervals.stallMs && m_restartsEnabled) {
        const QString reason = tr("Not ready for %1 with the network up").arg(durationText(m_intervals.stallMs));
        runner.appendNote(restartPrefix + tr("%1: ending cloudflared to start it again").arg(reason));
        // Its failure comes next, and a new child is watched afresh.
        watched.nextQuestion->stop();
        watched.notReadySinceMs.reset();
        runner.endUnresponsiveChild(reason);
        return;
    }
    // Settled: nothing more is asked until the next event.
    if (isReady && !watched.disagreeingSinceMs)
        watched.nextQuestion->stop();
    else if (!watched.nextQuestion->isActive())
        watched.nextQuestion->start();
}

void ReadinessWatch::noteDisagreement(Watched& watched, qint64 now)
{
    const bool logConnected = watched.runner->state().kind() == TunnelState::Kind::Connected;
    if (!judgedByReady(watched) || ready(watched) == logConnected) {
        watched.disagreeingSinceMs.reset();
        watched.disagreementLogged = false;
        return;
    }
    if (!watched.disagreeingSinceMs) {
        watched.disagreeingSinceMs = now;
        return;
    }
    if (watched.disagreementLogged || now - *watched.disagreeingSinceMs < m_intervals.disagreementMs)
        return;
    watched.disagreementLogged = true;
    const QString since = durationText(m_intervals.disagreementMs);
    watched.runner->appendNote(notePrefix
        + (logConnected ? tr("cloudflared's /ready has said not ready for %1 while its log shows a connection; the log "
                             "decides the state")
                              .arg(since)
                        : tr("cloudflared's /ready has said ready for %1 while its log shows no connection; the log "
                             "decides the state")
                              .arg(since)));
}

void ReadinessWatch::onNetworkChanged(bool available)
{
    if (m_ended)
        return;
    if (!available) {
        // Cleared here too, since the answer may arrive after the network is back and evaluate()
        // would then never see the outage.
        for (auto& [id, watched] : m_watched)
            watched.notReadySinceMs.reset();
    }
    askAll();
}

void ReadinessWatch::onResumeGraceOver()
{
    for (auto& [id, watched] : m_watched)
        watched.resumeCheckDue = true;
    // Each one a fresh answer: the last may be from before the wake-up.
    QList<QUuid> ids;
    for (auto& [id, watched] : m_watched) {
        watched.answer.reset();
        ids.append(id);
    }
    for (const QUuid& id : std::as_const(ids))
        ask(id);
}

bool ReadinessWatch::networkIsUp() const
{
    return !m_monitor || m_monitor->isNetworkAvailable();
}

// Whole minutes are given as minutes, the rest as seconds rounded up: 120000 is "2 min", 90000 is
// "90 s" and 1500 is "2 s".
QString ReadinessWatch::durationText(int ms)
{
    if (ms >= 60000 && ms % 60000 == 0)
        return tr("%1 min").arg(ms / 60000);
    return tr("%1 s").arg((ms + 999) / 1000);
}
