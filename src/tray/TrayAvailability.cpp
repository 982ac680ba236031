#include "tray/TrayAvailability.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

namespace {

xcb_connection_t* x11Connection()
{
    auto* x11 = qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")
        ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
        : nullptr;
    return x11 ? x11->connection() : nullptr;
}

quint32 atom(xcb_connection_t* connection, const QByteArray& name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, quint16(name.size()), name.constData());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return 0;
    const quint32 value = reply->atom;
    std::free(reply);
    return value;
}

} // namespace

TrayAvailability::TrayAvailability(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcherService = QString::fromLatin1(statusNotifierWatcherService);
    m_watcher = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // The signal says who owns the name now: nothing to ask afterwards, so a
    // panel that restarts (name gone, name back) cannot be read in between.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) { watcherOwnerChanged(newOwner); });
    // NameHasOwner is answered by the bus daemon itself, at once.
    if (const QDBusConnectionInterface* daemon = bus.interface())
        m_watcherPresent = daemon->isServiceRegistered(watcherService).value();

    if (xcb_connection_t* connection = x11Connection()) {
        m_managerAtom = atom(connection, QByteArrayLiteral("MANAGER"));
        m_selectionAtom = atom(connection, QByteArrayLiteral("_NET_SYSTEM_TRAY_S0"));
        const xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(connection, m_selectionAtom);
        if (xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(connection, cookie, nullptr)) {
            followXEmbedOwner(reply->owner);
            std::free(reply);
        }
        // Qt already listens on the root window for these messages (its own
        // tray icon docks when they come); this only looks at them too.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

TrayAvailability::~TrayAvailability()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

void TrayAvailability::watcherOwnerChanged(const QString& newOwner)
{
    const bool present = !newOwner.isEmpty();
    if (present)
        Q_EMIT statusNotifierWatcherArrived();
    if (present == m_watcherPresent)
        return;
    m_watcherPresent = present;
    Q_EMIT changed();
}

void TrayAvailability::followXEmbedOwner(quint32 window)
{
    m_xembedOwner = window;
    xcb_connection_t* connection = x11Connection();
    if (window == 0 || !connection)
        return;
    // The tray's end is its window's: ask to hear of it.
    const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

bool TrayAvailability::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_managerAtom == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_CLIENT_MESSAGE) {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        if (client->type == m_managerAtom && client->data.data32[1] == m_selectionAtom) {
            const bool had = hasXEmbedTray();
            followXEmbedOwner(client->data.data32[2]);
            if (!had)
                Q_EMIT changed();
        }
    } else if (type == XCB_DESTROY_NOTIFY) {
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (m_xembedOwner != 0 && destroyed->window == m_xembedOwner) {
            m_xembedOwner = 0;
            Q_EMIT changed();
        }
    }
    return false;
}
