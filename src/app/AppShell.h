#pragma once

#include <QObject>
#include <QString>
#include <memory>

class DesktopNotifications;
class InstanceQueries;
class LaunchSequence;
class TaskBarPreference;
class TrayController;
class TunnelManager;
class WindowPresenter;

// The application shell: makes the manager, the window presenter and the
// launch and connects them; the launch (LaunchSequence) brings up the rest.
//
// Every quit request goes through requestQuit(): the Quit items of the tray
// menu and of the windows' main menu (through their signals), `pipewick --quit`
// handed over by a second launch, and the quit signals. The shell never ends
// the process itself: the manager's quit sequence stops the tunnels, the shell
// emits quitFinished() once they are down, and main() exits the event loop on it.
class AppShell : public QObject
{
    Q_OBJECT

public:
    // Creates the manager, which loads the stored settings.
    explicit AppShell(QObject* parent = nullptr);
    ~AppShell() override;

    TunnelManager* manager() const { return m_manager.get(); }
    WindowPresenter* windows() const { return m_windows.get(); }
    // The answers to scripts' queries handed over by later launches.
    InstanceQueries& queries() const { return *m_queries; }
    // nullptr until the launch has brought up the tray.
    TrayController* trayController() const;
    // nullptr until the launch has made it.
    DesktopNotifications* notifications() const;

    // Before the event loop runs: the stored task-bar preference, so that no
    // window shows in the task bar for a moment when it should not.
    void applyTaskBarPreference();
    void launch();

    // Starts the manager's quit sequence; a request while it runs does nothing more.
    void requestQuit();
    bool isQuitting() const;

    // A request handed over by a second launch: "reopen", "logs", "stop-all"
    // or "quit".
    void handleRequest(const QString& request, const QString& activationToken);

Q_SIGNALS:
    void quitFinished();

private:
    void connectLaunched();

    // Users after what they use, so they go first.
    std::unique_ptr<TunnelManager> m_manager;
    std::unique_ptr<WindowPresenter> m_windows;
    std::unique_ptr<TaskBarPreference> m_taskBar;
    std::unique_ptr<LaunchSequence> m_launch;
    std::unique_ptr<InstanceQueries> m_queries;
};
