#include "platform/DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Only signals from the notification server's path and interface; the id
    // check in the owner tells ours apart from other programs' notifications.
    m_bus.connect(
        service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(quint32, QString)));
}

void DesktopNotifications::notify(
    const QString& summary, const QString& body, quint32 replacesId, std::function<void(quint32)> shown)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QStringList actions { QStringLiteral("default"), QStringLiteral("Show Log") };
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pipewick"));
    call << QStringLiteral("Pipewick") << replacesId << QStringLiteral("pipewick") << summary << body << actions
         << hints << qint32(-1);
    // No autostart of a server that is not running: where none answers there
    // is nothing to show, and starting one on our behalf is not our call.
    call.setAutoStartService(false);

    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, shown = std::move(shown)] {
        watcher->deleteLater();
        const QDBusPendingReply<quint32> reply = *watcher;
        if (shown)
            shown(reply.isValid() ? reply.value() : 0);
    });
}

void DesktopNotifications::onActionInvoked(quint32 id, const QString& actionKey)
{
    Q_EMIT actionInvoked(id, actionKey);
}
