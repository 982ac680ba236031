#include "supervision/TunnelManager.h"

#include "platform/NetworkMonitor.h"
#include "platform/Posix.h"
#include "platform/SecretStore.h"
#include "platform/SettingsStore.h"
#include "supervision/ChildLedger.h"
#include "supervision/CloudflaredVersion.h"
#include "supervision/Preferences.h"
#include "supervision/QuitSequence.h"
#include "supervision/ReadinessWatch.h"
#include "supervision/RestartCoordinator.h"
#include "supervision/TunnelAlerts.h"
#include "supervision/TunnelKinds.h"
#include "supervision/TunnelRunner.h"

#include <QDebug>
#include <algorithm>

using namespace Qt::StringLiterals;

TunnelManager::TunnelManager(QObject* parent)
    : TunnelManager(std::make_unique<SecretStore>(), parent)
{ }

std::unique_ptr<TunnelAlerts> TunnelManager::makeAlerts(int intervalMs, int connectWaitMs)
{
    auto alerts
        = std::make_unique<TunnelAlerts>(TunnelAlerts::Tunnels {
                                             [this]() -> const QList<TunnelConfig>& { return m_tunnels; },
                                             [this](const QUuid& id) { return state(id); },
                                             [this](const QUuid& id) -> const TunnelRunner* { return runner(id); },
                                             [this](const QUuid& id) { return address(id); },
                                         },
            *m_preferences, intervalMs, connectWaitMs);
    connect(this, &TunnelManager::tunnelStateChanged, alerts.get(), &TunnelAlerts::onStateChanged);
    connect(this, &TunnelManager::tunnelsChanged, alerts.get(), &TunnelAlerts::onTunnelsChanged);
    connect(this, &TunnelManager::addressChanged, alerts.get(), &TunnelAlerts::onAddressChanged);
    return alerts;
}

TunnelManager::TunnelManager(std::unique_ptr<TokenStore> tokens, QObject* parent)
    : QObject(parent)
    , m_settings(std::make_unique<SettingsStore>())
    , m_preferences(std::make_unique<Preferences>(*m_settings))
    , m_ledger(std::make_unique<ChildLedger>(*m_settings))
    , m_tokens(std::move(tokens))
    , m_tokenCalls(std::make_unique<TokenCalls>(*m_tokens))
    , m_restarts(std::make_unique<RestartCoordinator>())
    , m_readiness(std::make_unique<ReadinessWatch>())
    , m_version(std::make_unique<CloudflaredVersion>())
    , m_alerts(makeAlerts(TunnelAlerts::defaultIntervalMs, TunnelAlerts::defaultConnectWaitMs))
    , m_quit(std::make_unique<QuitSequence>(QuitSequence::Tunnels {
          [this] { endRestarts(); },
          [this] { abandonTokenReads(); },
          [this] { stopAll(); },
          [this] { forceKillAll(); },
          [this] { return runningCount() == 0 && heldChildCount() == 0; },
      }))
{
    connect(this, &TunnelManager::changed, m_quit.get(), &QuitSequence::childrenChanged);
    connect(this, &TunnelManager::heldChildEnded, m_quit.get(), &QuitSequence::childrenChanged);
    m_restarts->setEnabled(m_preferences->restartsTunnels());
    m_readiness->setRestartsEnabled(m_preferences->restartsTunnels());
    connect(m_preferences.get(), &Preferences::changed, this, [this](Preferences::Preference preference) {
        if (preference == Preferences::Preference::CloudflaredPath)
            m_version->check(m_preferences->cloudflaredPath());
        if (preference == Preferences::Preference::Restarts) {
            m_restarts->setEnabled(m_preferences->restartsTunnels());
            m_readiness->setRestartsEnabled(m_preferences->restartsTunnels());
        }
        Q_EMIT changed();
    });
    connect(m_readiness.get(), &ReadinessWatch::restartWanted, this, &TunnelManager::restartRunning);
    connect(m_version.get(), &CloudflaredVersion::newerVersionAvailable, this,
        [this](const CloudflaredVersion::Outdated& outdated) {
            m_alerts->tellNewerCloudflared(outdated.current, outdated.available,
                CloudflaredVersion::howToUpdate(m_preferences->cloudflaredPath()));
        });
    // Through the same checks and the same ledger as a click.
    connect(m_restarts.get(), &RestartCoordinator::restartDue, this, &TunnelManager::start);
    connect(m_restarts.get(), &RestartCoordinator::pendingRestartChanged, this, &TunnelManager::publishState);
    // An undecodable list stays in the file until the next save.
    if (const auto stored = m_settings->tunnelList()) {
        if (auto decoded = TunnelConfig::decodeList(*stored))
            m_tunnels = std::move(*decoded);
    }
    for (const TunnelConfig& tunnel : std::as_const(m_tunnels))
        makeRunner(tunnel.id);
}

