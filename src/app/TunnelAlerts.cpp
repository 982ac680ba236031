#include "app/TunnelAlerts.h"

#include "platform/DesktopNotifications.h"
#include "supervision/TunnelManager.h"

#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <algorithm>

TunnelAlerts::TunnelAlerts(TunnelManager* manager, DesktopNotifications* notifications, int intervalMs, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_notifications(notifications)
    , m_intervalMs(intervalMs)
    , m_groupTimer(new QTimer(this))
{
    m_clock.start();
    m_groupTimer->setSingleShot(true);
    m_groupTimer->setTimerType(Qt::PreciseTimer);
    m_groupTimer->setInterval(groupWindowMs);
    connect(m_groupTimer, &QTimer::timeout, this, &TunnelAlerts::onGroupWindowOver);
    // Ids belong to one server instance: a new one would take an old id for
    // one of its own notifications (another program's, even) and replace it.
    connect(m_notifications, &DesktopNotifications::serverChanged, this, [this] {
        for (Shown& shown : m_shown) {
            shown.id = 0;
            shown.windowEndsMs = 0;
        }
    });
    for (const TunnelConfig& tunnel : m_manager->tunnels())
        m_watches[tunnel.id].state = m_manager->state(tunnel.id);
    connect(m_manager, &TunnelManager::tunnelStateChanged, this, &TunnelAlerts::onStateChanged);
    connect(m_manager, &TunnelManager::tunnelsChanged, this, &TunnelAlerts::onTunnelsChanged);
    connect(m_notifications, &DesktopNotifications::actionInvoked, this, [this](quint32 nid, const QString& key) {
        if (key != QLatin1String("default") || nid == 0)
            return;
        // A notification of several tunnels opens the first one's log.
        std::optional<QUuid> match;
        for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
            if (it->id != nid)
                continue;
            if (it->leads) {
                match = it.key();
                break;
            }
            if (!match)
                match = it.key();
        }
        if (match)
            Q_EMIT showLogRequested(*match);
    });
}

TunnelAlerts::~TunnelAlerts() = default;

void TunnelAlerts::onStateChanged(const QUuid& id)
{
    Watch& watch = m_watches[id];
    const TunnelState previous = watch.state;
    const TunnelState current = m_manager->state(id);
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
        }
        break;
    case TunnelState::Kind::Failed:
        stopReconnectTimer(watch);
        watch.reconnectAlerted = false;
        // A failure straight from stopped or failed is a start check of the
        // user's own click, not news.
        // Gathered only while notifications are on: one switched off at
        // the time of a failure never tells of it later.
        if (previous.isRunning() && !watch.startedThisTurn && m_manager->notificationsEnabled()) {
            // Pipewick brings it back by itself, so it says so when it has.
            watch.failureAlerted = current.isWaitingToRestart();
            const QString body = current.message() + restartNotice(current);
            auto same = std::find_if(
                m_failures.begin(), m_failures.end(), [&id](const auto& failure) { return failure.first == id; });
            if (same != m_failures.end())
                same->second = body;
            else
                m_failures.append({ id, body });
            if (!m_groupTimer->isActive())
                m_groupTimer->start();
        }
        break;
    case TunnelState::Kind::Reconnecting:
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
        if (watch.reconnectAlerted || watch.failureAlerted) {
            watch.reconnectAlerted = false;
            watch.failureAlerted = false;
            alert({ { id }, tr("Tunnel back: %1").arg(nameOf(id)), current.label() });
        }
        break;
    case TunnelState::Kind::Stopping:
    case TunnelState::Kind::Stopped:
        stopReconnectTimer(watch);
        watch.reconnectAlerted = false;
        watch.failureAlerted = false;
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
    const qint64 seconds = std::max<qint64>(1, (restart->due.remainingTime() + 999) / 1000);
    return u'\n' + tr("Restarting in %1 s.").arg(seconds);
}

