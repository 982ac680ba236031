#include "FakeNotificationServer.h"

#include <QDBusConnectionInterface>

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotificationServer::FakeNotificationServer()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-notification-server")))
{ }

FakeNotificationServer::~FakeNotificationServer()
{
    stop();
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notification-server"));
}

bool FakeNotificationServer::start(const QString& recordOnlyFrom)
{
    m_recordOnlyFrom = recordOnlyFrom;
    if (m_started)
        return true;
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return false;
    if (!m_bus.registerService(serviceName)) {
        m_bus.unregisterObject(objectPath);
        return false;
    }
    m_started = true;
    return true;
}

void FakeNotificationServer::stop()
{
    if (!m_started)
        return;
    m_bus.unregisterService(serviceName);
    m_bus.unregisterObject(objectPath);
    m_started = false;
}

void FakeNotificationServer::invokeAction(quint32 id, const QString& actionKey)
{
    Q_EMIT ActionInvoked(id, actionKey);
}

quint32 FakeNotificationServer::Notify(const QString& appName, quint32 replacesId, const QString& appIcon,
    const QString& summary, const QString& body, const QStringList& actions, const QVariantMap& hints, qint32 timeout)
{
    const quint32 id = replacesId != 0 ? replacesId : ++m_lastId;
    if (m_recordOnlyFrom.isEmpty() || !calledFromDBus() || message().service() == m_recordOnlyFrom)
        m_calls.append({ appName, replacesId, appIcon, summary, body, actions, hints, timeout, id });
    return id;
}

void FakeNotificationServer::CloseNotification(quint32 id)
{
    Q_EMIT NotificationClosed(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    return { QStringLiteral("actions"), QStringLiteral("body") };
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("Pipewick tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-server");
}
