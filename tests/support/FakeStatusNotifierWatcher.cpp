#include "FakeStatusNotifierWatcher.h"

#include <QDBusConnection>

using namespace Qt::StringLiterals;

namespace {
const QString connectionName = u"watcher"_s;
} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher()
{
    moveToThread(&m_thread);
    m_thread.start();
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    QDBusConnection::disconnectFromBus(connectionName);
    m_thread.quit();
    m_thread.wait();
}

bool FakeStatusNotifierWatcher::setShown(bool shown)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    if (!shown)
        return bus.unregisterService(u"org.kde.StatusNotifierWatcher"_s);
    bus.registerObject(
        u"/StatusNotifierWatcher"_s, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    return bus.registerService(u"org.kde.StatusNotifierWatcher"_s);
}

QStringList FakeStatusNotifierWatcher::registeredStatusNotifierItems() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service)
{
    QMutexLocker lock(&m_mutex);
    m_items.append(service);
}
