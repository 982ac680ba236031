#include "app/AppDelegate.h"

#include "app/DesktopHints.h"
#include "app/TrayAvailability.h"
#include "app/TunnelAlerts.h"
#include "app/WindowPresenter.h"
#include "platform/DesktopNotifications.h"
#include "platform/GioNetworkMonitor.h"
#include "platform/SecretStore.h"
#include "supervision/ChildLedger.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/TrayController.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

namespace {
// How long the tunnels get to stop on quit before their children are killed,
// and how often the quit looks again whether they have.
constexpr int QuitGraceMs = 4000;
constexpr int QuitRecheckMs = 200;
} // namespace

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent)
    , m_manager(new TunnelManager(std::make_unique<SecretStore>(), this, TokenCalls::Calls::Background))
    , m_windows(new WindowPresenter(m_manager, this))
{
    // Queued, so that the menu closes before the quit sequence starts.
    connect(m_windows, &WindowPresenter::quitRequested, this, &AppDelegate::requestQuit, Qt::QueuedConnection);
}

AppDelegate::~AppDelegate()
{
    // Users before what they use: the tray, then the windows, then the manager.
    delete m_alerts;
    m_trayController.reset();
    delete m_windows;
    delete m_manager;
}

void AppDelegate::applyTaskBarPreference()
{
    applyTaskBarVisibility(m_manager->showInTaskBar());
}

void AppDelegate::launch()
{
    // Children recorded by an earlier run go before this run starts any.
    m_manager->ledger().terminateOrphanedProcesses();

    m_trayAvailability = new TrayAvailability(this);
    m_trayController = std::make_unique<TrayController>(m_manager);
    connectTrayRequests();
    // The icon is shown even without a tray: Qt docks a shown XEmbed icon once
    // a tray appears, and the StatusNotifierItem registers with a watcher
    // that comes. The dock request to the tray goes out now: what follows (a
    // Settings window to build, tunnels to start) would otherwise hold it back.
    DesktopHints::flush();
    connect(m_trayAvailability, &TrayAvailability::changed, this, &AppDelegate::updateTrayFallback);
    // A session often starts Pipewick before its panel: a tray gets a few
    // seconds to announce itself before the windows stand in for it.
    if (!m_trayAvailability->isAvailable()) {
        m_trayWait.setSingleShot(true);
        m_trayWait.setInterval(TrayWaitMs);
        connect(&m_trayWait, &QTimer::timeout, this, &AppDelegate::updateTrayFallback);
        m_trayWait.start();
    }
    updateTrayFallback();

    // Watching before the first start, so a launch tunnel that dies later is told.
    m_notifications = new DesktopNotifications(QDBusConnection::sessionBus(), this);
    // Servers cannot find the theme icon of a Pipewick run from its build
    // tree: for them, the built-in icon goes as a picture.
    if (!DesktopNotifications::themeIconInstalled()) {
        const QImage image = QIcon(QStringLiteral(":/pipewick.svg"))
                                 .pixmap(QSize(64, 64))
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGBA8888);
        if (!image.isNull()) {
            m_notifications->setFallbackImage(image.width(), image.height(), int(image.bytesPerLine()),
                QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
    }
    m_alerts = new TunnelAlerts(m_manager, m_notifications, TunnelAlerts::defaultIntervalMs, this);
    connect(m_alerts, &TunnelAlerts::showLogRequested, m_windows, &WindowPresenter::showLogsOf);

    // Before the first start: a launch tunnel that fails at login, before the
    // network is up, waits for it rather than retrying blind.
    m_networkMonitor = GioNetworkMonitor::create();
    m_manager->setNetworkMonitor(m_networkMonitor.get());
    m_manager->startLaunchTunnels();

    // Only changes re-apply the preference: the value in force now was applied
    // before the loop started, and the manager may announce a value again.
    m_lastShowInTaskBar = m_manager->showInTaskBar();
    if (!m_followsShowInTaskBar) {
        m_followsShowInTaskBar = true;
        connect(m_manager, &TunnelManager::showInTaskBarChanged, this, [this](bool shows) {
            if (shows == m_lastShowInTaskBar)
                return;
            m_lastShowInTaskBar = shows;
            applyTaskBarVisibility(shows);
        });
    }

    // Without a tray the Settings window is the only way in; it opens when
    // the wait for one ends without a tray (updateTrayFallback).
    if (m_manager->tunnels().isEmpty() || m_manager->showInTaskBar())
        m_windows->showSettings();
}

void AppDelegate::requestQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    // Nothing starts while the quit runs, and a waiting tunnel has no child to wait for.
    m_manager->endRestarts();
    if (m_manager->runningCount() < 1 && m_manager->heldChildCount() < 1) {
        Q_EMIT readyToTerminate();
        return;
    }
    m_manager->stopAll();
    // Monotonic, so a clock change during the wait neither cuts it short nor
    // stretches it.
    waitForTunnelsThenTerminate(QDeadlineTimer(QuitGraceMs, Qt::PreciseTimer));
}

