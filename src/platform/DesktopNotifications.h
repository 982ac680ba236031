#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDBusServiceWatcher;

// Desktop notifications the freedesktop way: org.freedesktop.Notifications on
// the session bus. Calls are asynchronous and may start a notification server
// through D-Bus activation, as desktops without a resident one expect; where
// none answers, nothing is shown and nothing else happens.
// Bodies are plain text: for a server that reads them as markup they go out
// escaped, which is why the server's capabilities are asked first (once per
// server instance). Notifications about named things (keys) keep the server's
// id of the last one per key, so a later one can replace it, and forget them
// when a server goes or is replaced, not when the first one comes.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(
        const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Shows a notification with a default action, or replaces the one with
    // `replacesId` when it is not 0. `shown` receives the server's id for it,
    // or 0 when no server took it. `actionLabel` names the default action
    // where a server shows it as a button ("Show Log" when empty).
    void notify(const QString& summary, const QString& body, quint32 replacesId,
        std::function<void(quint32 id)> shown = {}, const QString& actionLabel = {});
    // A notification about `keys`, the first one's being what a click on it
    // reports. It replaces the last one about the first of `replacing` that
    // the server shows, else it is a new one. One about a key whose last
    // notification has no id yet waits for that id and then replaces it.
    void notifyAbout(
        const QStringList& keys, const QString& summary, const QString& body, const QStringList& replacing = {});

    // The picture sent where the "pipewick" icon is not installed in the icon
    // theme (a build tree, say): 8-bit RGBA rows of `rowStride` bytes.
    void setFallbackImage(int width, int height, int rowStride, const QByteArray& rgba);
    bool hasFallbackImage() const { return !m_imageData.isEmpty(); }

    // Whether the icon theme has Pipewick's icon, as notification servers look
    // for it (hicolor under the XDG data folders).
    static bool themeIconInstalled();

Q_SIGNALS:
    // The user picked an action of one of our notifications ("default" for a
    // click on the notification itself).
    void actionInvoked(quint32 id, const QString& actionKey);
    // The user clicked a notification sent by notifyAbout(): its first key.
    void activated(const QString& key);
    // org.freedesktop.Notifications changed owner (the server restarted, was
    // replaced or went away): the ids it gave mean nothing to the next one.
    void serverChanged();

private Q_SLOTS:
    void onActionInvoked(quint32 id, const QString& actionKey);

private:
    struct Pending
    {
        QString summary;
        QString body;
        quint32 replacesId = 0;
        std::function<void(quint32)> shown;
        QString actionLabel;
    };

    struct About
    {
        QStringList keys;
        QString summary;
        QString body;
    };
    struct Shown
    {
        quint32 id = 0; // the server's id of the last notification about the key
        bool awaitingId = false;
        bool leads = false; // the key came first in it
        std::optional<About> queued;
    };

    void askCapabilities();
    void send(Pending notification);
    void sendAbout(const About& about, quint32 replacesId);
    void onShownAbout(const QStringList& keys, quint32 id);

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher;
    // What the current server can do; unknown again after a change of owner.
    bool m_capabilitiesKnown = false;
    bool m_bodyMarkup = false;
    bool m_askingCapabilities = false;
    quint64 m_ownerChanges = 0;
    QList<Pending> m_waiting; // until the capabilities are known
    QHash<QString, Shown> m_shown; // by key
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    int m_imageRowStride = 0;
    QByteArray m_imageData;
};
