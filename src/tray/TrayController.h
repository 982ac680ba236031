#pragma once

#include "tray/MenuContent.h"

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariant>
#include <memory>

class MenuApplier;
class QMenu;
class StatusMenu;
class QUrl;
class QUuid;
class StatusNotifierItem;
class TrayAvailability;
class TunnelManager;

// The tray icon and its menu: follows the manager, keeps the icon and tooltip
// current, and brings the menu up to date (MenuContent, through MenuApplier)
// before every opening and live while it is open or drawn by the panel.
// Tunnels it starts and stops itself; what belongs to the application (its
// windows, a browser, the quit) it asks for with a signal.
//
// The icon is a StatusNotifierItem of Pipewick's own while a
// StatusNotifierWatcher is on the session bus (the panel draws icon and menu;
// both clicks give the panel's menu), and a QSystemTrayIcon otherwise (an
// XEmbed tray, where Qt draws the menu at the pointer). It moves to a watcher
// that comes (a panel that starts after Pipewick) and back to an XEmbed icon
// when the watcher goes, as `tray` tells. Beside a watcher with no host (KDE's
// kded under tint2) it is both: the XEmbed icon for the tray that is there,
// the item for a host that may come.
class TrayController : public QObject
{
    Q_OBJECT

public:
    TrayController(TunnelManager& manager, TrayAvailability& tray, QObject* parent = nullptr);
    ~TrayController() override;

    // The status menu (the same object for the controller's whole life; its
    // items are replaced at every rebuild).
    QMenu* menu() const;
    // The XEmbed icon; nullptr while a host draws the StatusNotifierItem.
    QSystemTrayIcon* trayIcon() const;
    // The StatusNotifierItem; nullptr while no watcher is on the bus.
    StatusNotifierItem* statusNotifierItem() const;

    // How many tunnel rows the menu shows before the rest go into a
    // submenu; by default what fits on the primary screen.
    void setMaxTunnelRows(int rows);
    int maxTunnelRows() const;
    // The tunnel rows that fit in `screenHeight` pixels beside the fixed items,
    // however tall the panel draws its rows.
    static int tunnelRowsThatFit(int screenHeight);

    // True between the menu's aboutToShow and aboutToHide.
    bool isMenuOpen() const { return m_isMenuOpen; }

    // The tooltip of the tray icon for the manager's current state.
    QString toolTipText() const;

Q_SIGNALS:
    void logsRequested();
    void settingsRequested();
    void quitRequested();
    // One of the "Open …" items: the tunnel's public address.
    void openAddressRequested(const QUrl& address);
    // "Copy Address": the text for the clipboard.
    void copyAddressRequested(const QString& address);

private:
    void scheduleRefresh();
    void refresh();
    void followTray();
    void updateTrayIcon();
    void rebuildMenu();
    // Rebuilds the open menu when the next second of a countdown in it is due.
    void followCountdown(const MenuContent::Input& input);
    void rebuildOpeningMenu();
    void markMenuClosed();
    // Where the desktop shell draws the menu from Qt's D-Bus copy, it may show
    // that copy without asking first, so the copy is kept current while closed too.
    bool isMenuExported() const;

    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void statusNotifierItemActivated();
    void contextMenuRequested(const QPoint& position);
    void picked(MenuContent::Command command, const QVariant& data);
    void toggleTunnel(const QUuid& id);

    TunnelManager& m_manager;
    TrayAvailability& m_tray;
    std::unique_ptr<StatusMenu> m_menu;
    // The tunnels past what fits on the screen.
    std::unique_ptr<StatusMenu> m_moreMenu;
    std::unique_ptr<MenuApplier> m_applier;
    // Declared after the menus so they go first: they point at the menus.
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<StatusNotifierItem> m_item;
    // State changes come in bursts (Stop All with many tunnels): they are
    // merged into one refresh per turn of the event loop.
    QTimer m_refreshTimer;
    QTimer m_countdownTimer;
    bool m_isMenuOpen = false;
    int m_maxTunnelRows = 0; // 0: what fits on the screen
    QString m_iconKey;
};
