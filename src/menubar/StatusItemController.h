#pragma once

#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;
class TunnelManager;
class WindowPresenter;

// The tray icon and its menu: follows the manager, keeps the icon, tooltip and
// task-bar badge current, and rebuilds the menu before every opening and live
// while it is open.
class StatusItemController : public QObject
{
    Q_OBJECT

public:
    StatusItemController(TunnelManager* manager, WindowPresenter* windows, QObject* parent = nullptr);
    ~StatusItemController() override;

    // The status menu (the same object for the controller's whole life; its
    // items are replaced at every rebuild).
    QMenu* menu() const;
    QSystemTrayIcon* trayIcon() const;

    // A new, shorter menu for the task-bar entry; the caller owns it.
    std::unique_ptr<QMenu> makeDockMenu();
};
