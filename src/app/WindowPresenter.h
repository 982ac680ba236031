#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

class QAction;
class QMainWindow;
class QMenu;
class TunnelManager;

// Opens the Settings and Tunnel Logs windows: each is created on its first
// request, centred, and from then on reused and raised; closing only hides it.
class WindowPresenter : public QObject
{
    Q_OBJECT

public:
    explicit WindowPresenter(TunnelManager& manager, QObject* parent = nullptr);
    ~WindowPresenter() override;

    // `activationToken` is the XDG activation / startup-notification token of a
    // request handed over by a second launch, so the window may come to the front.
    void showSettings(const QString& activationToken = QString());
    void showLogs(std::optional<QUuid> selecting = std::nullopt, const QString& activationToken = QString());
    // The logs window showing this tunnel, also when the window exists already:
    // for a notification about that tunnel the user clicked.
    void showLogsOf(const QUuid& tunnelID);

    // nullptr until first shown.
    QMainWindow* settingsWindow() const;
    QMainWindow* logsWindow() const;

    // Where there is no tray, the status menu also lives in each window's menu
    // bar as "Tunnels"; nullptr removes it.
    void setTunnelsMenu(QMenu* menu);

    // False keeps Pipewick's windows out of the task bar and pager, so that it
    // shows only through the tray. Applies to the windows made later too.
    void setShowsInTaskBar(bool shows);
    bool showsInTaskBar() const { return m_showsInTaskBar; }

    // Takes every Pipewick window off the screen (the main menu's "Hide Pipewick").
    void hideAll();

public Q_SLOTS:
    void showSettingsAction();
    void showLogsAction();

Q_SIGNALS:
    // The Quit item of a window's main menu; the application runs the quit.
    void quitRequested();

private:
    QMainWindow* makeWindow(const QString& title, QWidget* content, int width, int height);
    void present(QMainWindow* window, const QString& activationToken);
    void installTunnelsMenu(QMainWindow* window);

    TunnelManager& m_manager;
    QPointer<QMainWindow> m_settingsWindow;
    QPointer<QMainWindow> m_logsWindow;
    QPointer<QMenu> m_tunnelsMenu;
    // Ours, so that the tray's menu keeps its own (empty) title.
    std::unique_ptr<QAction> m_tunnelsAction;
    bool m_showsInTaskBar = true;
};
