#include "supervision/TunnelManager.h"

#include "platform/Posix.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "supervision/ChildLedger.h"
#include "supervision/CloudflaredLocator.h"
#include "supervision/RestartScheduler.h"
#include "supervision/TunnelRunner.h"

#include <algorithm>

using namespace Qt::StringLiterals;

TunnelManager::TunnelManager(QObject* parent)
    : TunnelManager(std::make_unique<SecretStore>(), parent)
{ }

TunnelManager::TunnelManager(std::unique_ptr<TokenStore> tokens, QObject* parent, TokenCalls::Calls tokenCalls)
    : QObject(parent)
    , m_settings(std::make_unique<SettingsStore>())
    , m_ledger(std::make_unique<ChildLedger>(*m_settings))
    , m_tokens(std::move(tokens))
    , m_tokenCalls(new TokenCalls(*m_tokens, tokenCalls, this))
{
    // What is chosen here is not written back: a detected path is stored only
    // once the user sets one, and an undecodable list stays until the next save.
    m_cloudflaredPath = m_settings->cloudflaredPath().value_or(
        CloudflaredLocator::detect().value_or(CloudflaredLocator::fallbackPath()));
    m_showInTaskBar = m_settings->showInTaskBar();
    m_notificationsEnabled = m_settings->notificationsEnabled();
    m_restartsTunnels = m_settings->restartsTunnels();
    m_restarts = new RestartScheduler(nullptr, this);
    connect(m_restarts, &RestartScheduler::restartDue, this, [this](const QUuid& id, RestartScheduler::Reason reason) {
        restartNow(id, reason == RestartScheduler::Reason::NetworkBack);
    });
    connect(m_restarts, &RestartScheduler::pendingRestartChanged, this,
        [this](const QUuid& id, const TunnelState::PendingRestart& restart) {
            if (TunnelRunner* found = runner(id))
                found->holdForRestart(restart);
        });
    if (const auto stored = m_settings->tunnelList()) {
        if (auto decoded = TunnelConfig::decodeList(*stored))
            m_tunnels = std::move(*decoded);
    }
    for (const TunnelConfig& tunnel : std::as_const(m_tunnels))
        makeRunner(tunnel.id);
}

TunnelManager::~TunnelManager()
{
    // The token calls under way use m_tokens, which goes before our children:
    // wait for them (each is bounded) while the store is still here.
    delete m_tokenCalls;
    m_tokenCalls = nullptr;
    // Runners go before the settings store they report into. Their children are
    // detached, not killed: quitting stops them in order beforehand.
    QList<TunnelRunner*> runners = m_runners.values();
    runners.append(m_retiredRunners.values());
    m_runners.clear();
    m_retiredRunners.clear();
    for (TunnelRunner* runner : runners) {
        // The quit has just sent SIGKILL to the children that ignored their
        // SIGTERM; no later turn of the event loop reports their end, so it is
        // waited for here and they leave the ledger.
        if (const qint32 pid = runner->takeKilledChild())
            m_ledger->forget(pid);
        dropRunner(runner);
    }
    qDeleteAll(runners);
}

void TunnelManager::setCloudflaredPath(const QString& path)
{
    m_cloudflaredPath = path;
    m_settings->setCloudflaredPath(m_cloudflaredPath);
    Q_EMIT changed();
}

void TunnelManager::setShowInTaskBar(bool shows)
{
    m_showInTaskBar = shows;
    m_settings->setShowInTaskBar(shows);
    Q_EMIT showInTaskBarChanged(shows);
    Q_EMIT changed();
}

void TunnelManager::setNotificationsEnabled(bool enabled)
{
    m_notificationsEnabled = enabled;
    m_settings->setNotificationsEnabled(enabled);
    Q_EMIT changed();
}

void TunnelManager::setRestartsTunnels(bool restarts)
{
    m_restartsTunnels = restarts;
    m_settings->setRestartsTunnels(restarts);
    if (!restarts) {
        m_restarts->cancelAll();
        for (TunnelRunner* found : std::as_const(m_runners))
            found->dropPendingRestart();
    }
    Q_EMIT changed();
}

void TunnelManager::setNetworkMonitor(NetworkMonitor* monitor)
{
    m_restarts->setMonitor(monitor);
}

void TunnelManager::setRestartIntervals(const RestartPolicy::Intervals& intervals)
{
    m_restarts->setIntervals(intervals);
}

void TunnelManager::endRestarts()
{
    m_restartsEnded = true;
    m_restarts->cancelAll();
    for (TunnelRunner* found : std::as_const(m_runners))
        found->dropPendingRestart();
}

