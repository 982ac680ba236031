#pragma once

// A notification server for tests: owns org.freedesktop.Notifications on its
// own connection to the session bus, records every Notify call and can emit
// ActionInvoked as a user's click would.

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class FakeNotificationServer : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        quint32 replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        qint32 timeout = 0;
        quint32 id = 0; // what the server answered
    };

    // On the session bus, or on the bus at `address`. Each server has a
    // connection of its own, so a second one stands for a restarted server.
    explicit FakeNotificationServer(const QString& address = QString());
    ~FakeNotificationServer() override;

    // What GetCapabilities answers; "actions" and "body" at first.
    void setCapabilities(const QStringList& capabilities) { m_capabilities = capabilities; }
    int capabilityRequests() const { return m_capabilityRequests; }
    // The unique name of this server's connection.
    QString uniqueName() const { return m_bus.baseService(); }

    // Takes the name on the bus; false when it could not. Other programs of the
    // test session may send notifications too (a Pipewick under test, say):
    // only calls from `recordOnlyFrom` (a unique bus name) are recorded, by
    // default this process's session bus connection.
    bool start(const QString& recordOnlyFrom = QDBusConnection::sessionBus().baseService());
    void stop();

    const QList<Call>& calls() const { return m_calls; }
    // Called with each call recorded, once it is.
    std::function<void(const Call&)> onCall;
    void clear() { m_calls.clear(); }
    void invokeAction(quint32 id, const QString& actionKey);

public Q_SLOTS:
    // The org.freedesktop.Notifications methods a client uses.
    quint32 Notify(const QString& appName, quint32 replacesId, const QString& appIcon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, qint32 timeout);
    void CloseNotification(quint32 id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

Q_SIGNALS:
    void NotificationClosed(quint32 id, quint32 reason);
    void ActionInvoked(quint32 id, const QString& actionKey);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    QList<Call> m_calls;
    QStringList m_capabilities { QStringLiteral("actions"), QStringLiteral("body") };
    quint32 m_lastId = 0;
    int m_capabilityRequests = 0;
    bool m_started = false;
    QString m_recordOnlyFrom;
};
