#include "supervision/TunnelAlerts.h"

#include "model/Text.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelRunner.h"

#include <QSet>
#include <QStringList>
#include <algorithm>

TunnelAlerts::TunnelAlerts(
    Tunnels tunnels, const Preferences& preferences, int intervalMs, int connectWaitMs, QObject* parent)
    : QObject(parent)
    , m_tunnels(std::move(tunnels))
    , m_preferences(preferences)
    , m_intervalMs(intervalMs)
    , m_connectWaitMs(connectWaitMs)
{
    m_clock.start();
    m_groupTimer.setSingleShot(true);
    m_groupTimer.setTimerType(Qt::PreciseTimer);
    m_groupTimer.setInterval(groupWindowMs);
    connect(&m_groupTimer, &QTimer::timeout, this, &TunnelAlerts::onGroupWindowOver);
    for (const TunnelConfig& tunnel : m_tunnels.list())
        m_watches[tunnel.id].state = m_tunnels.state(tunnel.id);
}

TunnelAlerts::~TunnelAlerts() = default;

void TunnelAlerts::tellNewerCloudflared(const QString& current, const QString& available, const QString& howToUpdate)
{
    if (!m_preferences.notificationsEnabled())
        return;
    Alert alert; // of no tunnel: a click on it opens nothing
    alert.summary = tr("cloudflared %1 is available").arg(available);
    alert.body = tr("Pipewick runs cloudflared %1. %2").arg(current, howToUpdate);
    Q_EMIT alertRaised(alert);
}

void TunnelAlerts::activate(const QUuid& tunnelID)
{
    // Its alert may outlive it on the desktop.
    const QList<TunnelConfig>& tunnels = m_tunnels.list();
    if (std::any_of(
            tunnels.cbegin(), tunnels.cend(), [&](const TunnelConfig& tunnel) { return tunnel.id == tunnelID; }))
        Q_EMIT showLogRequested(tunnelID);
}

void TunnelAlerts::onStateChanged(const QUuid& id)
{
    Watch& watch = m_watches[id];
    const TunnelState previous = watch.state;
    const TunnelState current = m_tunnels.state(id);
    watch.state = current;

    switch (current.kind()) {
    case TunnelState::Kind::Starting:
        if (!previous.isRunning()) {
            // A launch that fails does so inside the same turn as the start;
            // the user who clicked sees that in the menu and the editor.
            watch.startedThisTurn = true;
            QTimer::singleShot(0, this, [this, id] {
                if (m_watches.contains(id))
                    m_watches[id].startedThisTurn = false;
            });
            stopTimer(watch.connectTimer);
            watch.connectTimer = new QTimer(this);
            watch.connectTimer->setSingleShot(true);
            connect(watch.connectTimer, &QTimer::timeout, this, [this, id] { onNotConnected(id); });
            watch.connectTimer->start(m_connectWaitMs);
        }
        break;
    case TunnelState::Kind::Failed: {
        stopReconnectTimer(watch);
        watch.reconnectAlerted = false;
        // A failure tells of itself.
        stopTimer(watch.connectTimer);
        // A failure straight from stopped or failed, or before any child ran
        // (the token read answers on a later turn), is a start check of the
        // user's own click, not news.
        // Gathered only while notifications are on: one switched off at
        // the time of a failure never tells of it later.
        const TunnelRunner* runner = m_tunnels.runner(id);
        const bool startCheck = runner && runner->failedBeforeLaunch();
        if (previous.isRunning() && !watch.startedThisTurn && !startCheck && m_preferences.notificationsEnabled()) {
            // Pipewick brings it back by itself, so it says so when it has.
            watch.failureAlerted = current.isWaitingToRestart();
            // Offline, a waiting tunnel fails the same way at every try:
            // told once, then again only for another reason.
            if (current.isWaitingToRestart() && watch.toldReason == current.message())
                break;
            watch.toldReason = current.isWaitingToRestart() ? std::optional(current.message()) : std::nullopt;
            const QString body = Text::isolated(current.message()) + restartNotice(current);
            auto same = std::find_if(
                m_failures.begin(), m_failures.end(), [&id](const auto& failure) { return failure.first == id; });
            if (same != m_failures.end())
                same->second = body;
            else
                m_failures.append({ id, body });
            if (!m_groupTimer.isActive())
                m_groupTimer.start();
        }
        break;
    }
    case TunnelState::Kind::Reconnecting:
        stopTimer(watch.connectTimer);
        if (!watch.reconnectTimer) {
            watch.reconnectTimer = new QTimer(this);
            watch.reconnectTimer->setSingleShot(true);
            watch.reconnectTimer->setTimerType(Qt::PreciseTimer);
            connect(watch.reconnectTimer, &QTimer::timeout, this, [this, id] { onReconnectQuiet(id); });
            watch.reconnectTimer->start(m_intervalMs);
        }
        break;
    case TunnelState::Kind::Connected:
        stopReconnectTimer(watch);
        stopTimer(watch.connectTimer);
        watch.toldReason.reset();
        if (watch.reconnectAlerted || watch.failureAlerted) {
            watch.reconnectAlerted = false;
            watch.failureAlerted = false;
            raise({ { id }, tr("Tunnel back: %1").arg(nameOf(id)), current.label(), {} });
        }
        break;
    case TunnelState::Kind::Stopping:
    case TunnelState::Kind::Stopped:
        // The user's next start is given an address of its own.
        watch.lastAddress.reset();
        stopReconnectTimer(watch);
        stopTimer(watch.connectTimer);
        watch.reconnectAlerted = false;
        watch.failureAlerted = false;
        watch.toldReason.reset();
        break;
    }
}

