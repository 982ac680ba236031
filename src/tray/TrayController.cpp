#include "tray/TrayController.h"

#include "platform/LauncherEntry.h"
#include "platform/Posix.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/StatusIcon.h"
#include "tray/StatusMenu.h"
#include "tray/StatusNotifierItem.h"

#include <QAction>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QKeySequence>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUuid>
#include <algorithm>

using namespace Qt::StringLiterals;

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

namespace {

constexpr const char* keyProperty = "pipewickMenuKey";
constexpr const char* dotProperty = "pipewickDotColour";

// Items that always show besides the tunnels (header, Start All, Stop All,
// Log, Settings, Quit, the warning, the submenu and the separators), counted as
// lines, and the margin a panel's own padding takes.
constexpr int fixedLines = 12;

bool watcherOnTheBus()
{
    // NameHasOwner asks the bus daemon, not the watcher, so it answers at once.
    const QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    return bus && bus->isServiceRegistered(QString::fromLatin1(StatusNotifierItem::watcherService)).value();
}

} // namespace

TrayController::TrayController(TunnelManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_menu(std::make_unique<StatusMenu>())
    , m_moreMenu(std::make_unique<StatusMenu>())
{
    // aboutToShow stands for both "needs update" and "will open": bring the
    // menu up to date first, then count it as open, so that refreshes from now
    // on update it live.
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayController::rebuildOpeningMenu);
    connect(m_menu.get(), &QMenu::aboutToHide, this, &TrayController::markMenuClosed);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &TrayController::refresh);
    // The manager announces a change as it happens; the refresh runs on a
    // later turn of the loop, once the values are all in place, and once for
    // every change that came in meanwhile.
    if (m_manager)
        connect(m_manager, &TunnelManager::changed, this, &TrayController::scheduleRefresh);
    useStatusNotifierItem(watcherOnTheBus());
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

void TrayController::setStatusNotifierWatcherPresent(bool present)
{
    // Gone: an XEmbed tray may still take the icon. The item would come back
    // by itself with a new watcher, but an XEmbed icon is what is left.
    useStatusNotifierItem(present);
}

void TrayController::useStatusNotifierItem(bool use)
{
    if (use == (m_item != nullptr) && (use || m_trayIcon))
        return;
    m_iconKey.clear();
    if (use) {
        m_trayIcon.reset();
        m_item = std::make_unique<StatusNotifierItem>(m_menu.get());
        connect(m_item.get(), &StatusNotifierItem::activated, this, &TrayController::statusNotifierItemActivated);
        connect(m_item.get(), &StatusNotifierItem::contextMenuRequested, this, &TrayController::contextMenuRequested);
    } else {
        m_item.reset();
        // Made only while no watcher is on the bus: Qt 6.4 decides at its
        // first tray icon, for the whole process, whether it speaks D-Bus,
        // and must not, beside our own item.
        m_trayIcon = std::make_unique<QSystemTrayIcon>();
        m_trayIcon->setContextMenu(m_menu.get());
        connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, &TrayController::trayActivated);
    }
    if (!m_manager)
        return;
    updateTrayIcon();
    // The panel draws from the exported copy at any time: it must be current.
    if (m_item)
        rebuildMenu();
    if (m_trayIcon)
        m_trayIcon->show();
}

void TrayController::setMaxTunnelRows(int rows)
{
    m_maxTunnelRows = rows;
    scheduleRefresh();
}

int TrayController::tunnelRowsThatFit(int screenHeight, int lineHeight)
{
    if (lineHeight <= 0)
        return 1;
    // A tunnel row takes two lines, and a panel pads each item a little.
    const int itemLine = lineHeight + lineHeight / 2;
    return std::max(1, screenHeight / itemLine - fixedLines);
}

int TrayController::maxTunnelRows() const
{
    if (m_maxTunnelRows > 0)
        return m_maxTunnelRows;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int height = screen ? screen->availableGeometry().height() : 768;
    return tunnelRowsThatFit(height, QFontMetrics(m_menu->font()).height());
}

