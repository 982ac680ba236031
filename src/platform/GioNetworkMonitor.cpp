/*
 * Answers whether the network is up by asking GLib's shared GNetworkMonitor, and passes its
 * "network-changed" signal on as networkChanged(). create() returns nothing unless it runs on the
 * main thread under Qt's GLib dispatcher. The state is read from GLib at each call and not cached
 * here.
 */
#include "platform/GioNetworkMonitor.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <gio/gio.h>

std::unique_ptr<GioNetworkMonitor> GioNetworkMonitor::create()
{
    const QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib"))
        return nullptr;
    // The monitor delivers on the context that is thread-default where it is
    // first made: the main thread's, which Qt's dispatcher iterates.
    if (QThread::currentThread() != dispatcher->thread())
        return nullptr;
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (!monitor)
        return nullptr;
    return std::unique_ptr<GioNetworkMonitor>(new GioNetworkMonitor(monitor));
}

GioNetworkMonitor::GioNetworkMonitor(_GNetworkMonitor* monitor)
    : NetworkMonitor(nullptr)
    , m_monitor(G_NETWORK_MONITOR(g_object_ref(monitor)))
{
    m_handler = g_signal_connect(m_monitor, "network-changed", G_CALLBACK(&GioNetworkMonitor::onNetworkChanged), this);
}

GioNetworkMonitor::~GioNetworkMonitor()
{
    // The monitor is shared and can outlive this object, while the handler carries a raw `this`:
    // disconnect first, then give the reference back.
    g_signal_handler_disconnect(m_monitor, m_handler);
    g_object_unref(m_monitor);
}

bool GioNetworkMonitor::isNetworkAvailable() const
{
    return g_network_monitor_get_network_available(m_monitor);
}

void GioNetworkMonitor::onNetworkChanged(_GNetworkMonitor*, int available, void* self)
{
    Q_EMIT static_cast<GioNetworkMonitor*>(self)->networkChanged(available != FALSE);
}
