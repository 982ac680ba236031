#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

class DesktopNotifications;
class GioNetworkMonitor;
class QMenu;
class TrayController;
class TunnelAlerts;
class TrayAvailability;
class TunnelManager;
class WindowPresenter;

// The application shell: owns the manager, the window presenter and the tray
// controller, runs the launch sequence and the orderly quit sequence.
//
// Every quit request goes through requestQuit(): the Quit items of the tray
// menu and of the windows' main menu (through their signals), `pipewick --quit`
// handed over by a second launch, and the quit signals.
// The delegate never ends the process itself: it emits readyToTerminate()
// once the tunnels are down, and main() exits the event loop on it.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // How long the launch waits for a tray before the windows stand in for it.
    static constexpr int TrayWaitMs = 5000;

    // Creates the manager, which loads the stored settings.
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    TunnelManager* manager() const { return m_manager; }
    WindowPresenter* windows() const { return m_windows; }
    // nullptr until the launch sequence has brought up the tray.
    TrayController* trayController() const { return m_trayController.get(); }
    // nullptr until the launch sequence has made it.
    DesktopNotifications* notifications() const { return m_notifications; }

    // Before the event loop runs: the stored task-bar preference, so that no
    // window shows in the task bar for a moment when it should not.
    void applyTaskBarPreference();
    // Sweeps the children of an earlier run, brings up the tray, starts the
    // tunnels marked to start on launch, follows the task-bar preference and
    // opens the Settings window when there is something to set up.
    void launch();

    // Stops every tunnel, waits up to four seconds for them, kills what is
    // left and then emits readyToTerminate(). A request while one is under
    // way does nothing more.
    void requestQuit();
    bool isQuitting() const { return m_quitting; }

    // A request handed over by a second launch: "reopen", "logs", "stop-all"
    // or "quit".
    void handleRequest(const QString& request, const QString& activationToken);

Q_SIGNALS:
    void readyToTerminate();
    // The task-bar preference was applied (at launch and on each real change).
    void taskBarVisibilityApplied(bool shows);
    // Pipewick's visible windows were brought to the front after the task-bar
    // entry went away, so the user does not lose them behind other windows.
    void applicationActivated();

private:
    void applyTaskBarVisibility(bool shows);
    void activateApplication();
    void waitForTunnelsThenTerminate(QDeadlineTimer deadline);
    void updateTrayFallback();
    void connectTrayRequests();

    std::unique_ptr<GioNetworkMonitor> m_networkMonitor; // outlives the manager that listens to it
    TunnelManager* m_manager;
    WindowPresenter* m_windows;
    std::unique_ptr<TrayController> m_trayController;
    TrayAvailability* m_trayAvailability = nullptr;
    // Runs at launch while no tray has announced itself yet.
    QTimer m_trayWait;
    // Whether the launch found a tray (in time); empty while it waits.
    std::optional<bool> m_launchSawTray;
    DesktopNotifications* m_notifications = nullptr;
    TunnelAlerts* m_alerts = nullptr;
    bool m_lastShowInTaskBar = true;
    bool m_followsShowInTaskBar = false;
    bool m_quitting = false;
};