void TunnelManager::onEndedUnexpectedly(TunnelRunner* ended, int status, bool endedBySignal)
{
    if (!m_restartsTunnels || m_restartsEnded || !RestartPolicy::restartsAfter(status, endedBySignal))
        return;
    ended->holdForRestart(m_restarts->schedule(ended->tunnelID()));
}

void TunnelManager::restartNow(const QUuid& id, bool networkIsBack)
{
    TunnelRunner* found = runner(id);
    if (!found || m_restartsEnded || !found->state().isWaitingToRestart())
        return;
    if (networkIsBack)
        found->appendNote(u"\u21BB "_s + tr("Network is back: restarting now"));
    // Through the same checks and the same ledger as a click.
    start(id);
}

TunnelRunner* TunnelManager::runner(const QUuid& id) const
{
    return m_runners.value(id, nullptr);
}

QList<TunnelRunner*> TunnelManager::runners() const
{
    // In list order, so that whoever walks them sees the user's order.
    QList<TunnelRunner*> result;
    result.reserve(m_runners.size());
    for (const TunnelConfig& tunnel : m_tunnels) {
        TunnelRunner* found = m_runners.value(tunnel.id, nullptr);
        if (found && !result.contains(found))
            result.append(found);
    }
    return result;
}

void TunnelManager::add(const TunnelConfig& tunnel, const QString& token, SaveDone done)
{
    const TunnelConfig added = tunnel; // may be an element of m_tunnels
    m_tokenCalls->store(token, added.id, this, [this, added, done](const QString& tokenError) {
        const auto report = [&done](const std::optional<QString>& error) {
            if (done)
                done(error);
        };
        if (!tokenError.isEmpty()) {
            report(tr("Could not store the token in the keyring: %1").arg(tokenError));
            return;
        }
        const QList<TunnelConfig> before = m_tunnels;
        const bool hadRunner = m_runners.contains(added.id);
        // The runner exists before the list announces the tunnel, so an
        // observer that reacts at once finds it.
        makeRunner(added.id);
        QList<TunnelConfig> tunnels = m_tunnels;
        tunnels.append(added);
        setTunnels(std::move(tunnels));
        if (const std::optional<QString> settingsError = save()) {
            // Not listed at the next launch, so not listed now, and no token
            // left behind for a tunnel nobody has.
            if (TunnelRunner* made = runner(added.id); made && !hadRunner) {
                m_runners.remove(added.id);
                retireRunner(made);
            }
            setTunnels(before);
            save();
            m_tokenCalls->erase(added.id, this, {});
            report(tr("Could not save settings: %1").arg(*settingsError));
            return;
        }
        report(std::nullopt);
    });
}

void TunnelManager::update(const TunnelConfig& tunnel, const std::optional<QString>& token, SaveDone done)
{
    const TunnelConfig updated = tunnel;
    const std::optional<QString> tokenCopy = token;
    const auto report = [&done](const std::optional<QString>& error) {
        if (done)
            done(error);
    };
    const auto found = std::find_if(
        m_tunnels.cbegin(), m_tunnels.cend(), [&](const TunnelConfig& existing) { return existing.id == updated.id; });
    if (found == m_tunnels.cend()) {
        report(tr("Could not save settings: the tunnel is no longer in the list"));
        return;
    }
    const QList<TunnelConfig> before = m_tunnels;
    QList<TunnelConfig> tunnels = m_tunnels;
    tunnels[std::distance(m_tunnels.cbegin(), found)] = updated;
    setTunnels(std::move(tunnels));
    if (const std::optional<QString> settingsError = save()) {
        setTunnels(before);
        save();
        report(tr("Could not save settings: %1").arg(*settingsError));
        return;
    }
    if (!tokenCopy) {
        report(std::nullopt);
        return;
    }
    m_tokenCalls->store(*tokenCopy, updated.id, this, [done](const QString& tokenError) {
        if (!done)
            return;
        if (tokenError.isEmpty())
            done(std::nullopt);
        else
            done(tr("Could not store the token in the keyring: %1").arg(tokenError));
    });
}

