#include "tray/TrayController.h"

#include "supervision/TunnelManager.h"
#include "tray/DBusMenuExporter.h"
#include "tray/MenuApplier.h"
#include "tray/MenuContent.h"
#include "tray/StatusIcon.h"
#include "tray/StatusMenu.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayAvailability.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>
#include <QUuid>
#include <algorithm>

namespace {

// Rows as the roomiest panel menus draw them (GNOME Shell's; Xfce's are
// smaller): a one-line row, a separator, and the menu's own padding with the
// panel bar beside it. A panel's menu has one-line rows only (a tunnel's detail
// is a row of its own there); Pipewick's own menu draws name and detail in one
// row, lower than two. The row budget holds at these heights, so the fixed
// items stay on the screen everywhere. Counted in pixels, not from a font:
// measuring one would load the font stack at launch for a menu that may never
// open.
constexpr int fixedRowHeight = 40;
constexpr int tunnelRowHeight = fixedRowHeight;
constexpr int separatorHeight = 16;
constexpr int menuMargins = 64;
// Header, the submenu, the warning, Start All, Stop All, Log, Settings, Quit;
// and the separators between them.
constexpr int fixedRows = 8;
constexpr int separators = 6;

} // namespace

TrayController::TrayController(TunnelManager& manager, TrayAvailability& tray, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_tray(tray)
    , m_menu(std::make_unique<StatusMenu>())
    , m_moreMenu(std::make_unique<StatusMenu>())
    , m_applier(std::make_unique<MenuApplier>(*m_menu, *m_moreMenu))
{
    connect(m_applier.get(), &MenuApplier::picked, this, &TrayController::picked);
    // aboutToShow stands for both "needs update" and "will open": bring the
    // menu up to date first, then count it as open, so that refreshes from now
    // on update it live.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::rebuildOpeningMenu);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &TrayController::markMenuClosed);

    // Only while the menu is open and shows a countdown: nothing ticks at idle.
    m_countdownTimer.setSingleShot(true);
    m_countdownTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_countdownTimer, &QTimer::timeout, this, &TrayController::rebuildMenu);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TrayController::refresh);
    // The manager announces a change as it happens; the refresh runs on a
    // later turn of the loop, once the values are all in place, and once for
    // every change that came in meanwhile.
    connect(&m_manager, &TunnelManager::changed, this, &TrayController::scheduleRefresh);
    // Gone, or there with no host: an XEmbed tray may still take the icon.
    connect(&m_tray, &TrayAvailability::changed, this, &TrayController::followTray);
    followTray();
    refresh();
}

TrayController::~TrayController() = default;

QMenu* TrayController::menu() const
{
    return m_menu.get();
}

QSystemTrayIcon* TrayController::trayIcon() const
{
    return m_trayIcon.get();
}

StatusNotifierItem* TrayController::statusNotifierItem() const
{
    return m_item.get();
}

void TrayController::followTray()
{
    // The item stays while a watcher is there, with a host or not: a host
    // that comes later finds it registered. Qt's own icon is for an XEmbed
    // tray: while no watcher is there (it docks into a tray that comes), and
    // beside a watcher with no host (tint2 under KDE's kded) where Qt still
    // docks there.
    const bool useItem = m_tray.hasStatusNotifierWatcher();
    const bool useTrayIcon = !useItem || (!m_tray.hasStatusNotifierHost() && m_tray.canDockInXEmbedTray());
    if (useItem == (m_item != nullptr) && useTrayIcon == (m_trayIcon != nullptr))
        return;
    m_iconKey.clear();
    if (!useItem) {
        m_item.reset();
    } else if (!m_item) {
        m_item = std::make_unique<StatusNotifierItem>(m_menu.get(), m_tray);
        connect(m_item->menuExporter(), &DBusMenuExporter::updateWanted, this, &TrayController::rebuildMenu,
            Qt::DirectConnection);
        connect(m_item.get(), &StatusNotifierItem::activated, this, &TrayController::statusNotifierItemActivated);
        connect(m_item.get(), &StatusNotifierItem::contextMenuRequested, this, &TrayController::contextMenuRequested);
    }
    if (!useTrayIcon) {
        m_trayIcon.reset();
    } else if (!m_trayIcon) {
        // Made only where Qt docks it into an XEmbed tray: Qt 6.4 decides
        // at its first tray icon, for the whole process, whether it speaks
        // D-Bus, and must not, beside our own item.
        m_trayIcon = std::make_unique<QSystemTrayIcon>();
        m_trayIcon->setContextMenu(m_menu.get());
        connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, &TrayController::trayActivated);
    }
    updateTrayIcon();
    // The panel draws from the exported copy at any time: it must be current.
    if (m_item)
        rebuildMenu();
    // Qt's own icon docks only into an XEmbed tray, which only X11 has;
    // elsewhere showing it finds nowhere to go (and Qt 6.8 warns).
    if (m_trayIcon && QGuiApplication::platformName() == u"xcb")
        m_trayIcon->show();
}

void TrayController::setMaxTunnelRows(int rows)
{
    m_maxTunnelRows = rows;
    scheduleRefresh();
}

int TrayController::tunnelRowsThatFit(int screenHeight)
{
    const int fixed = fixedRows * fixedRowHeight + separators * separatorHeight + menuMargins;
    return std::max(1, (screenHeight - fixed) / tunnelRowHeight);
}

int TrayController::maxTunnelRows() const
{
    if (m_maxTunnelRows > 0)
        return m_maxTunnelRows;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int height = screen ? screen->availableGeometry().height() : 768;
    return tunnelRowsThatFit(height);
}

void TrayController::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
}

