#pragma once

#include <QObject>
#include <memory>

class DesktopNotifications;
class LoginNotices;
class NetlinkNetworkMonitor;
class SleepWatcher;
class TaskBarBadge;
class TaskBarPreference;
class TrayAvailability;
class TrayController;
class TrayFallback;
class TunnelManager;
class WindowPresenter;

// Brings Pipewick up, in the order that matters, and owns what it brings up:
// the children of an earlier run are swept, the tray comes up (with its
// fall-back to the windows), the engine's alerts go to the desktop's
// notifications, the
// network is followed, the tunnels marked to start on launch start, the
// task-bar preference is followed, and the Settings window opens when there
// is something to set up.
class LaunchSequence : public QObject
{
    Q_OBJECT

public:
    LaunchSequence(
        TunnelManager& manager, WindowPresenter& windows, TaskBarPreference& taskBar, QObject* parent = nullptr);
    ~LaunchSequence() override;

    void run();

    // nullptr until run() has made them.
    TrayController* trayController() const { return m_trayController.get(); }
    DesktopNotifications* notifications() const { return m_notifications.get(); }

private:
    void bringUpTray();
    void watchForNotifications();

    TunnelManager& m_manager;
    WindowPresenter& m_windows;
    TaskBarPreference& m_taskBar;
    // Users after what they use, so they go first.
    std::unique_ptr<TrayAvailability> m_trayAvailability;
    std::unique_ptr<TrayController> m_trayController;
    std::unique_ptr<TaskBarBadge> m_badge;
    std::unique_ptr<TrayFallback> m_trayFallback;
    std::unique_ptr<DesktopNotifications> m_notifications;
    std::unique_ptr<LoginNotices> m_loginNotices; // over m_notifications
    std::unique_ptr<NetlinkNetworkMonitor> m_networkMonitor;
    std::unique_ptr<SleepWatcher> m_sleepWatcher;
};
