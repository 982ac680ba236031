#include "tray/TrayAvailability.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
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

constexpr const char* watcherPath = "/StatusNotifierWatcher";

} // namespace

TrayAvailability::TrayAvailability(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcherService = QString::fromLatin1(statusNotifierWatcherService);
    m_hostWait.setSingleShot(true);
    m_hostWait.setInterval(HostWaitMs);
    connect(&m_hostWait, &QTimer::timeout, this, [this] {
        if (m_host == Host::Waiting)
            setHost(Host::Absent);
    });
    // A watcher that keeps a list of hosts says when one comes or goes.
    bus.connect(watcherService, QString::fromLatin1(watcherPath), watcherService,
        QStringLiteral("StatusNotifierHostRegistered"), this, SLOT(hostRegistered()));
    bus.connect(watcherService, QString::fromLatin1(watcherPath), watcherService,
        QStringLiteral("StatusNotifierHostUnregistered"), this, SLOT(hostUnregistered()));
    m_watcher = new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    // The signal says who owns the name now: nothing to ask afterwards, so a
    // panel that restarts (name gone, name back) cannot be read in between.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
        [this](const QString&, const QString&, const QString& newOwner) { watcherOwnerChanged(newOwner); });
    // NameHasOwner is answered by the bus daemon itself, at once.
    if (const QDBusConnectionInterface* daemon = bus.interface())
        m_watcherPresent = daemon->isServiceRegistered(watcherService).value();
    if (m_watcherPresent)
        waitForHost();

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
    const bool wasAvailable = isAvailable();
    const bool hadWatcher = m_watcherPresent;
    m_watcherPresent = present;
    // A new watcher knows no host of the one before, and gets its own wait.
    if (present)
        waitForHost();
    else
        m_hostWait.stop();
    if (present)
        Q_EMIT statusNotifierWatcherArrived();
    if (present != hadWatcher || wasAvailable != isAvailable())
        Q_EMIT changed();
}

bool TrayAvailability::canDockInXEmbedTray() const
{
    if (!hasXEmbedTray())
        return false;
    if (!m_watcherPresent)
        return true;
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    return false;
#else
    return !m_watcherClaimsHost;
#endif
}

void TrayAvailability::noteItemRead()
{
    if (m_watcherPresent)
        setHost(Host::Seen);
}

void TrayAvailability::waitForHost()
{
    m_host = Host::Waiting;
    m_watcherClaimsHost = false;
    m_hostWait.start();
    askWhetherHostRegistered(false);
}

void TrayAvailability::setHost(Host host)
{
    if (host != Host::Waiting)
        m_hostWait.stop();
    if (host == m_host)
        return;
    m_host = host;
    Q_EMIT changed();
}

void TrayAvailability::hostRegistered()
{
    m_watcherClaimsHost = true;
    noteItemRead();
}

void TrayAvailability::hostUnregistered()
{
    askWhetherHostRegistered(true);
}

void TrayAvailability::askWhetherHostRegistered(bool afterUnregistered)
{
    // Asked without a QDBusInterface (which would introspect the watcher,
    // blocking), and answered on a later turn of the loop.
    const QString watcherService = QString::fromLatin1(statusNotifierWatcherService);
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, QString::fromLatin1(watcherPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call.setArguments({ watcherService, QStringLiteral("IsStatusNotifierHostRegistered") });
    auto* pending = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(
        pending, &QDBusPendingCallWatcher::finished, this, [this, afterUnregistered](QDBusPendingCallWatcher* reply) {
            reply->deleteLater();
            const QDBusPendingReply<QDBusVariant> answer = *reply;
            if (answer.isError() || !m_watcherPresent)
                return;
            const bool claimsHost = answer.value().variant().toBool();
            const bool couldDock = canDockInXEmbedTray();
            m_watcherClaimsHost = claimsHost;
            // A watcher that keeps a list, and whose last host left, has none
            // now. "Yes" proves nothing (some always say it), and "no" from a new
            // watcher may only be a panel that registers its host a moment later.
            if (afterUnregistered && !claimsHost) {
                setHost(Host::Absent);
                return;
            }
            if (couldDock != canDockInXEmbedTray())
                Q_EMIT changed();
        });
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
