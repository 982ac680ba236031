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
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString& oldOwner, const QString&) {
            // A first server, started by our own question perhaps, may already
            // have answered it and given ids: they are its own, and stay.
            if (!oldOwner.isEmpty()) {
                ++m_ownerChanges;
                m_capabilitiesKnown = false;
                // Ids belong to one server instance: a new one would take an
                // old id for one of its own notifications (another program's,
                // even) and replace it.
                for (Shown& shown : m_shown)
                    shown.id = 0;
            }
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

void DesktopNotifications::notify(const QString& summary, const QString& body, quint32 replacesId,
    std::function<void(quint32)> shown, const QString& actionLabel)
{
    Pending notification { summary, body, replacesId, std::move(shown), actionLabel };
    if (m_capabilitiesKnown) {
        send(std::move(notification));
        return;
    }
    m_waiting.append(std::move(notification));
    askCapabilities();
}

void DesktopNotifications::notifyAbout(
    const QStringList& keys, const QString& summary, const QString& body, const QStringList& replacing)
{
    const About about { keys, summary, body };
    for (const QString& key : keys) {
        Shown& shown = m_shown[key];
        if (shown.awaitingId) {
            shown.queued = about;
            return;
        }
    }
    quint32 replacesId = 0;
    for (const QString& key : replacing) {
        if (const auto found = m_shown.constFind(key); found != m_shown.cend() && found->id != 0) {
            replacesId = found->id;
            break;
        }
    }
    sendAbout(about, replacesId);
}

void DesktopNotifications::sendAbout(const About& about, quint32 replacesId)
{
    for (const QString& key : about.keys) {
        Shown& shown = m_shown[key];
        shown.awaitingId = true;
        shown.leads = key == about.keys.first();
    }
    notify(about.summary, about.body, replacesId, [this, keys = about.keys](quint32 id) { onShownAbout(keys, id); });
}

void DesktopNotifications::onShownAbout(const QStringList& keys, quint32 id)
{
    QList<About> updates;
    for (const QString& key : keys) {
        Shown& shown = m_shown[key];
        shown.id = id;
        shown.awaitingId = false;
        if (id == 0) {
            shown.queued.reset(); // nobody is showing notifications
            continue;
        }
        if (shown.queued)
            updates.append(*std::exchange(shown.queued, std::nullopt));
    }
    for (const About& update : std::as_const(updates))
        sendAbout(update, id);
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
    const QStringList actions { QStringLiteral("default"),
        notification.actionLabel.isEmpty() ? tr("Show Log") : notification.actionLabel };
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
    if (actionKey != QLatin1String("default") || id == 0)
        return;
    // A notification about several keys reports the first one.
    std::optional<QString> match;
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        if (it->id != id)
            continue;
        if (it->leads) {
            match = it.key();
            break;
        }
        if (!match)
            match = it.key();
    }
    if (match)
        Q_EMIT activated(*match);
}