void TunnelAlerts::onTunnelsChanged()
{
    QSet<QUuid> present;
    for (const TunnelConfig& tunnel : m_manager->tunnels())
        present.insert(tunnel.id);
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        if (present.contains(it.key())) {
            ++it;
        } else {
            stopReconnectTimer(*it);
            m_shown.remove(it.key());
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
    if (m_manager->state(id).kind() != TunnelState::Kind::Reconnecting)
        return;
    it->reconnectAlerted = true;
    alert({ { id }, tr("Tunnel reconnecting: %1").arg(nameOf(id)), tr("No connection for 30 seconds.") });
}

void TunnelAlerts::onGroupWindowOver()
{
    QList<std::pair<QUuid, QString>> failures = std::exchange(m_failures, {});
    // In the order of the tunnel list, as the menu shows them; gone ones out.
    QHash<QUuid, int> positions;
    for (const TunnelConfig& tunnel : m_manager->tunnels())
        positions.insert(tunnel.id, int(positions.size()));
    failures.removeIf([&positions](const auto& failure) { return !positions.contains(failure.first); });
    if (failures.isEmpty())
        return;
    std::stable_sort(failures.begin(), failures.end(),
        [&positions](const auto& a, const auto& b) { return positions.value(a.first) < positions.value(b.first); });
    if (failures.size() == 1) {
        const auto& [id, message] = failures.first();
        alert({ { id }, tr("Tunnel failed: %1").arg(nameOf(id)), message });
        return;
    }
    // Every name in the summary, which servers show whole; the reasons below,
    // a few of them, as a body has little room.
    constexpr int shownReasons = 5;
    Message grouped;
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
    alert(grouped);
}

void TunnelAlerts::stopReconnectTimer(Watch& watch)
{
    if (watch.reconnectTimer) {
        watch.reconnectTimer->deleteLater();
        watch.reconnectTimer = nullptr;
    }
}

void TunnelAlerts::alert(const Message& message)
{
    if (!m_manager->notificationsEnabled())
        return;
    const qint64 now = m_clock.elapsed();
    quint32 replacesId = 0;
    for (const QUuid& id : message.tunnels) {
        Shown& shown = m_shown[id];
        if (shown.awaitingId) {
            // The server has not told us the id of this tunnel's last one
            // yet: send this as its update once it has.
            shown.queued = message;
            return;
        }
        if (replacesId == 0 && shown.id != 0 && now < shown.windowEndsMs)
            replacesId = shown.id;
    }
    // A tunnel whose window is still open has this as an update of its last
    // notification; for the others it opens a new window.
    for (const QUuid& id : message.tunnels) {
        Shown& shown = m_shown[id];
        if (shown.id == 0 || now >= shown.windowEndsMs)
            shown.windowEndsMs = now + m_intervalMs;
    }
    send(message, replacesId);
}

void TunnelAlerts::send(const Message& message, quint32 replacesId)
{
    for (const QUuid& id : message.tunnels) {
        Shown& shown = m_shown[id];
        shown.awaitingId = true;
        shown.leads = id == message.tunnels.first();
    }
    m_notifications->notify(message.summary, message.body, replacesId,
        [self = QPointer<TunnelAlerts>(this), tunnels = message.tunnels](quint32 nid) {
            if (!self)
                return;
            QList<Message> updates;
            for (const QUuid& id : tunnels) {
                auto it = self->m_shown.find(id);
                if (it == self->m_shown.end())
                    continue; // removed meanwhile
                it->id = nid;
                it->awaitingId = false;
                if (nid == 0) {
                    it->queued.reset(); // nobody is showing notifications
                    continue;
                }
                if (it->queued) {
                    updates.append(*it->queued);
                    it->queued.reset();
                }
            }
            for (const Message& update : std::as_const(updates))
                self->send(update, nid);
        });
}

QString TunnelAlerts::nameOf(const QUuid& id) const
{
    for (const TunnelConfig& tunnel : m_manager->tunnels()) {
        if (tunnel.id == id)
            return tunnel.name;
    }
    return QString();
}
