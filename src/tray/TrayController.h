#pragma once

#include "model/TunnelConfig.h"
#include "model/TunnelState.h"

#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QMenu;
class StatusMenu;
class QUrl;
class StatusNotifierItem;
class TunnelManager;

// The tray icon and its menu: follows the manager, keeps the icon, tooltip and
// task-bar badge current, and brings the menu up to date before every opening
// and live while it is open or drawn by the panel. Tunnels it starts and stops
// itself; what belongs to the application (its windows, a browser, the quit)
// it asks for with a signal.
//
// The icon is a StatusNotifierItem of Pipewick's own while a
// StatusNotifierWatcher is on the session bus (the panel draws icon and menu;
// both clicks give the panel's menu), and a QSystemTrayIcon otherwise (an
// XEmbed tray, where Qt draws the menu at the pointer).
class TrayController : public QObject
{
    Q_OBJECT

public:
    explicit TrayController(TunnelManager* manager, QObject* parent = nullptr);
    ~TrayController() override;

    // The status menu (the same object for the controller's whole life; its
    // items are replaced at every rebuild).
    QMenu* menu() const;
    // The XEmbed icon; nullptr while the icon is a StatusNotifierItem.
    QSystemTrayIcon* trayIcon() const;
    // The StatusNotifierItem; nullptr while the icon is an XEmbed one.
    StatusNotifierItem* statusNotifierItem() const;

    // Whether a StatusNotifierWatcher owns its name on the session bus. The
    // icon moves to it when one comes (a panel that starts after Pipewick)
    // and back to an XEmbed icon when it goes.
    void setStatusNotifierWatcherPresent(bool present);

    // How many tunnel rows the menu shows before the rest go into a
    // submenu; by default what fits on the primary screen.
    void setMaxTunnelRows(int rows);
    int maxTunnelRows() const;
    // The tunnel rows that fit in `screenHeight` pixels beside the fixed items.
    static int tunnelRowsThatFit(int screenHeight, int lineHeight);

    // True between the menu's aboutToShow and aboutToHide.
    bool isMenuOpen() const { return m_isMenuOpen; }

    // The tooltip of the tray icon for the manager's current state.
    QString toolTipText() const;

    // How many characters of a failure message the status menu shows.
    static constexpr int detailMessageLength = 70;

Q_SIGNALS:
    void logsRequested();
    void settingsRequested();
    void quitRequested();
    // One of the "Open …" items: the tunnel's public address.
    void openAddressRequested(const QUrl& address);

private:
    // One item of the menu as it should be; `key` names it across updates.
    struct MenuEntry
    {
        QString key;
        QString text;
        bool separator = false;
        bool enabled = true;
        QKeySequence shortcut;
        QVariant data;
        QString toolTip;
        std::optional<TunnelState> dot;
        int indentation = 0;
        QMenu* submenu = nullptr;
        std::function<void(QAction*)> handler;
    };

    void scheduleRefresh();
    void refresh();
    void useStatusNotifierItem(bool use);
    void updateTrayIcon();
    void updateBadge();
    void rebuildMenu();
    void rebuildOpeningMenu();
    void markMenuClosed();
    // Where the desktop shell draws the menu from Qt's D-Bus copy, it may show
    // that copy without asking first, so the copy is kept current while closed too.
    bool isMenuExported() const;
    MenuEntry headerEntry() const;
    void addEntries(QList<MenuEntry>& entries, const TunnelConfig& tunnel) const;
    // `latestError`: why a tunnel that keeps connecting does not connect.
    static QString detailText(
        const TunnelConfig& tunnel, const TunnelState& state, const QString& latestError = QString());
    MenuEntry actionEntry(const QString& key, const QString& text, void (TrayController::*handler)()) const;
    static MenuEntry separatorEntry(const QString& key);
    // Brings `menu` to `entries`, keeping the items that stay and changing
    // only what differs, so a panel that draws the menu is sent only that.
    void apply(QMenu* menu, const QList<MenuEntry>& entries);
    static void update(QAction* action, const MenuEntry& entry);

    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void statusNotifierItemActivated();
    void contextMenuRequested(const QPoint& position);
    void toggleTunnel(const QAction* item);
    void openURL(const QAction* item);
    void startAll();
    void stopAll();
    void openLogs();
    void openSettings();
    void quit();

    QPointer<TunnelManager> m_manager;
    std::unique_ptr<StatusMenu> m_menu;
    // The tunnels past what fits on the screen.
    std::unique_ptr<StatusMenu> m_moreMenu;
    // Declared after the menus so they go first: they point at the menus.
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<StatusNotifierItem> m_item;
    // State changes come in bursts (Stop All with many tunnels): they are
    // merged into one refresh per turn of the event loop.
    QTimer m_refreshTimer;
    bool m_isMenuOpen = false;
    int m_maxTunnelRows = 0; // 0: what fits on the screen
    QString m_iconKey;
    qint64 m_lastBadge = -1;
};
