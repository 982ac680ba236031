#pragma once

#include <QObject>
#include <QTimer>
#include <optional>

class QMenu;
class TrayAvailability;
class WindowPresenter;

// Where no tray shows Pipewick, its windows stand in: the status menu goes into
// their menu bars, and the Settings window opens when the launch finds none. A
// session often starts Pipewick before its panel, so a tray gets a few seconds
// to announce itself first; a StatusNotifierWatcher counts only with a host
// behind it.
class TrayFallback : public QObject
{
    Q_OBJECT

public:
    // How long the launch waits for a tray before the windows stand in for it.
    static constexpr int TrayWaitMs = 5000;

    // `tunnelsMenu` is the status menu the windows carry while there is no tray.
    TrayFallback(const TrayAvailability& tray, WindowPresenter& windows, QMenu& tunnelsMenu, QObject* parent = nullptr);

    // At launch: waits for a tray if none is there yet, and follows it from then on.
    void start();

private:
    void update();

    const TrayAvailability& m_tray;
    WindowPresenter& m_windows;
    QMenu& m_tunnelsMenu;
    QTimer m_trayWait;
    // Whether the launch found a tray (in time); empty while it waits.
    std::optional<bool> m_launchSawTray;
};
