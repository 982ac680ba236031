/*
 * Turns two sources, a change of owner on the session bus and an X11 client message, into one
 * queued signal, mayHaveChanged. The signal carries no answer: isAvailable() asks Qt anew each
 * time.
 */
#include "app/TrayAvailability.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

TrayAvailability::TrayAvailability(QObject* parent)
    : QObject(parent)
{
    m_watcher = new QDBusServiceWatcher(QStringLiteral("org.kde.StatusNotifierWatcher"), QDBusConnection::sessionBus(),
        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &TrayAvailability::mayHaveChanged,
        Qt::QueuedConnection);

    // On platforms other than xcb this stays null, no filter is installed, and only the bus
    // watcher reports.
    auto* x11 = qGuiApp && QGuiApplication::platformName() == QLatin1String("xcb")
        ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
        : nullptr;
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr) {
        const char name[] = "MANAGER";
        // The length is 7, without the terminating null of the 8-byte array. The 0 has the server
        // create a missing atom, so a tray starting later matches it.
        const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, sizeof(name) - 1, name);
        // The reply is the caller's to free; without one the atom stays 0 and the filter ignores
        // every event.
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
            m_managerAtom = reply->atom;
            std::free(reply);
        }
        // Qt already listens on the root window for these messages (its own
        // tray icon docks when they come); this only looks at them too.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
}

TrayAvailability::~TrayAvailability()
{
    // The application may already be gone; removing a filter that was never installed does
    // nothing.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TrayAvailability::isAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool TrayAvailability::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_managerAtom == 0 || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events made with SendEvent: a client message, 33, then arrives as 161 and
    // would not match unmasked.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    if (client->type == m_managerAtom)
        QMetaObject::invokeMethod(this, &TrayAvailability::mayHaveChanged, Qt::QueuedConnection);
    // False lets Qt handle the message as well.
    return false;
}