void TrayController::scheduleRefresh()
{
    if (!m_refreshTimer.isActive())
        m_refreshTimer.start();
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
        return tr("Pipewick: no active tunnels");
    case OverallStatus::Connecting:
        return tr("Pipewick: connecting");
    case OverallStatus::Connected:
        // "tunnels" for every count, one of one included; the count of all
        // tunnels picks a translation's plural form.
        return tr("Pipewick: %1 of %n tunnels connected", nullptr, int(m_manager->tunnels().size()))
            .arg(m_manager->connectedCount());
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
    const OverallStatus status = m_manager->overallStatus();
    const qint64 connected = m_manager->connectedCount();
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

void TrayController::updateBadge()
{
    // Written whether or not the task-bar entry is shown; zero removes the badge.
    const qint64 count = m_manager->connectedCount();
    if (count == m_lastBadge)
        return;
    m_lastBadge = count;
    LauncherEntry::setCount(count);
}

bool TrayController::isMenuExported() const
{
    return m_item != nullptr;
}

void TrayController::rebuildOpeningMenu()
{
    // Changes that are still waiting for their refresh go in now.
    rebuildMenu();
    m_isMenuOpen = true;
}

void TrayController::markMenuClosed()
{
    m_isMenuOpen = false;
}

TrayController::MenuEntry TrayController::actionEntry(
    const QString& key, const QString& text, void (TrayController::*handler)()) const
{
    MenuEntry entry;
    entry.key = key;
    entry.text = text;
    entry.handler = [this, handler](QAction*) { (const_cast<TrayController*>(this)->*handler)(); };
    return entry;
}

TrayController::MenuEntry TrayController::separatorEntry(const QString& key)
{
    MenuEntry entry;
    entry.key = key;
    entry.separator = true;
    return entry;
}

void TrayController::rebuildMenu()
{
    if (!m_manager)
        return;
    // The menu is a plain function of the manager's state at this moment;
    // apply() then changes only the items that differ from what is shown.
    QList<MenuEntry> entries;
    QList<MenuEntry> more;
    entries.append(headerEntry());
    entries.append(separatorEntry(QStringLiteral("separator:header")));

    const QList<TunnelConfig> tunnels = m_manager->tunnels();
    const qsizetype count = tunnels.size();
    if (count >= 1) {
        // Past what fits on the screen the tunnels continue in a submenu, so
        // the fixed items below always show.
        const int rows = maxTunnelRows();
        int used = 0;
        for (const TunnelConfig& tunnel : tunnels) {
            QList<MenuEntry> own;
            addEntries(own, tunnel);
            QList<MenuEntry>& target = (more.isEmpty() && used + own.size() <= rows) ? entries : more;
            if (&target == &entries)
                used += int(own.size());
            target.append(own);
        }
        if (!more.isEmpty()) {
            MenuEntry submenu;
            submenu.key = QStringLiteral("more");
            const qsizetype hidden
                = std::count_if(more.cbegin(), more.cend(), [](const MenuEntry& e) { return e.key.startsWith(u't'); });
            submenu.text = hidden == 1 ? tr("1 More Tunnel") : tr("%n More Tunnels", nullptr, int(hidden));
            submenu.submenu = m_moreMenu.get();
            entries.append(submenu);
        }
    } else {
        MenuEntry none;
        none.key = QStringLiteral("none");
        none.text = tr("No tunnels configured");
        none.enabled = false;
        entries.append(none);
        entries.append(actionEntry(QStringLiteral("add"), tr("Add Tunnel…"), &TrayController::openSettings));
    }
    apply(m_moreMenu.get(), more);

    if (!Posix::isExecutableFile(m_manager->cloudflaredPath())) {
        entries.append(separatorEntry(QStringLiteral("separator:warning")));
        entries.append(actionEntry(QStringLiteral("warning"), u"\u26A0\uFE0E "_s + tr("cloudflared not found"),
            &TrayController::openSettings));
    }

    const int running = m_manager->runningCount();
    if (count >= 2) {
        entries.append(separatorEntry(QStringLiteral("separator:all")));
        MenuEntry startAll = actionEntry(QStringLiteral("startAll"), tr("Start All"), &TrayController::startAll);
        startAll.enabled = running < count;
        entries.append(startAll);
    }
    if (count >= 1) {
        if (count == 1)
            entries.append(separatorEntry(QStringLiteral("separator:all")));
        MenuEntry stopAll = actionEntry(QStringLiteral("stopAll"), tr("Stop All"), &TrayController::stopAll);
        stopAll.enabled = m_manager->activeCount() > 0;
        entries.append(stopAll);
    }

    entries.append(separatorEntry(QStringLiteral("separator:windows")));
    MenuEntry logs = actionEntry(QStringLiteral("logs"), tr("Log…"), &TrayController::openLogs);
    logs.shortcut = QKeySequence(Qt::CTRL | Qt::Key_L);
    entries.append(logs);
    MenuEntry settings = actionEntry(QStringLiteral("settings"), tr("Settings…"), &TrayController::openSettings);
    settings.shortcut = QKeySequence(Qt::CTRL | Qt::Key_Comma);
    entries.append(settings);
    entries.append(separatorEntry(QStringLiteral("separator:quit")));
    MenuEntry quit = actionEntry(QStringLiteral("quit"), tr("Quit Pipewick"), &TrayController::quit);
    quit.shortcut = QKeySequence(Qt::CTRL | Qt::Key_Q);
    entries.append(quit);

    apply(m_menu.get(), entries);
}

void TrayController::apply(QMenu* menu, const QList<MenuEntry>& entries)
{
    const QList<QAction*> current = menu->actions();
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < current.size(); ++i)
        position.insert(current.at(i)->property(keyProperty).toString(), i);

    const auto drop = [menu](QAction* action) {
        menu->removeAction(action);
        // Later: the item may be the one whose click is being handled.
        action->deleteLater();
    };
    qsizetype cursor = 0;
    for (const MenuEntry& entry : entries) {
        const auto found = position.constFind(entry.key);
        if (found != position.constEnd() && *found >= cursor) {
            // Items between here and the one found are gone.
            for (qsizetype i = cursor; i < *found; ++i)
                drop(current.at(i));
            cursor = *found + 1;
            update(current.at(*found), entry);
            continue;
        }
        auto* action = new QAction(menu);
        action->setProperty(keyProperty, entry.key);
        action->setSeparator(entry.separator);
        if (entry.handler) {
            const auto handler = entry.handler;
            connect(action, &QAction::triggered, this, [handler, action] { handler(action); });
        }
        update(action, entry);
        menu->insertAction(cursor < current.size() ? current.at(cursor) : nullptr, action);
    }
    for (qsizetype i = cursor; i < current.size(); ++i)
        drop(current.at(i));
}