TunnelManager::~TunnelManager()
{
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

void TunnelManager::setNetworkMonitor(NetworkMonitor* monitor)
{
    m_monitor = monitor;
    m_restarts->setMonitor(monitor);
    m_readiness->setMonitor(monitor);
}

void TunnelManager::setSleepWatcher(SleepWatcher* watcher)
{
    m_readiness->setSleepWatcher(watcher);
}

void TunnelManager::setReadinessIntervals(const ReadinessIntervals& intervals)
{
    m_readiness->setIntervals(intervals);
}

void TunnelManager::setRestartIntervals(const RestartPolicy::Intervals& intervals)
{
    m_restarts->setIntervals(intervals);
}

void TunnelManager::endRestarts()
{
    m_restarts->end();
    m_readiness->end();
    m_restartAfterStop.clear();
}

void TunnelManager::abandonTokenReads()
{
    m_tokenReadsAbandoned = true;
    m_tokenReads.clear();
    m_tokenCalls->abandonReads();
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

void TunnelManager::add(const TunnelConfig& tunnel, const std::optional<QString>& token, SaveDone done)
{
    const TunnelConfig added = tunnel; // may be an element of m_tunnels
    const bool storesToken = token.has_value();
    const auto list = [this, added, storesToken, done](const std::optional<QString>& tokenError) {
        const auto report = [&done](const std::optional<QString>& error) {
            if (done)
                done(error);
        };
        if (tokenError) {
            report(tr("Could not store the token in the keyring: %1").arg(*tokenError));
            return;
        }
        QList<TunnelConfig> tunnels = m_tunnels;
        tunnels.append(added);
        if (const std::optional<QString> settingsError = writeList(tunnels)) {
            // Not listed at the next launch, so not listed now, and no token
            // left behind for a tunnel nobody has.
            if (storesToken)
                m_tokenCalls->erase(added.id, this, {});
            report(tr("Could not save settings: %1").arg(*settingsError));
            return;
        }
        // The runner exists before the list announces the tunnel, so an
        // observer that reacts at once finds it.
        makeRunner(added.id);
        setTunnels(std::move(tunnels));
        report(std::nullopt);
    };
    if (storesToken) {
        m_tokenCalls->store(*token, added.id, this, list);
        return;
    }
    // Answered on a later turn, as a save through the keyring is.
    QMetaObject::invokeMethod(
        this, [list] { list(std::nullopt); }, Qt::QueuedConnection);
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
    // Its members mean something only to the version that wrote them.
    if (!found->isKnownKind()) {
        report(tr("Needs a newer Pipewick"));
        return;
    }
    QList<TunnelConfig> tunnels = m_tunnels;
    tunnels[std::distance(m_tunnels.cbegin(), found)] = updated;
    if (const std::optional<QString> settingsError = writeList(tunnels)) {
        report(tr("Could not save settings: %1").arg(*settingsError));
        return;
    }
    setTunnels(std::move(tunnels));
    if (!tokenCopy) {
        report(std::nullopt);
        return;
    }
    m_tokenCalls->store(*tokenCopy, updated.id, this, [done](const std::optional<QString>& tokenError) {
        if (!done)
            return;
        if (tokenError)
            done(tr("Could not store the token in the keyring: %1").arg(*tokenError));
        else
            done(std::nullopt);
    });
}

std::optional<QString> TunnelManager::remove(const QUuid& id)
{
    const QUuid removed = id;
    // A kind that keeps nothing in the keyring leaves nothing there to erase.
    bool keepsSecret = true;
    for (const TunnelConfig& tunnel : std::as_const(m_tunnels)) {
        if (tunnel.id == removed && tunnel.isKnownKind())
            keepsSecret = TunnelKinds::make(tunnel)->secret() != TunnelKind::Secret::None;
    }
    QList<TunnelConfig> tunnels = m_tunnels;
    const bool listed = tunnels.removeIf([&](const TunnelConfig& tunnel) { return tunnel.id == removed; }) > 0;
    if (!listed && !m_runners.contains(removed))
        return std::nullopt;
    // The list first: a tunnel that the next launch would list again keeps
    // its runner and its token now too.
    if (listed) {
        if (const std::optional<QString> settingsError = writeList(tunnels))
            return tr("Could not save settings: %1").arg(*settingsError);
    }
    if (TunnelRunner* dropped = runner(removed)) {
        // Stopped while still ours, so that its "stopping" reaches observers.
        dropped->stop();
        if (m_runners.value(removed) == dropped)
            m_runners.remove(removed);
        retireRunner(dropped);
    }
    m_restarts->forget(removed);
    m_readiness->forget(removed);
    m_restartAfterStop.remove(removed);
    tunnels = m_tunnels; // as it is now, after whatever the stop set off
    tunnels.removeIf([&](const TunnelConfig& tunnel) { return tunnel.id == removed; });
    setTunnels(std::move(tunnels));
    if (keepsSecret)
        m_tokenCalls->erase(removed, this, {});
    return std::nullopt;
}

std::optional<QString> TunnelManager::moveTunnels(const QSet<int>& fromOffsets, int toOffset)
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
        return std::nullopt;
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
    // The order on screen is the order the next launch reads.
    if (const std::optional<QString> settingsError = writeList(tunnels))
        return tr("Could not save settings: %1").arg(*settingsError);
    setTunnels(std::move(tunnels));
    return std::nullopt;
}

void TunnelManager::start(const QUuid& id)
{
    const QUuid started = id;
    TunnelRunner* found = runner(started);
    // A running tunnel is left as it is. Failing it here would show a live
    // child as failed, and a failed runner may be started a second time.
    if (!found || found->state().isRunning() || m_tokenReadsAbandoned)
        return;
    // A click during the quit would leave a child nobody waits for.
    if (m_quit->hasStarted())
        return;
    const TunnelConfig* record = config(started);
    const std::unique_ptr<TunnelKind> kind = record ? TunnelKinds::make(*record) : nullptr;
    if (!kind) {
        found->fail(tr("Needs a newer Pipewick"));
        return;
    }
    const TunnelKind::Secret need = kind->secret();
    if (need == TunnelKind::Secret::None) {
        launchChild(found, std::nullopt);
        return;
    }
    // The read runs off the main thread: until it answers, the tunnel shows
    // as starting, and a stop in the meantime withdraws the read (see
    // makeRunner), so that its answer never serves a later start.
    m_tokenReads.insert(
        started, m_tokenCalls->lookup(started, found, [this, started, found, need](const TokenLookup& lookup) {
            m_tokenReads.remove(started);
            continueStart(found, need, lookup);
        }));
    found->beginPendingStart();
}

void TunnelManager::continueStart(TunnelRunner* found, TunnelKind::Secret need, const TokenLookup& lookup)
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
    const bool present = lookup.token && !lookup.token->isEmpty();
    if (!present && need == TunnelKind::Secret::Required) {
        found->fail(tr("Missing token: set it in Settings"));
        return;
    }
    launchChild(found, present ? lookup.token : std::nullopt);
}

