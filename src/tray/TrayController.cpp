#include "tray/TrayController.h"

#include "platform/LauncherEntry.h"
#include "platform/Posix.h"
#include "supervision/TunnelManager.h"
#include "tray/StatusIcon.h"
#include "tray/StatusMenu.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUuid>

namespace {

// The first `count` user-perceived characters, so a cut never splits an
// accented letter, an emoji sequence or a CR LF pair.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        end = finder.toNextBoundary();
        if (end < 0)
            return text;
    }
    return text.left(end);
}

// The shortcut is shown beside the item, but bound to the menu widget alone:
// where the menu also sits in a window's menu bar (no tray), a window-wide
// binding would collide with the main menu's identical shortcuts, and Qt
// answers such a collision by running neither.
void setMenuShortcut(QAction* action, const QKeySequence& shortcut)
{
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WidgetShortcut);
}

} // namespace

TrayController::TrayController(TunnelManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_menu(std::make_unique<StatusMenu>())
    , m_trayIcon(std::make_unique<QSystemTrayIcon>())
{
    // aboutToShow stands for both "needs update" and "will open": rebuild first,
    // then count the menu as open, so that refreshes from now on rebuild it live.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::rebuildOpeningMenu);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &TrayController::markMenuClosed);
    m_trayIcon->setContextMenu(m_menu.get());
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, &TrayController::trayActivated);

    // Queued: the manager announces a change as it happens, and the refresh
    // must read the values once they are all in place. One refresh per
    // notification; nothing merges them.
    if (m_manager)
        connect(m_manager, &TunnelManager::changed, this, &TrayController::refresh, Qt::QueuedConnection);
    refresh();
    m_trayIcon->show();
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

void TrayController::refresh()
{
    if (!m_manager)
        return;
    updateTrayIcon();
    updateBadge();
    if (m_isMenuOpen || isMenuExported())
        rebuildMenu();
}

QString TrayController::toolTipText() const
{
    if (!m_manager)
        return QString();
    switch (m_manager->overallStatus()) {
    case OverallStatus::Idle:
        return QStringLiteral("Pipewick: no active tunnels");
    case OverallStatus::Connecting:
        return QStringLiteral("Pipewick: connecting");
    case OverallStatus::Connected:
        // "tunnels" for every count, one of one included.
        return QStringLiteral("Pipewick: %1 of %2 tunnels connected")
            .arg(m_manager->connectedCount())
            .arg(m_manager->tunnels().size());
    case OverallStatus::Problem:
        return QStringLiteral("Pipewick: a tunnel has a problem");
    }
    return QString();
}

void TrayController::updateTrayIcon()
{
    // A tray icon has no text beside it, so the connected count (from two on)
    // is drawn into the icon itself.
    m_trayIcon->setIcon(StatusIcon::image(m_manager->overallStatus(), m_manager->connectedCount()));
    m_trayIcon->setToolTip(toolTipText());
}

void TrayController::updateBadge()
{
    // Written whether or not the task-bar entry is shown; zero removes the badge.
    LauncherEntry::setCount(m_manager->connectedCount());
}

bool TrayController::isMenuExported() const
{
    return m_menu->platformMenu() != nullptr;
}

void TrayController::rebuildOpeningMenu()
{
    rebuildMenu();
    m_isMenuOpen = true;
}

void TrayController::markMenuClosed()
{
    m_isMenuOpen = false;
}

QAction* TrayController::addAction(QMenu* menu, const QString& text, void (TrayController::*handler)())
{
    QAction* action = menu->addAction(text);
    connect(action, &QAction::triggered, this, handler);
    return action;
}

QAction* TrayController::addTunnelAction(
    QMenu* menu, const QString& text, const TunnelConfig& tunnel, const TunnelState& state)
{
    QAction* action = menu->addAction(StatusIcon::dot(state), text);
    action->setData(QVariant::fromValue(tunnel.id));
    connect(action, &QAction::triggered, this, [this, action] { toggleTunnel(action); });
    return action;
}

void TrayController::rebuildMenu()
{
    if (!m_manager)
        return;
    // Every item is recreated, none reused: the menu stays a plain function of
    // the manager's state at this moment.
    m_menu->clear();
    addHeaderItem();
    m_menu->addSeparator();

    const QList<TunnelConfig> tunnels = m_manager->tunnels();
    const qsizetype count = tunnels.size();
    if (count >= 1) {
        for (const TunnelConfig& tunnel : tunnels)
            addItems(tunnel);
    } else {
        m_menu->addAction(QStringLiteral("No tunnels configured"))->setEnabled(false);
        addAction(m_menu.get(), QStringLiteral("Add Tunnel\u2026"), &TrayController::openSettings);
    }

    if (!Posix::isExecutableFile(m_manager->cloudflaredPath())) {
        m_menu->addSeparator();
        addAction(m_menu.get(), QStringLiteral("\u26A0\uFE0E cloudflared not found"), &TrayController::openSettings);
    }

    const int running = m_manager->runningCount();
    if (count >= 2) {
        m_menu->addSeparator();
        addAction(m_menu.get(), QStringLiteral("Start All"), &TrayController::startAll)->setEnabled(running < count);
    }
    if (count >= 1) {
        if (count == 1)
            m_menu->addSeparator();
        addAction(m_menu.get(), QStringLiteral("Stop All"), &TrayController::stopAll)->setEnabled(running > 0);
    }

    m_menu->addSeparator();
    setMenuShortcut(addAction(m_menu.get(), QStringLiteral("Log\u2026"), &TrayController::openLogs),
        QKeySequence(Qt::CTRL | Qt::Key_L));
    setMenuShortcut(addAction(m_menu.get(), QStringLiteral("Settings\u2026"), &TrayController::openSettings),
        QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_menu->addSeparator();
    setMenuShortcut(addAction(m_menu.get(), QStringLiteral("Quit Pipewick"), &TrayController::quit),
        QKeySequence(Qt::CTRL | Qt::Key_Q));
}

void TrayController::addHeaderItem()
{
    const qsizetype count = m_manager->tunnels().size();
    const QString title = count >= 1
        ? QStringLiteral("Pipewick \u00B7 %1/%2 connected").arg(m_manager->connectedCount()).arg(count)
        : QStringLiteral("Pipewick");
    m_menu->addAction(title)->setEnabled(false);
}

void TrayController::addItems(const TunnelConfig& tunnel)
{
    // One read, so the dot, the detail, the tooltip and the "Open" item agree.
    const TunnelState state = m_manager->state(tunnel.id);
    QAction* item
        = addTunnelAction(m_menu.get(), StatusMenu::twoLineText(tunnel.name, detailText(tunnel, state)), tunnel, state);
    item->setToolTip(
        state.isRunning() ? QStringLiteral("Click to stop the tunnel") : QStringLiteral("Click to start the tunnel"));

    if (state.kind() != TunnelState::Kind::Connected)
        return;
    const std::optional<QUrl> address = tunnel.browserURL();
    if (!address)
        return;
    QAction* open
        = m_menu->addAction(StatusMenu::literalText(QStringLiteral("Open ") + TunnelConfig::addressLabel(*address)));
    open->setData(*address);
    open->setProperty(StatusMenu::indentationProperty, 1);
    connect(open, &QAction::triggered, this, [this, open] { openURL(open); });
}

QString TrayController::detailText(const TunnelConfig& tunnel, const TunnelState& state)
{
    switch (state.kind()) {
    case TunnelState::Kind::Failed:
        return QStringLiteral("Error \u00B7 ") + firstCharacters(state.message(), detailMessageLength);
    case TunnelState::Kind::Stopped:
        // The hostname as stored: what the user typed, spaces and all.
        return tunnel.hostname.isEmpty() ? QStringLiteral("Stopped \u00B7 click to start")
                                         : QStringLiteral("Stopped \u00B7 ") + tunnel.hostname;
    case TunnelState::Kind::Starting:
    case TunnelState::Kind::Connected:
    case TunnelState::Kind::Reconnecting:
    case TunnelState::Kind::Stopping:
        break;
    }
    return state.label();
}

void TrayController::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A left click opens the same menu a right click does.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (m_menu->isVisible())
        m_menu->hide();
    else
        m_menu->popup(QCursor::pos());
}

void TrayController::toggleTunnel(const QAction* item)
{
    const QVariant data = item->data();
    if (!m_manager || data.typeId() != QMetaType::QUuid)
        return;
    const QUuid id = data.toUuid();
    // The state now, not the one the menu showed when it opened.
    if (m_manager->state(id).isRunning())
        m_manager->stop(id);
    else
        m_manager->start(id);
}

void TrayController::openURL(const QAction* item)
{
    const QVariant data = item->data();
    if (data.typeId() != QMetaType::QUrl)
        return;
    Q_EMIT openAddressRequested(data.toUrl());
}

void TrayController::startAll()
{
    if (m_manager)
        m_manager->startAll();
}

void TrayController::stopAll()
{
    if (m_manager)
        m_manager->stopAll();
}

void TrayController::openLogs()
{
    Q_EMIT logsRequested();
}

void TrayController::openSettings()
{
    Q_EMIT settingsRequested();
}

void TrayController::quit()
{
    Q_EMIT quitRequested();
}
