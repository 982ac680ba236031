#include "app/TunnelAlerts.h"

#include "platform/DesktopNotifications.h"
#include "supervision/TunnelManager.h"

#include <QPointer>
#include <QTimer>

TunnelAlerts::TunnelAlerts(TunnelManager* manager, DesktopNotifications* notifications, int intervalMs, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_notifications(notifications)
    , m_intervalMs(intervalMs)
{
    m_clock.start();
    for (const TunnelConfig& tunnel : m_manager->tunnels())
        m_watches[tunnel.id].state = m_manager->state(tunnel.id);
    connect(m_manager, &TunnelManager::tunnelStateChanged, this, &TunnelAlerts::onStateChanged);
    connect(m_manager, &TunnelManager::tunnelsChanged, this, &TunnelAlerts::onTunnelsChanged);
    connect(m_notifications, &DesktopNotifications::actionInvoked, this, [this](quint32 nid, const QString& key) {
        if (key != QLatin1String("default") || nid == 0)
            return;
        for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
            if (it->id == nid) {
                Q_EMIT showLogRequested(it.key());
                return;
            }
        }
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
        if (previous.isRunning() && !watch.startedThisTurn)
            alert(id, QStringLiteral("Tunnel failed: ") + nameOf(id), current.message());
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
        if (watch.reconnectAlerted) {
            watch.reconnectAlerted = false;
            alert(id, QStringLiteral("Tunnel back: ") + nameOf(id), current.label());
        }
        break;
    case TunnelState::Kind::Stopping:
    case TunnelState::Kind::Stopped:
        stopReconnectTimer(watch);
        watch.reconnectAlerted = false;
        break;
    }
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
    alert(id, QStringLiteral("Tunnel reconnecting: ") + nameOf(id), QStringLiteral("No connection for 30 seconds."));
}

void TunnelAlerts::stopReconnectTimer(Watch& watch)
{
    if (watch.reconnectTimer) {
        watch.reconnectTimer->deleteLater();
        watch.reconnectTimer = nullptr;
    }
}

void TunnelAlerts::alert(const QUuid& id, const QString& summary, const QString& body)
{
    if (!m_manager->notificationsEnabled())
        return;
    Shown& shown = m_shown[id];
    const qint64 now = m_clock.elapsed();
    if (shown.awaitingId) {
        // The server has not told us the id of the last one yet: send this
        // as its update once it has.
        shown.queued = std::make_pair(summary, body);
        return;
    }
    if (shown.id != 0 && now < shown.windowEndsMs) {
        send(id, summary, body, shown.id);
        return;
    }
    shown.windowEndsMs = now + m_intervalMs;
    send(id, summary, body, 0);
}

void TunnelAlerts::send(const QUuid& id, const QString& summary, const QString& body, quint32 replacesId)
{
    m_shown[id].awaitingId = true;
    m_notifications->notify(summary, body, replacesId, [self = QPointer<TunnelAlerts>(this), id](quint32 nid) {
        if (!self)
            return;
        auto it = self->m_shown.find(id);
        if (it == self->m_shown.end())
            return;
        it->id = nid;
        it->awaitingId = false;
        if (nid == 0) {
            it->queued.reset(); // nobody is showing notifications
            return;
        }
        if (it->queued) {
            const auto [summary, body] = *it->queued;
            it->queued.reset();
            self->send(id, summary, body, nid);
        }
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