void TunnelManager::launchChild(TunnelRunner* found, const std::optional<QString>& secret)
{
    const QString cloudflaredPath = m_preferences->cloudflaredPath();
    if (!Posix::isExecutableFile(cloudflaredPath)) {
        found->fail(tr("cloudflared not found at %1").arg(cloudflaredPath));
        return;
    }
    // The record as it is now: it may have changed while the secret was read.
    const TunnelConfig* record = config(found->tunnelID());
    std::unique_ptr<TunnelKind> kind = record ? TunnelKinds::make(*record) : nullptr;
    if (!kind) {
        found->fail(tr("Needs a newer Pipewick"));
        return;
    }
    found->start(cloudflaredPath, std::move(kind), secret);
}

const TunnelConfig* TunnelManager::config(const QUuid& id) const
{
    const auto found = std::find_if(
        m_tunnels.cbegin(), m_tunnels.cend(), [&](const TunnelConfig& tunnel) { return tunnel.id == id; });
    return found != m_tunnels.cend() ? &*found : nullptr;
}

void TunnelManager::stop(const QUuid& id)
{
    m_restartAfterStop.remove(id);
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
    const TunnelRunner* found = runner(id);
    if (!found)
        return TunnelState::stopped();
    const TunnelState& state = found->state();
    if (state.kind() == TunnelState::Kind::Failed) {
        if (const auto restart = m_restarts->pendingRestart(id))
            return TunnelState::failed(state.message(), restart);
    }
    return state;
}

