#include "app/LaunchSequence.h"

#include "app/DesktopHints.h"
#include "app/LoginNotices.h"
#include "app/NotificationPicture.h"
#include "app/TaskBarBadge.h"
#include "app/TaskBarPreference.h"
#include "app/TrayFallback.h"
#include "app/WindowPresenter.h"
#include "platform/DesktopNotifications.h"
#include "platform/NetlinkNetworkMonitor.h"
#include "platform/SleepWatcher.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelAlerts.h"
#include "supervision/TunnelManager.h"
#include "tray/TrayAvailability.h"
#include "tray/TrayController.h"

#include <QDBusConnection>
#include <QDebug>
#include <QStringList>
#include <QUuid>

namespace {

QStringList keysOf(const QList<QUuid>& tunnels)
{
    QStringList keys;
    for (const QUuid& id : tunnels)
        keys.append(id.toString());
    return keys;
}

} // namespace

LaunchSequence::LaunchSequence(
    TunnelManager& manager, WindowPresenter& windows, TaskBarPreference& taskBar, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_windows(windows)
    , m_taskBar(taskBar)
{ }

LaunchSequence::~LaunchSequence()
{
    // The manager outlives what it listens to here: it stops listening first.
    if (m_networkMonitor)
        m_manager.setNetworkMonitor(nullptr);
    if (m_sleepWatcher)
        m_manager.setSleepWatcher(nullptr);
}

void LaunchSequence::run()
{
    // Children recorded by an earlier run go before this run starts any.
    if (const std::optional<QString> failure = m_manager.ledger().terminateOrphanedProcesses())
        qWarning().noquote() << "Could not empty the list of children in the settings:" << *failure;
    bringUpTray();
    // Watching before the first start, so a launch tunnel that dies later is told.
    watchForNotifications();

    // Before the first start: a launch tunnel that fails at login, before the
    // network is up, waits for it rather than retrying blind.
    m_networkMonitor = NetlinkNetworkMonitor::create();
    m_manager.setNetworkMonitor(m_networkMonitor.get());
    // A wake-up is when a tunnel that looks connected may have quietly died.
    m_sleepWatcher = std::make_unique<SleepWatcher>();
    m_manager.setSleepWatcher(m_sleepWatcher.get());
    m_manager.startLaunchTunnels();

    m_taskBar.follow();

    // Without a tray the Settings window is the only way in; it opens when
    // the wait for one ends without a tray (TrayFallback).
    if (m_manager.tunnels().isEmpty() || m_manager.preferences().showInTaskBar())
        m_windows.showSettings();
}

void LaunchSequence::bringUpTray()
{
    m_trayAvailability = std::make_unique<TrayAvailability>();
    m_trayController = std::make_unique<TrayController>(m_manager, *m_trayAvailability);
    m_badge = std::make_unique<TaskBarBadge>(m_manager);
    // The icon is shown even without a tray: Qt docks a shown XEmbed icon once
    // a tray appears, and the StatusNotifierItem registers with a watcher
    // that comes. The dock request to the tray goes out now: what follows (a
    // Settings window to build, tunnels to start) would otherwise hold it back.
    DesktopHints::flush();
    m_trayFallback = std::make_unique<TrayFallback>(*m_trayAvailability, m_windows, *m_trayController->menu());
    m_trayFallback->start();
}

void LaunchSequence::watchForNotifications()
{
    m_notifications = std::make_unique<DesktopNotifications>(QDBusConnection::sessionBus());
    NotificationPicture::useBuiltInIconWithoutTheme(*m_notifications);
    // The engine decides what to tell; the desktop shows it, one key per tunnel.
    TunnelAlerts& alerts = m_manager.alerts();
    DesktopNotifications* notifications = m_notifications.get();
    connect(&alerts, &TunnelAlerts::alertRaised, notifications, [notifications](const TunnelAlerts::Alert& alert) {
        notifications->notifyAbout(keysOf(alert.tunnels), alert.summary, alert.body, keysOf(alert.replaces));
    });
    connect(notifications, &DesktopNotifications::activated, &alerts,
        [&alerts](const QString& key) { alerts.activate(QUuid::fromString(key)); });
    // A forward's login page: shown, and opened only from its notification.
    m_loginNotices = std::make_unique<LoginNotices>(m_manager, *notifications);
}