void TunnelManager::remove(const QUuid& id)
{
    const QUuid removed = id;
    const bool listed = std::any_of(
        m_tunnels.cbegin(), m_tunnels.cend(), [&](const TunnelConfig& tunnel) { return tunnel.id == removed; });
    if (!listed && !m_runners.contains(removed))
        return;
    if (TunnelRunner* dropped = runner(removed)) {
        // Stopped while still ours, so that its "stopping" reaches observers.
        dropped->stop();
        if (m_runners.value(removed) == dropped)
            m_runners.remove(removed);
        retireRunner(dropped);
    }
    m_restarts->forget(removed);
    QList<TunnelConfig> tunnels = m_tunnels;
    tunnels.removeIf([&](const TunnelConfig& tunnel) { return tunnel.id == removed; });
    setTunnels(std::move(tunnels));
    m_tokenCalls->erase(removed, this, {});
    save();
}

void TunnelManager::moveTunnels(const QSet<int>& fromOffsets, int toOffset)
{
    // The drop of a list drag: the rows keep their relative order and land just
    // before the row that was at `toOffset`, or at the end. Offsets outside the
    // list name no row and are ignored.
    const int count = int(m_tunnels.size());
    QList<int> sources;
    for (const int offset : fromOffsets) {
        if (offset >= 0 && offset < count)
            sources.append(offset);
    }
    if (sources.isEmpty())
        return;
    std::sort(sources.begin(), sources.end());
    const int destination = std::clamp(toOffset, 0, count);

    QList<TunnelConfig> moved;
    QList<TunnelConfig> staying;
    int insertAt = 0;
    for (int i = 0; i < count; ++i) {
        if (std::binary_search(sources.cbegin(), sources.cend(), i)) {
            moved.append(m_tunnels.at(i));
        } else {
            staying.append(m_tunnels.at(i));
            if (i < destination)
                ++insertAt;
        }
    }
    QList<TunnelConfig> tunnels = staying.mid(0, insertAt);
    tunnels.append(moved);
    tunnels.append(staying.mid(insertAt));
    setTunnels(std::move(tunnels));
    save();
}

void TunnelManager::start(const QUuid& id)
{
    const QUuid started = id;
    TunnelRunner* found = runner(started);
    // A running tunnel is left as it is. Failing it here would show a live
    // child as failed, and a failed runner may be started a second time.
    if (!found || found->state().isRunning())
        return;
    // The read runs off the main thread: until it answers, the tunnel shows
    // as starting, and a stop in the meantime ends the wait.
    struct Call
    {
        bool inside = true; // an answer while still inside lookup() came at once
        bool answered = false;
    };
    auto call = std::make_shared<Call>();
    m_tokenCalls->lookup(started, found, [this, found, call](const TokenLookup& lookup) {
        if (!call->inside && !found->isStartPending())
            return; // stopped while it was read
        call->answered = true;
        continueStart(found, lookup);
    });
    call->inside = false;
    if (!call->answered)
        found->beginPendingStart();
}

void TunnelManager::continueStart(TunnelRunner* found, const TokenLookup& lookup)
{
    switch (lookup.failure) {
    case TokenLookup::Failure::Locked:
        found->fail(tr("Keyring locked: unlock it, then start the tunnel again"));
        return;
    case TokenLookup::Failure::Unavailable:
        found->fail(tr("Keyring not available (%1): start the tunnel again once it runs").arg(lookup.reason));
        return;
    case TokenLookup::Failure::None:
        break;
    }
    if (!lookup.token || lookup.token->isEmpty()) {
        found->fail(tr("Missing token: set it in Settings"));
        return;
    }
    if (!Posix::isExecutableFile(m_cloudflaredPath)) {
        found->fail(tr("cloudflared not found at %1").arg(m_cloudflaredPath));
        return;
    }
    found->start(m_cloudflaredPath, *lookup.token);
}

void TunnelManager::stop(const QUuid& id)
{
    if (TunnelRunner* found = runner(id))
        found->stop();
}

void TunnelManager::startAll()
{
    // Identifiers first: a start reports state changes, and whoever reacts to
    // them may change the list while we walk it.
    QList<QUuid> ids;
    for (const TunnelConfig& tunnel : std::as_const(m_tunnels))
        ids.append(tunnel.id);
    for (const QUuid& id : std::as_const(ids)) {
        if (!state(id).isRunning())
            start(id);
    }
}

void TunnelManager::stopAll()
{
    const QList<QUuid> ids = m_runners.keys();
    for (const QUuid& id : ids)
        stop(id);
}

void TunnelManager::startLaunchTunnels()
{
    QList<QUuid> ids;
    for (const TunnelConfig& tunnel : std::as_const(m_tunnels)) {
        if (tunnel.startOnLaunch)
            ids.append(tunnel.id);
    }
    for (const QUuid& id : std::as_const(ids))
        start(id);
}