std::optional<QString> TunnelManager::address(const QUuid& id) const
{
    const TunnelRunner* found = runner(id);
    return found ? found->address() : std::nullopt;
}

QList<TunnelKind::Offer> TunnelManager::offers(const QUuid& id) const
{
    const TunnelRunner* found = runner(id);
    const TunnelState shown = state(id);
    // A running child's kind knows what it served; otherwise the record says.
    if (found && found->kind() && found->hasChild())
        return found->kind()->offers(shown, found->kindFacts());
    const TunnelConfig* record = config(id);
    const std::unique_ptr<TunnelKind> kind = record ? TunnelKinds::make(*record) : nullptr;
    return kind ? kind->offers(shown, {}) : QList<TunnelKind::Offer>();
}

std::optional<QString> TunnelManager::kindDetail(const QUuid& id) const
{
    const TunnelRunner* found = runner(id);
    if (!found || !found->kind() || !found->hasChild())
        return std::nullopt;
    return found->kind()->detail(state(id), found->kindFacts());
}

int TunnelManager::runningCount() const
{
    return int(std::count_if(
        m_runners.cbegin(), m_runners.cend(), [](const TunnelRunner* r) { return r->state().isRunning(); }));
}

int TunnelManager::activeCount() const
{
    int count = 0;
    for (auto it = m_runners.cbegin(); it != m_runners.cend(); ++it)
        count += (*it)->state().isRunning() || m_restarts->pendingRestart(it.key()) ? 1 : 0;
    return count;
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
        if (!made->isStartPending())
            m_tokenCalls->withdraw(m_tokenReads.take(id));
        // The restart's part first, so that a failure and its "restarting in"
        // are one change.
        m_restarts->noteState(*made);
        m_readiness->noteState(*made);
        publishState(id);
        if (made->state().kind() == TunnelState::Kind::Stopped && m_restartAfterStop.remove(id))
            start(id);
    });
    connect(made, &TunnelRunner::outdatedReported, m_version.get(), &CloudflaredVersion::noteOutdated);
    connect(made, &TunnelRunner::latestErrorChanged, this, [this, id] { publishState(id); });
    connect(made, &TunnelRunner::kindFactsChanged, this, [this, id] { publishState(id); });
    connect(made, &TunnelRunner::addressChanged, this, [this, id] { Q_EMIT addressChanged(id); });
    connect(made, &TunnelRunner::loginPageOffered, this,
        [this, id](const QUrl& page) { Q_EMIT loginPageOffered(id, page); });
    made->setNetworkCheck([this] { return !m_monitor || m_monitor->isNetworkAvailable(); });
    connect(made, &TunnelRunner::processStarted, this, [this](qint32 pid) {
        // The child runs either way; only a crash of ours would leave it behind.
        if (const std::optional<QString> failure = m_ledger->remember(pid))
            qWarning().noquote() << "Could not write a started child to the settings:" << *failure;
    });
    connect(made, &TunnelRunner::processExited, this, [this](qint32 pid) {
        m_ledger->forget(pid);
        Q_EMIT heldChildEnded();
    });
    connect(made, &TunnelRunner::endedUnexpectedly, this, [this, made](int status, bool endedBySignal) {
        m_restarts->onEndedUnexpectedly(*made, status, endedBySignal);
    });
    m_runners.insert(id, made);
}

void TunnelManager::restartRunning(const QUuid& id)
{
    TunnelRunner* found = runner(id);
    if (!found || !found->state().isRunning())
        return;
    // A stop the user asks for meanwhile cancels the start that follows.
    m_restartAfterStop.insert(id);
    found->stop();
}

void TunnelManager::publishState(const QUuid& id)
{
    Q_EMIT changed();
    Q_EMIT tunnelStateChanged(id);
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
        Q_EMIT heldChildEnded();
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

std::optional<QString> TunnelManager::writeList(const QList<TunnelConfig>& tunnels)
{
    return m_settings->setTunnelList(TunnelConfig::encodeList(tunnels));
}

void TunnelManager::setTunnels(QList<TunnelConfig> tunnels)
{
    m_tunnels = std::move(tunnels);
    Q_EMIT tunnelsChanged();
    Q_EMIT changed();
}