void AppDelegate::handleRequest(const QString& request, const QString& activationToken)
{
    if (request == QLatin1String("reopen"))
        m_windows->showSettings(activationToken);
    else if (request == QLatin1String("logs"))
        m_windows->showLogs(std::nullopt, activationToken);
    else if (request == QLatin1String("stop-all"))
        m_manager->stopAll();
    else if (request == QLatin1String("quit"))
        requestQuit();
}

void AppDelegate::connectTrayRequests()
{
    TrayController* tray = m_trayController.get();
    connect(tray, &TrayController::logsRequested, m_windows, [this] { m_windows->showLogs(std::nullopt); });
    connect(tray, &TrayController::settingsRequested, m_windows, [this] { m_windows->showSettings(); });
    // Queued, so that the menu closes before the quit sequence starts.
    connect(tray, &TrayController::quitRequested, this, &AppDelegate::requestQuit, Qt::QueuedConnection);
    // Nothing to report when no browser takes it.
    connect(tray, &TrayController::openAddressRequested, this,
        [](const QUrl& address) { QDesktopServices::openUrl(address); });
}

void AppDelegate::applyTaskBarVisibility(bool shows)
{
    m_windows->setShowsInTaskBar(shows);
    Q_EMIT taskBarVisibilityApplied(shows);
    if (!shows) {
        // After the current event, like a click on the preference that caused it.
        QTimer::singleShot(0, this, &AppDelegate::activateApplication);
    }
}

void AppDelegate::activateApplication()
{
    for (QMainWindow* window : { m_windows->settingsWindow(), m_windows->logsWindow() }) {
        if (window && window->isVisible()) {
            window->raise();
            window->activateWindow();
        }
    }
    Q_EMIT applicationActivated();
}

void AppDelegate::waitForTunnelsThenTerminate(QDeadlineTimer deadline)
{
    // Children of removed tunnels are waited for and ended too.
    if ((m_manager->runningCount() != 0 || m_manager->heldChildCount() != 0) && !deadline.hasExpired()) {
        QTimer::singleShot(
            QuitRecheckMs, Qt::PreciseTimer, this, [this, deadline] { waitForTunnelsThenTerminate(deadline); });
        return;
    }
    m_manager->forceKillAll();
    Q_EMIT readyToTerminate();
}

void AppDelegate::updateTrayFallback()
{
    if (!m_trayController)
        return;
    // Decided from what the tray's own signals said, never asked again
    // afterwards: a panel that restarts cannot be caught half-way.
    m_trayController->setStatusNotifierWatcherPresent(m_trayAvailability->hasStatusNotifierWatcher());
    const bool trayAvailable = m_trayAvailability->isAvailable();
    if (trayAvailable)
        m_trayWait.stop();
    if (m_trayWait.isActive())
        return;
    m_windows->setTunnelsMenu(trayAvailable ? nullptr : m_trayController->menu());
    // Only the launch opens the window for a missing tray; a panel that
    // restarts later leaves the windows as they are.
    if (!m_launchSawTray.has_value()) {
        m_launchSawTray = trayAvailable;
        if (!trayAvailable)
            m_windows->showSettings();
    }
}