void TrayController::update(QAction* action, const MenuEntry& entry)
{
    if (entry.separator)
        return;
    // Qt's setters report a change only when the value differs; the icon
    // is compared here by its colour.
    action->setText(entry.text);
    action->setEnabled(entry.enabled);
    action->setToolTip(entry.toolTip);
    action->setData(entry.data);
    if (action->shortcut() != entry.shortcut)
        setMenuShortcut(action, entry.shortcut);
    if (action->property(StatusMenu::indentationProperty).toInt() != entry.indentation)
        action->setProperty(StatusMenu::indentationProperty, entry.indentation);
    if (action->menu() != entry.submenu)
        action->setMenu(entry.submenu);
    const QVariant dot = entry.dot ? QVariant(StatusIcon::colour(*entry.dot).rgba()) : QVariant();
    if (action->property(dotProperty) != dot || (!dot.isValid() && !action->icon().isNull())) {
        action->setProperty(dotProperty, dot);
        action->setIcon(entry.dot ? StatusIcon::dot(*entry.dot) : QIcon());
    }
}

TrayController::MenuEntry TrayController::headerEntry() const
{
    const qsizetype count = m_manager->tunnels().size();
    MenuEntry entry;
    entry.key = QStringLiteral("header");
    entry.text
        = count >= 1 ? tr("Pipewick · %1/%2 connected").arg(m_manager->connectedCount()).arg(count) : tr("Pipewick");
    entry.enabled = false;
    return entry;
}

