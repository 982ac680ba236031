#include "app/TrayFallback.h"

#include "app/WindowPresenter.h"
#include "tray/TrayAvailability.h"

TrayFallback::TrayFallback(const TrayAvailability& tray, WindowPresenter& windows, QMenu& tunnelsMenu, QObject* parent)
    : QObject(parent)
    , m_tray(tray)
    , m_windows(windows)
    , m_tunnelsMenu(tunnelsMenu)
{
    m_trayWait.setSingleShot(true);
    m_trayWait.setInterval(TrayWaitMs);
    connect(&m_trayWait, &QTimer::timeout, this, &TrayFallback::update);
}

void TrayFallback::start()
{
    connect(&m_tray, &TrayAvailability::changed, this, &TrayFallback::update);
    if (!m_tray.isAvailable() || m_tray.isWaitingForHost())
        m_trayWait.start();
    update();
}

void TrayFallback::update()
{
    // Decided from what the tray's own signals said, never asked again
    // afterwards: a panel that restarts cannot be caught half-way.
    const bool trayAvailable = m_tray.isAvailable();
    if (trayAvailable && !m_tray.isWaitingForHost())
        m_trayWait.stop();
    // The launch also waits for a watcher to show a host (a watcher alone
    // draws nothing), however late in the wait it came.
    if (m_trayWait.isActive() || (!m_launchSawTray.has_value() && m_tray.isWaitingForHost()))
        return;
    m_windows.setTunnelsMenu(trayAvailable ? nullptr : &m_tunnelsMenu);
    // Only the launch opens the window for a missing tray; a panel that
    // restarts later leaves the windows as they are.
    if (!m_launchSawTray.has_value()) {
        m_launchSawTray = trayAvailable;
        if (!trayAvailable)
            m_windows.showSettings();
    }
}
