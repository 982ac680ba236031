#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

class QMainWindow;
class QMenu;
class TunnelManager;

// Opens the Settings and Tunnel Logs windows: each is created on its first
// request, centred, and from then on reused and raised; closing only hides it.
class WindowPresenter : public QObject
{
    Q_OBJECT

public:
    explicit WindowPresenter(TunnelManager* manager, QObject* parent = nullptr);
    ~WindowPresenter() override;

    // `activationToken` is the XDG activation / startup-notification token of a
    // request handed over by a second launch, so the window may come to the front.
    void showSettings(const QString& activationToken = QString());
    void showLogs(std::optional<QUuid> selecting = std::nullopt, const QString& activationToken = QString());

    // nullptr until first shown.
    QMainWindow* settingsWindow() const;
    QMainWindow* logsWindow() const;

    // Where there is no tray, the status menu also lives in each window's menu
    // bar as "Tunnels"; nullptr removes it.
    void setTunnelsMenu(QMenu* menu);

public Q_SLOTS:
    void showSettingsAction();
    void showLogsAction();

private:
    TunnelManager* m_manager;
    QPointer<QMainWindow> m_settingsWindow;
    QPointer<QMainWindow> m_logsWindow;
    QPointer<QMenu> m_tunnelsMenu;
};