QString TunnelAlerts::restartNotice(const TunnelState& state)
{
    const std::optional<TunnelState::PendingRestart>& restart = state.pendingRestart();
    if (!restart)
        return QString();
    if (restart->waitsForNetwork)
        return u'\n' + tr("Restarting when the network is back.");
    return u'\n' + tr("Restarting in %1 s.").arg(restart->secondsLeft());
}

void TunnelAlerts::onAddressChanged(const QUuid& id)
{
    std::optional<QString> address = m_tunnels.address(id);
    if (!address)
        return;
    Watch& watch = m_watches[id];
    const std::optional<QString> previous = std::exchange(watch.lastAddress, address);
    if (!previous || previous == address)
        return;
    raise({ { id }, tr("New address: %1").arg(nameOf(id)),
        tr("The tunnel was given a new address: %1").arg(Text::isolated(*address)), {} });
}

void TunnelAlerts::onTunnelsChanged()
{
    QSet<QUuid> present;
    for (const TunnelConfig& tunnel : m_tunnels.list())
        present.insert(tunnel.id);
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (present.contains(it.key())) {
            ++it;
        } else {
            stopReconnectTimer(*it);
            stopTimer(it->connectTimer);
            it = m_watches.erase(it);
        }
    }
}

void TunnelAlerts::onReconnectQuiet(const QUuid& id)
{
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return;
    stopReconnectTimer(*it);
    if (m_tunnels.state(id).kind() != TunnelState::Kind::Reconnecting)
        return;
    it->reconnectAlerted = true;
    raise({ { id }, tr("Tunnel reconnecting: %1").arg(nameOf(id)), tr("No connection for 30 seconds."), {} });
}

void TunnelAlerts::onNotConnected(const QUuid& id)
{
    auto it = m_watches.find(id);
    if (it == m_watches.end())
        return;
    stopTimer(it->connectTimer);
    const TunnelRunner* runner = m_tunnels.runner(id);
    if (!runner || m_tunnels.state(id).kind() != TunnelState::Kind::Starting)
        return;
    // What cloudflared said last is why, as far as anyone can tell.
    const std::optional<QString>& error = runner->lastErrorSummary();
    raise({ { id }, tr("Tunnel not connected: %1").arg(nameOf(id)),
        error ? tr("Not connected after 1 minute: %1").arg(Text::isolated(*error))
              : tr("Not connected after 1 minute."),
        {} });
}

void TunnelAlerts::onGroupWindowOver()
{
    QList<std::pair<QUuid, QString>> failures = std::exchange(m_failures, {});
    // In the order of the tunnel list, as the menu shows them; gone ones out.
    QHash<QUuid, int> positions;
    for (const TunnelConfig& tunnel : m_tunnels.list())
        positions.insert(tunnel.id, int(positions.size()));
    failures.removeIf([&positions](const auto& failure) { return !positions.contains(failure.first); });
    if (failures.isEmpty())
        return;
    std::stable_sort(failures.begin(), failures.end(),
        [&positions](const auto& a, const auto& b) { return positions.value(a.first) < positions.value(b.first); });
    if (failures.size() == 1) {
        const auto& [id, message] = failures.first();
        raise({ { id }, tr("Tunnel failed: %1").arg(nameOf(id)), message, {} });
        return;
    }
    // Every name in the summary, which servers show whole; the reasons below,
    // a few of them, as a body has little room.
    constexpr int shownReasons = 5;
    Alert grouped;
    QStringList names;
    QStringList reasons;
    for (const auto& [id, message] : std::as_const(failures)) {
        grouped.tunnels.append(id);
        names.append(nameOf(id));
        if (reasons.size() < shownReasons)
            reasons.append(tr("%1: %2", "tunnel name: failure").arg(nameOf(id), message));
    }
    if (failures.size() > shownReasons)
        reasons.append(tr("and %n more", nullptr, int(failures.size() - shownReasons)));
    grouped.summary
        = tr("%n tunnels failed: %1", nullptr, int(failures.size())).arg(names.join(tr(", ", "between tunnel names")));
    grouped.body = reasons.join(QLatin1Char('\n'));
    raise(grouped);
}

void TunnelAlerts::stopReconnectTimer(Watch& watch)
{
    stopTimer(watch.reconnectTimer);
}

void TunnelAlerts::stopTimer(QTimer*& timer)
{
    if (timer) {
        // It may be the one whose timeout is running now.
        timer->deleteLater();
        timer = nullptr;
    }
}

void TunnelAlerts::raise(Alert alert)
{
    if (!m_preferences.notificationsEnabled())
        return;
    // A tunnel whose interval is still open has this as an update of its
    // last alert; for the others it opens a new interval.
    const qint64 now = m_clock.elapsed();
    alert.replaces.clear();
    for (const QUuid& id : std::as_const(alert.tunnels)) {
        Watch& watch = m_watches[id];
        if (watch.intervalEndsMs >= 0 && now < watch.intervalEndsMs)
            alert.replaces.append(id);
        else
            watch.intervalEndsMs = now + m_intervalMs;
    }
    Q_EMIT alertRaised(alert);
}

QString TunnelAlerts::nameOf(const QUuid& id) const
{
    for (const TunnelConfig& tunnel : m_tunnels.list()) {
        if (tunnel.id == id)
            return Text::isolated(tunnel.name);
    }
    return QString();
}
