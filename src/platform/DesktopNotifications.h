#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>

// Desktop notifications the freedesktop way: org.freedesktop.Notifications on
// the session bus. Calls are asynchronous; where no notification server
// answers, nothing is shown and nothing else happens.
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    explicit DesktopNotifications(
        const QDBusConnection& bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Shows a notification with a default action, or replaces the one with
    // `replacesId` when it is not 0. `shown` receives the server's id for it,
    // or 0 when no server took it.
    void notify(
        const QString& summary, const QString& body, quint32 replacesId, std::function<void(quint32 id)> shown = {});

Q_SIGNALS:
    // The user picked an action of one of our notifications ("default" for a
    // click on the notification itself).
    void actionInvoked(quint32 id, const QString& actionKey);

private Q_SLOTS:
    void onActionInvoked(quint32 id, const QString& actionKey);

private:
    QDBusConnection m_bus;
};