TunnelState TunnelManager::state(const QUuid& id) const
{
    if (const TunnelRunner* found = runner(id))
        return found->state();
    return TunnelState::stopped();
}

int TunnelManager::runningCount() const
{
    return int(std::count_if(
        m_runners.cbegin(), m_runners.cend(), [](const TunnelRunner* r) { return r->state().isRunning(); }));
}

int TunnelManager::activeCount() const
{
    return int(std::count_if(
        m_runners.cbegin(), m_runners.cend(), [](const TunnelRunner* r) { return r->state().isActive(); }));
}

int TunnelManager::connectedCount() const
{
    return int(std::count_if(m_runners.cbegin(), m_runners.cend(),
        [](const TunnelRunner* r) { return r->state().kind() == TunnelState::Kind::Connected; }));
}

OverallStatus TunnelManager::overallStatus() const
{
    bool connecting = false;
    for (const TunnelRunner* r : m_runners) {
        switch (r->state().kind()) {
        case TunnelState::Kind::Failed:
        case TunnelState::Kind::Reconnecting:
            return OverallStatus::Problem;
        case TunnelState::Kind::Starting:
        case TunnelState::Kind::Stopping:
            connecting = true;
            break;
        case TunnelState::Kind::Connected:
        case TunnelState::Kind::Stopped:
            break;
        }
    }
    if (connecting)
        return OverallStatus::Connecting;
    return connectedCount() > 0 ? OverallStatus::Connected : OverallStatus::Idle;
}

void TunnelManager::makeRunner(const QUuid& id)
{
    // One runner per identifier. A second record with the same identifier is
    // the same tunnel: replacing its runner would leave a running child
    // without anyone to stop it.
    if (m_runners.contains(id))
        return;
    auto* made = new TunnelRunner(id, this);
    // The manager is the context of each connection, so dropRunner() ends them all.
    connect(made, &TunnelRunner::stateChanged, this, [this, id, made] {
        const TunnelState& state = made->state();
        m_restarts->noteState(id, state);
        if (!state.isWaitingToRestart())
            m_restarts->cancel(id);
        Q_EMIT changed();
        Q_EMIT tunnelStateChanged(id);
    });
    connect(made, &TunnelRunner::processStarted, this, [this](qint32 pid) { m_ledger->remember(pid); });
    connect(made, &TunnelRunner::processExited, this, [this](qint32 pid) { m_ledger->forget(pid); });
    connect(made, &TunnelRunner::endedUnexpectedly, this,
        [this, made](int status, bool endedBySignal) { onEndedUnexpectedly(made, status, endedBySignal); });
    m_runners.insert(id, made);
}

void TunnelManager::retireRunner(TunnelRunner* runner)
{
    dropRunner(runner);
    // Later, not now: remove() may be reached from inside one of this
    // runner's own signals.
    if (!runner->hasChild()) {
        runner->deleteLater();
        return;
    }
    // A removed tunnel's child still gets its kill check and leaves the
    // ledger when it ends; until then the quit counts it as one of ours.
    m_retiredRunners.insert(runner);
    connect(runner, &TunnelRunner::processExited, this, [this, runner](qint32 pid) {
        m_ledger->forget(pid);
        m_retiredRunners.remove(runner);
        runner->disconnect(this);
        runner->deleteLater();
    });
}

int TunnelManager::heldChildCount() const
{
    int count = 0;
    for (const TunnelRunner* held : m_runners)
        count += held->hasChild() ? 1 : 0;
    for (const TunnelRunner* held : m_retiredRunners)
        count += held->hasChild() ? 1 : 0;
    return count;
}

void TunnelManager::forceKillAll()
{
    for (TunnelRunner* held : std::as_const(m_runners))
        held->forceKill();
    for (TunnelRunner* held : std::as_const(m_retiredRunners))
        held->forceKill();
}

void TunnelManager::dropRunner(TunnelRunner* runner)
{
    // A dropped runner reports nothing more: its later end is not ours to
    // handle, and its PID stays in the ledger for the next launch's sweep.
    runner->disconnect(this);
}

std::optional<QString> TunnelManager::save()
{
    m_settings->setTunnelList(TunnelConfig::encodeList(m_tunnels));
    return m_settings->writeError();
}

void TunnelManager::setTunnels(QList<TunnelConfig> tunnels)
{
    m_tunnels = std::move(tunnels);
    Q_EMIT tunnelsChanged();
    Q_EMIT changed();
}
