/*
 * Wires the application's parts together and forwards requests to them. Quit requests from the
 * windows, the tray and a second launch all end in requestQuit(), which starts the manager's quit
 * sequence; its end comes back out as quitFinished(). The tray's signals can only be connected
 * once the launch has run, because the launch makes the tray controller.
 */
#include "app/AppShell.h"

#include "app/InstanceQueries.h"
#include "app/LaunchSequence.h"
#include "app/TaskBarPreference.h"
#include "app/WindowPresenter.h"
#include "platform/SecretStore.h"
#include "supervision/QuitSequence.h"
#include "supervision/TunnelAlerts.h"
#include "supervision/TunnelManager.h"
#include "tray/TrayController.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

// The initialisers run in the order the members are declared in the header, and each one
// dereferences pointers set before it, so the two orders must stay in step.
AppShell::AppShell(QObject* parent)
    : QObject(parent)
    , m_manager(std::make_unique<TunnelManager>(std::make_unique<SecretStore>()))
    , m_windows(std::make_unique<WindowPresenter>(*m_manager))
    , m_taskBar(std::make_unique<TaskBarPreference>(*m_manager, *m_windows))
    , m_launch(std::make_unique<LaunchSequence>(*m_manager, *m_windows, *m_taskBar))
    , m_queries(std::make_unique<InstanceQueries>(*m_manager))
{
    // Queued, so that the menu closes before the quit sequence starts.
    connect(m_windows.get(), &WindowPresenter::quitRequested, this, &AppShell::requestQuit, Qt::QueuedConnection);
    // Signal to signal: quitFinished() goes out whenever the sequence reports its end, with no
    // slot in between.
    connect(&m_manager->quitSequence(), &QuitSequence::finished, this, &AppShell::quitFinished);
    connect(&m_manager->alerts(), &TunnelAlerts::showLogRequested, m_windows.get(), &WindowPresenter::showLogsOf);
}

// Defined here because the header only forward-declares the member types, and unique_ptr needs
// them complete to delete them.
AppShell::~AppShell() = default;

TrayController* AppShell::trayController() const
{
    return m_launch->trayController();
}

DesktopNotifications* AppShell::notifications() const
{
    return m_launch->notifications();
}

void AppShell::applyTaskBarPreference()
{
    m_taskBar->apply();
}

void AppShell::launch()
{
    m_launch->run();
    // Must follow run(): until then there is no tray controller to connect to.
    connectLaunched();
}

void AppShell::requestQuit()
{
    m_manager->quitSequence().start();
}

bool AppShell::isQuitting() const
{
    return m_manager->quitSequence().hasStarted();
}

// The token only matters to the two requests that show a window. An unknown request falls through
// and does nothing.
void AppShell::handleRequest(const QString& request, const QString& activationToken)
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

void AppShell::connectLaunched()
{
    // Only a click asks for any of these, on a later turn of the event loop
    // than the launch.
    TrayController* tray = m_launch->trayController();
    WindowPresenter* windows = m_windows.get();
    // The presenter is also the context object, so Qt drops these connections when it is destroyed
    // and the captured pointer is not used after that.
    connect(tray, &TrayController::logsRequested, windows, [windows] { windows->showLogs(std::nullopt); });
    connect(tray, &TrayController::settingsRequested, windows, [windows] { windows->showSettings(); });
    // Queued, so that the menu closes before the quit sequence starts.
    connect(tray, &TrayController::quitRequested, this, &AppShell::requestQuit, Qt::QueuedConnection);
    // Nothing to report when no browser takes it.
    connect(tray, &TrayController::openAddressRequested, this,
        [](const QUrl& address) { QDesktopServices::openUrl(address); });
    connect(tray, &TrayController::copyAddressRequested, this,
        [](const QString& address) { QGuiApplication::clipboard()->setText(address); });
}
