/*
 * Serves the desktop notification interface on a bus connection of its own, so calls from the code
 * under test cross D-Bus and end up as recorded data. start() exports the object and claims the
 * name; Notify() then answers with an id and keeps the call if its sender passes the filter.
 * invokeAction() and CloseNotification() send signals the other way, to the clients.
 */
#include "FakeNotificationServer.h"

#include <QDBusConnectionInterface>

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

namespace {
QString nextConnectionName()
{
    // Qt shares connections by name within a process, so a repeated name would give two servers
    // one connection.
    static int servers = 0;
    return QStringLiteral("fake-notification-server-%1").arg(++servers);
}
} // namespace

FakeNotificationServer::FakeNotificationServer(const QString& address)
    : m_connectionName(nextConnectionName())
    , m_bus(address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
                              : QDBusConnection::connectToBus(address, m_connectionName))
{ }

FakeNotificationServer::~FakeNotificationServer()
{
    stop();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeNotificationServer::start(const QString& recordOnlyFrom)
{
    // Set before the early return, so calling start() on a running server still changes the
    // filter.
    m_recordOnlyFrom = recordOnlyFrom;
    if (m_started)
        return true;
    // Exported before the name is claimed, so a client that sees the name appear finds the object
    // there.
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
    // A replacement keeps its id and leaves the counter alone: replacesId 0, 0, 1 is answered with
    // 1, 2, 1.
    const quint32 id = replacesId != 0 ? replacesId : ++m_lastId;
    // message() is valid only during a D-Bus call, hence the check before it; direct calls are
    // recorded. A filtered call still uses up an id.
    if (m_recordOnlyFrom.isEmpty() || !calledFromDBus() || message().service() == m_recordOnlyFrom) {
        m_calls.append({ appName, replacesId, appIcon, summary, body, actions, hints, timeout, id });
        if (onCall)
            onCall(m_calls.last());
    }
    return id;
}

void FakeNotificationServer::CloseNotification(quint32 id)
{
    // Reason 3 means closed by a CloseNotification call; it is sent for unknown ids too.
    Q_EMIT NotificationClosed(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities()
{
    ++m_capabilityRequests;
    return m_capabilities;
}

QString FakeNotificationServer::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("Pipewick tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notification-server");
}
