#pragma once

#include "model/TunnelConfig.h"
#include "model/TunnelState.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>

class QAction;
class QMenu;
class StatusMenu;
class QUrl;
class TunnelManager;

// The tray icon and its menu: follows the manager, keeps the icon, tooltip and
// task-bar badge current, and rebuilds the menu before every opening and live
// while it is open. Tunnels it starts and stops itself; what belongs to the
// application (its windows, a browser, the quit) it asks for with a signal.
class TrayController : public QObject
{
    Q_OBJECT

public:
    explicit TrayController(TunnelManager* manager, QObject* parent = nullptr);
    ~TrayController() override;

    // The status menu (the same object for the controller's whole life; its
    // items are replaced at every rebuild).
    QMenu* menu() const;
    QSystemTrayIcon* trayIcon() const;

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
    void refresh();
    void updateTrayIcon();
    void updateBadge();
    void rebuildMenu();
    void rebuildOpeningMenu();
    void markMenuClosed();
    // Where the desktop shell draws the menu from Qt's D-Bus copy, it may show
    // that copy without asking first, so the copy is kept current while closed too.
    bool isMenuExported() const;
    void addHeaderItem();
    void addItems(const TunnelConfig& tunnel);
    static QString detailText(const TunnelConfig& tunnel, const TunnelState& state);
    QAction* addAction(QMenu* menu, const QString& text, void (TrayController::*handler)());
    QAction* addTunnelAction(QMenu* menu, const QString& text, const TunnelConfig& tunnel, const TunnelState& state);

    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void toggleTunnel(const QAction* item);
    void openURL(const QAction* item);
    void startAll();
    void stopAll();
    void openLogs();
    void openSettings();
    void quit();

    QPointer<TunnelManager> m_manager;
    std::unique_ptr<StatusMenu> m_menu;
    // Declared after the menu so it goes first: it points at the menu.
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    bool m_isMenuOpen = false;
};