void TrayController::refresh()
{
    updateTrayIcon();
    if (m_isMenuOpen || isMenuExported())
        rebuildMenu();
}

QString TrayController::toolTipText() const
{
    switch (m_manager.overallStatus()) {
    case OverallStatus::Idle:
        return tr("Pipewick: no active tunnels");
    case OverallStatus::Connecting:
        return tr("Pipewick: connecting");
    case OverallStatus::Connected:
        // "tunnels" for every count, one of one included; the count of all
        // tunnels picks a translation's plural form.
        return tr("Pipewick: %1 of %n tunnels connected", nullptr, int(m_manager.tunnels().size()))
            .arg(m_manager.connectedCount());
    case OverallStatus::Problem:
        return tr("Pipewick: a tunnel has a problem");
    }
    return QString();
}

void TrayController::updateTrayIcon()
{
    // A tray icon has no text beside it, so the connected count (from two on)
    // is drawn into the icon itself. A new icon only when it differs: the
    // panel fetches every size of it again.
    const OverallStatus status = m_manager.overallStatus();
    const qint64 connected = m_manager.connectedCount();
    const QString key = QStringLiteral("%1/%2").arg(int(status)).arg(connected < 2 ? 0 : connected);
    if (key != m_iconKey) {
        m_iconKey = key;
        const QIcon icon = StatusIcon::image(status, connected);
        if (m_trayIcon)
            m_trayIcon->setIcon(icon);
        if (m_item)
            m_item->setIcon(icon);
    }
    const QString toolTip = toolTipText();
    if (m_trayIcon && m_trayIcon->toolTip() != toolTip)
        m_trayIcon->setToolTip(toolTip);
    if (m_item)
        m_item->setToolTip(toolTip);
}

bool TrayController::isMenuExported() const
{
    return m_item != nullptr;
}

void TrayController::rebuildOpeningMenu()
{
    // Changes that are still waiting for their refresh go in now; from here
    // on refreshes and a countdown's seconds update the menu live.
    m_isMenuOpen = true;
    rebuildMenu();
}

void TrayController::markMenuClosed()
{
    m_isMenuOpen = false;
    m_countdownTimer.stop();
}

void TrayController::rebuildMenu()
{
    // The menu is a plain function of the manager's state at this moment;
    // the applier then changes only the items that differ from what is shown.
    const MenuContent::Input input = MenuContent::inputOf(m_manager, maxTunnelRows());
    m_applier->apply(MenuContent(input));
    followCountdown(input);
}

void TrayController::followCountdown(const MenuContent::Input& input)
{
    // A panel's closed copy is brought up to date when it is next opened,
    // so only an open menu needs the seconds as they pass.
    std::optional<qint64> soonest;
    if (m_isMenuOpen) {
        for (const MenuContent::Tunnel& tunnel : input.tunnels) {
            if (const std::optional<qint64> due = tunnel.state.untilLabelChanges())
                soonest = std::min(soonest.value_or(*due), *due);
        }
    }
    if (soonest)
        m_countdownTimer.start(int(*soonest));
    else
        m_countdownTimer.stop();
}

void TrayController::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // An XEmbed tray (X11 only) leaves the menu to Pipewick: a left click
    // opens the same menu a right click does, at the pointer.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (m_menu->isVisible())
        m_menu->hide();
    else
        m_menu->popup(QCursor::pos());
}

void TrayController::statusNotifierItemActivated()
{
    // The item says its menu is all it has, so most panels open their menu
    // for either click, and Plasma does once Activate fails. One that sends
    // Activate anyway and opens nothing itself (LXQt, MATE) gets the same
    // menu from Pipewick, where it is, on X11. On Wayland such a menu has no
    // place and would become a window of its own: the Settings window is the
    // way in there.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        Q_EMIT settingsRequested();
        return;
    }
    // At the pointer, which the click left on the icon, as for the XEmbed
    // icon: what the panel sends is not always the icon's place (MATE's
    // notification area sends an x of 0 for an icon at the right).
    if (m_menu->isVisible())
        m_menu->hide();
    else
        m_menu->popup(QCursor::pos());
}

void TrayController::contextMenuRequested(const QPoint& position)
{
    // A panel that cannot draw the menu. On X11 Qt can place it where the
    // panel says; elsewhere the Settings window is the way in.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        m_menu->popup(position);
    else
        Q_EMIT settingsRequested();
}

void TrayController::picked(MenuContent::Command command, const QVariant& data)
{
    switch (command) {
    case MenuContent::Command::ToggleTunnel:
        if (data.typeId() == QMetaType::QUuid)
            toggleTunnel(data.toUuid());
        break;
    case MenuContent::Command::OpenAddress:
        if (data.typeId() == QMetaType::QUrl)
            Q_EMIT openAddressRequested(data.toUrl());
        break;
    case MenuContent::Command::CopyAddress:
        Q_EMIT copyAddressRequested(data.toString());
        break;
    case MenuContent::Command::StartAll:
        m_manager.startAll();
        break;
    case MenuContent::Command::StopAll:
        m_manager.stopAll();
        break;
    case MenuContent::Command::ShowLogs:
        Q_EMIT logsRequested();
        break;
    case MenuContent::Command::ShowSettings:
        Q_EMIT settingsRequested();
        break;
    case MenuContent::Command::Quit:
        Q_EMIT quitRequested();
        break;
    case MenuContent::Command::None:
        break;
    }
}

void TrayController::toggleTunnel(const QUuid& id)
{
    // The state now, not the one the menu showed when it opened. A tunnel
    // waiting to restart is on: the click stops it and its restarts.
    if (m_manager.state(id).isActive())
        m_manager.stop(id);
    else
        m_manager.start(id);
}
