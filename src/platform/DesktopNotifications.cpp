#include "platform/DesktopNotifications.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStandardPaths>
#include <QVariantMap>

namespace {
const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
const QString iconName = QStringLiteral("pipewick");
} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_watcher(new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    // Only signals from the notification server's path and interface; the id
    // check in the owner tells ours apart from other programs' notifications.
    m_bus.connect(
        service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(quint32, QString)));
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
        ++m_ownerChanges;
        m_capabilitiesKnown = false;
        Q_EMIT serverChanged();
    });
}

void DesktopNotifications::setFallbackImage(int width, int height, int rowStride, const QByteArray& rgba)
{
    const bool fits = width > 0 && height > 0 && rowStride >= 4 * width && rgba.size() >= qsizetype(rowStride) * height;
    m_imageWidth = fits ? width : 0;
    m_imageHeight = fits ? height : 0;
    m_imageRowStride = fits ? rowStride : 0;
    m_imageData = fits ? rgba : QByteArray();
}

bool DesktopNotifications::themeIconInstalled()
{
    for (const char* file : { "icons/hicolor/scalable/apps/pipewick.svg", "icons/hicolor/48x48/apps/pipewick.png" }) {
        if (!QStandardPaths::locate(QStandardPaths::GenericDataLocation, QLatin1String(file)).isEmpty())
            return true;
    }
    return false;
}

void DesktopNotifications::notify(
    const QString& summary, const QString& body, quint32 replacesId, std::function<void(quint32)> shown)
{
    Pending notification { summary, body, replacesId, std::move(shown) };
    if (m_capabilitiesKnown) {
        send(std::move(notification));
        return;
    }
    m_waiting.append(std::move(notification));
    askCapabilities();
}

void DesktopNotifications::askCapabilities()
{
    if (m_askingCapabilities)
        return;
    m_askingCapabilities = true;
    // May start the server by activation, like the Notify that follows.
    const QDBusMessage call
        = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    const quint64 asked = m_ownerChanges;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, asked] {
        watcher->deleteLater();
        m_askingCapabilities = false;
        const QDBusPendingReply<QStringList> reply = *watcher;
        if (reply.isValid()) {
            m_bodyMarkup = reply.value().contains(QStringLiteral("body-markup"));
            // An answer from a server that has been replaced since is no
            // guide to the new one: ask that one on the next notification.
            m_capabilitiesKnown = asked == m_ownerChanges;
        } else {
            // No server (or one that cannot say): escaping is the side that
            // never lets a child's output turn into markup.
            m_bodyMarkup = true;
        }
        const QList<Pending> waiting = std::exchange(m_waiting, {});
        for (const Pending& notification : waiting)
            send(notification);
    });
}

void DesktopNotifications::send(Pending notification)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    const QStringList actions { QStringLiteral("default"), tr("Show Log") };
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("pipewick"));
    QString appIcon = iconName;
    if (!m_imageData.isEmpty() && !themeIconInstalled()) {
        // A theme name the server cannot find shows as a broken image: send
        // the picture itself instead.
        appIcon.clear();
        QDBusArgument image;
        image.beginStructure();
        image << m_imageWidth << m_imageHeight << m_imageRowStride << true << 8 << 4 << m_imageData;
        image.endStructure();
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
    }
    const QString body = m_bodyMarkup ? notification.body.toHtmlEscaped() : notification.body;
    call << QStringLiteral("Pipewick") << notification.replacesId << appIcon << notification.summary << body << actions
         << hints << qint32(-1);

    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, shown = std::move(notification.shown)] {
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