void TrayController::addEntries(QList<MenuEntry>& entries, const TunnelConfig& tunnel) const
{
    // One read, so the dot, the detail, the tooltip and the "Open" item agree.
    const TunnelState state = m_manager->state(tunnel.id);
    const QString id = TunnelConfig::idText(tunnel.id);
    MenuEntry item;
    item.key = QStringLiteral("tunnel:") + id;
    const TunnelRunner* runner = m_manager->runner(tunnel.id);
    const QString latestError = runner ? runner->lastErrorSummary().value_or(QString()) : QString();
    item.text = StatusMenu::twoLineText(tunnel.name, detailText(tunnel, state, latestError));
    item.data = QVariant::fromValue(tunnel.id);
    item.dot = state;
    item.toolTip = state.isActive() ? tr("Click to stop the tunnel") : tr("Click to start the tunnel");
    item.handler = [this](QAction* action) { const_cast<TrayController*>(this)->toggleTunnel(action); };
    entries.append(item);

    if (state.kind() != TunnelState::Kind::Connected)
        return;
    const std::optional<QUrl> address = tunnel.browserURL();
    if (!address)
        return;
    MenuEntry open;
    open.key = QStringLiteral("open:") + id;
    open.text = StatusMenu::literalText(tr("Open %1").arg(TunnelConfig::addressLabel(*address)));
    open.data = *address;
    open.indentation = 1;
    open.handler = [this](QAction* action) { const_cast<TrayController*>(this)->openURL(action); };
    entries.append(open);
}

QString TrayController::detailText(const TunnelConfig& tunnel, const TunnelState& state, const QString& latestError)
{
    switch (state.kind()) {
    case TunnelState::Kind::Failed:
        return tr("Error · %1").arg(firstCharacters(state.message(), detailMessageLength)) + state.restartSuffix();
    case TunnelState::Kind::Starting:
        if (!latestError.isEmpty())
            return state.label() + QStringLiteral(" \u00B7 ") + firstCharacters(latestError, detailMessageLength);
        break;
    case TunnelState::Kind::Stopped:
        // The hostname as stored: what the user typed, spaces and all.
        return tunnel.hostname.isEmpty() ? tr("Stopped · click to start") : tr("Stopped · %1").arg(tunnel.hostname);
    case TunnelState::Kind::Connected:
    case TunnelState::Kind::Reconnecting:
    case TunnelState::Kind::Stopping:
        break;
    }
    return state.label();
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
    // The item says its menu is all it has, so panels open their menu for
    // either click. One that sends Activate anyway gets the Settings window:
    // a menu of Pipewick's own would stand beside the panel's, and on Wayland
    // it has no place and becomes a window of its own.
    openSettings();
}

void TrayController::contextMenuRequested(const QPoint& position)
{
    // A panel that cannot draw the menu. On X11 Qt can place it where the
    // panel says; elsewhere the Settings window is the way in.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        m_menu->popup(position);
    else
        openSettings();
}

void TrayController::toggleTunnel(const QAction* item)
{
    const QVariant data = item->data();
    if (!m_manager || data.typeId() != QMetaType::QUuid)
        return;
    const QUuid id = data.toUuid();
    // The state now, not the one the menu showed when it opened. A tunnel
    // waiting to restart is on: the click stops it and its restarts.
    if (m_manager->state(id).isActive())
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
