/*
 * Plays the watcher on a named session bus connection, with the object living in its own thread,
 * so incoming calls are served there while the test drives it from another. Both sides share the
 * items, the host mode and the read count under m_mutex. setShown(true) has to come first, because
 * announceHost() and draw() look the connection up by its name.
 */
#include "FakeStatusNotifierWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>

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
    // Cut the connection first so no further calls arrive, then end the event loop; a QThread must
    // not be destroyed while running.
    QDBusConnection::disconnectFromBus(connectionName);
    m_thread.quit();
    m_thread.wait();
}

bool FakeStatusNotifierWatcher::setShown(bool shown)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    if (!shown) {
        QMutexLocker lock(&m_mutex);
        m_items.clear();
        // Only the name is given up. The object stays exported, so a later show depends on the
        // name alone.
        return bus.unregisterService(u"org.kde.StatusNotifierWatcher"_s);
    }
    bus.registerObject(
        u"/StatusNotifierWatcher"_s, this, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    return bus.registerService(u"org.kde.StatusNotifierWatcher"_s);
}

void FakeStatusNotifierWatcher::setHost(Host host)
{
    QMutexLocker lock(&m_mutex);
    m_host = host;
}

void FakeStatusNotifierWatcher::announceHost(bool registered)
{
    // Copied under the lock and drawn after its release, because draw() locks the same
    // non-recursive mutex.
    QStringList items;
    {
        QMutexLocker lock(&m_mutex);
        m_host = registered ? Host::Drawing : Host::NoneAndSaysSo;
        items = m_items;
    }
    QDBusConnection(connectionName)
        .send(QDBusMessage::createSignal(u"/StatusNotifierWatcher"_s, u"org.kde.StatusNotifierWatcher"_s,
            registered ? u"StatusNotifierHostRegistered"_s : u"StatusNotifierHostUnregistered"_s));
    if (registered) {
        for (const QString& service : std::as_const(items))
            draw(service);
    }
}

bool FakeStatusNotifierWatcher::isStatusNotifierHostRegistered() const
{
    QMutexLocker lock(&m_mutex);
    // NoneButSaysOne answers true here although nothing gets drawn.
    return m_host != Host::NoneAndSaysSo;
}

QStringList FakeStatusNotifierWatcher::registeredStatusNotifierItems() const
{
    QMutexLocker lock(&m_mutex);
    return m_items;
}

int FakeStatusNotifierWatcher::itemReads() const
{
    QMutexLocker lock(&m_mutex);
    return m_itemReads;
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service)
{
    bool drawn = false;
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(service);
        // Decided under the same lock as the append, so an item racing with announceHost(true) is
        // drawn once: either here or from that call's copy.
        drawn = m_host == Host::Drawing;
    }
    if (drawn)
        draw(service);
}

void FakeStatusNotifierWatcher::draw(const QString& service)
{
    // What a host reads first to draw an item; sent without waiting for the
    // answer, as the item answers from the main thread.
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s, u"GetAll"_s);
    call.setArguments({ u"org.kde.StatusNotifierItem"_s });
    QDBusConnection(connectionName).call(call, QDBus::NoBlock);
    QMutexLocker lock(&m_mutex);
    // Counts requests sent, whether or not the item answers.
    ++m_itemReads;
}
