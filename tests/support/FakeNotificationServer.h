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

    FakeNotificationServer();
    ~FakeNotificationServer() override;

    // Takes the name on the bus; false when it could not. Other programs of the
    // test session may send notifications too (a Pipewick under test, say):
    // only calls from `recordOnlyFrom` (a unique bus name) are recorded, by
    // default this process's session bus connection.
    bool start(const QString& recordOnlyFrom = QDBusConnection::sessionBus().baseService());
    void stop();

    const QList<Call>& calls() const { return m_calls; }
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
    QDBusConnection m_bus;
    QList<Call> m_calls;
    quint32 m_lastId = 0;
    bool m_started = false;
    QString m_recordOnlyFrom;
};
