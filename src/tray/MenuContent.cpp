/*
 * Works out what the status menu shows, as plain data. inputOf() gathers the state of the tunnels
 * from the manager, and the constructor lays it out from top to bottom: header, tunnels, a warning
 * if cloudflared is not found, the items for all tunnels, the windows and quitting. Tunnels past
 * the row limit go into a second list for the submenu. Keys have to be unique within a list and
 * the same from one build to the next, because MenuApplier matches items by them.
 */
#include "tray/MenuContent.h"

#include "model/Text.h"
#include "platform/Posix.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QTextBoundaryFinder>
#include <QUrl>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The first `count` user-perceived characters, so a cut never splits an
// accented letter, an emoji sequence or a CR LF pair; a text that was cut
// ends with an ellipsis, so that it does not read as the whole message.
QString firstCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // toNextBoundary() gives -1 past the end, which means the text is shorter than `count`. For
    // "abc", a count of 5 returns at the fourth step with the whole text, and a count of 2 gives
    // "ab…".
    for (int taken = 0; taken < count; ++taken) {
        end = finder.toNextBoundary();
        if (end < 0)
            return text;
    }
    // A text of exactly `count` characters lost nothing, so it gets no ellipsis.
    if (end >= text.size())
        return text;
    return text.left(end) + u'\u2026';
}

} // namespace

MenuContent::Input MenuContent::inputOf(const TunnelManager& manager, int maxTunnelRows)
{
    Input input;
    const QList<TunnelConfig> tunnels = manager.tunnels();
    for (const TunnelConfig& config : tunnels) {
        // May be null for a tunnel without a runner; its error is then empty and it has no hint.
        const TunnelRunner* runner = manager.runner(config.id);
        input.tunnels.append(
            { config, manager.state(config.id), runner ? runner->lastErrorSummary().value_or(QString()) : QString(),
                manager.offers(config.id), manager.kindDetail(config.id), runner ? runner->hint() : std::nullopt });
    }
    input.runningCount = manager.runningCount();
    input.activeCount = manager.activeCount();
    input.connectedCount = manager.connectedCount();
    // Looked up at each call, so a changed path or a newly installed program shows in the next
    // menu built.
    input.cloudflaredFound = Posix::isExecutableFile(manager.preferences().cloudflaredPath());
    input.maxTunnelRows = maxTunnelRows;
    return input;
}

MenuContent::MenuContent(const Input& input)
{
    m_entries.append(headerEntry(input));
    m_entries.append(separatorEntry(u"separator:header"_s));

    const qsizetype count = input.tunnels.size();
    if (count >= 1) {
        // Past what fits on the screen the tunnels continue in a submenu, so
        // the fixed items below always show. Hidden rows count too: a tunnel
        // stays in its menu whatever its state.
        int used = 0;
        for (const Tunnel& tunnel : input.tunnels) {
            const QList<Entry> own = tunnelEntries(tunnel);
            int rows = 0;
            for (const Entry& entry : own)
                rows += rowsOf(entry);
            // Once one tunnel has moved to the submenu all later ones follow, which keeps their
            // order across the two menus. With room for 5 rows and tunnels of 3, 3 and 2, the
            // first takes 3, the second would make 6 and moves, and the third goes after it
            // although 3 + 2 would fit. A tunnel's rows stay together.
            const bool fits = m_moreEntries.isEmpty() && used + rows <= input.maxTunnelRows;
            if (fits)
                used += rows;
            (fits ? m_entries : m_moreEntries).append(own);
        }
        if (!m_moreEntries.isEmpty()) {
            // Each tunnel has exactly one ToggleTunnel entry, so this counts tunnels and not their
            // "Open" and "Copy" rows.
            const qsizetype hidden = std::count_if(m_moreEntries.cbegin(), m_moreEntries.cend(),
                [](const Entry& entry) { return entry.command == Command::ToggleTunnel; });
            // This item's own row is not counted against maxTunnelRows.
            Entry more;
            more.key = u"more"_s;
            more.text = hidden == 1 ? tr("1 More Tunnel") : tr("%n More Tunnels", nullptr, int(hidden));
            more.opensMore = true;
            m_entries.append(more);
        }
    } else {
        // A disabled item serves as plain text here; the one after it leads to the settings, where
        // a tunnel can be added.
        Entry none;
        none.key = u"none"_s;
        none.text = tr("No tunnels configured");
        none.enabled = false;
        m_entries.append(none);
        m_entries.append(commandEntry(u"add"_s, tr("Add Tunnel…"), Command::ShowSettings));
    }

    if (!input.cloudflaredFound) {
        m_entries.append(separatorEntry(u"separator:warning"_s));
        m_entries.append(
            commandEntry(u"warning"_s, u"\u26A0\uFE0E "_s + tr("cloudflared not found"), Command::ShowSettings));
    }

    // A single tunnel is started from its own row, so "Start All" appears only from two on.
    if (count >= 2) {
        m_entries.append(separatorEntry(u"separator:all"_s));
        Entry startAll = commandEntry(u"startAll"_s, tr("Start All"), Command::StartAll);
        // Greyed out once every tunnel is running. "Stop All" below goes by the active count
        // instead, so the two can be enabled together.
        startAll.enabled = input.runningCount < count;
        m_entries.append(startAll);
    }
    if (count >= 1) {
        // From two tunnels on, the block above has already added this separator, and a second
        // would repeat its key.
        if (count == 1)
            m_entries.append(separatorEntry(u"separator:all"_s));
        Entry stopAll = commandEntry(u"stopAll"_s, tr("Stop All"), Command::StopAll);
        stopAll.enabled = input.activeCount > 0;
        m_entries.append(stopAll);
    }

    // No shortcuts shown: none would work from a tray menu. Pipewick's own
    // menu has no window to type them in, and a panel's menu does not send
    // them on (Qt-based panels cannot even show Ctrl+,). The windows' main
    // menu has them, where they work.
    m_entries.append(separatorEntry(u"separator:windows"_s));
    m_entries.append(commandEntry(u"logs"_s, tr("Log…"), Command::ShowLogs));
    m_entries.append(commandEntry(u"settings"_s, tr("Settings…"), Command::ShowSettings));
    m_entries.append(separatorEntry(u"separator:quit"_s));
    m_entries.append(commandEntry(u"quit"_s, tr("Quit Pipewick"), Command::Quit));
}

MenuContent::Entry MenuContent::headerEntry(const Input& input)
{
    const qsizetype count = input.tunnels.size();
    Entry entry;
    // The key stays fixed while the counts in the text change, so the header is updated in place.
    entry.key = u"header"_s;
    entry.text = count >= 1 ? tr("Pipewick · %1/%2 connected").arg(input.connectedCount).arg(count) : tr("Pipewick");
    entry.enabled = false;
    return entry;
}

QList<MenuContent::Entry> MenuContent::tunnelEntries(const Tunnel& tunnel)
{
    // Keys are built from the id, not the name, so a renamed tunnel keeps its items.
    const QString id = TunnelConfig::idText(tunnel.config.id);
    Entry item;
    item.key = u"tunnel:"_s + id;
    item.text = Text::isolated(tunnel.config.name);
    item.detail = detailText(tunnel);
    item.data = QVariant::fromValue(tunnel.config.id);
    item.dot = tunnel.state;
    // The tooltip tells which way the click goes; the command is the same toggle in both cases.
    item.toolTip = tunnel.state.isActive() ? tr("Click to stop the tunnel") : tr("Click to start the tunnel");
    item.command = Command::ToggleTunnel;
    QList<Entry> entries { item };
    int opens = 0;
    for (const TunnelKind::Offer& offer : tunnel.offers) {
        Entry entry;
        entry.indentation = 1;
        // An offer that is not visible still gets its row, and the row limit counts it.
        entry.visible = offer.visible;
        switch (offer.action) {
        case TunnelKind::Offer::Action::Open:
            // The first keeps the key it always had; a kind with several
            // addresses numbers the others.
            entry.key = u"open:"_s + id + (opens > 0 ? u":"_s + QString::number(opens) : QString());
            // Hidden offers are counted too, so a row's key does not shift when another one
            // appears or hides. Three addresses of tunnel x get open:x, open:x:1 and open:x:2.
            ++opens;
            entry.text = tr("Open %1").arg(
                offer.address.isEmpty() ? QString() : Text::isolated(TunnelConfig::addressLabel(offer.address)));
            entry.data = offer.address;
            entry.command = Command::OpenAddress;
            break;
        case TunnelKind::Offer::Action::Copy:
            entry.key = u"copy:"_s + id;
            entry.text = tr("Copy Address");
            entry.toolTip = Text::isolated(offer.text);
            // The text as offered, without the isolation added for the tooltip, so that the
            // clipboard gets exactly that.
            entry.data = offer.text;
            entry.command = Command::CopyAddress;
            break;
        }
        entries.append(entry);
    }
    return entries;
}

QString MenuContent::detailText(const Tunnel& tunnel)
{
    const TunnelState& state = tunnel.state;
    QString detail = baseDetailText(tunnel);
    const bool connecting
        = state.kind() == TunnelState::Kind::Starting || state.kind() == TunnelState::Kind::Reconnecting;
    // Added behind whatever the base text is, a kind's own detail included, but only while the
    // tunnel is trying to connect: a stopped, failed or connected one shows no hint.
    if (tunnel.hint && connecting)
        detail += u" \u00B7 "_s + *tunnel.hint;
    return detail;
}

QString MenuContent::baseDetailText(const Tunnel& tunnel)
{
    const TunnelState& state = tunnel.state;
    // The kind's own text comes before everything below, even a failure's message.
    if (tunnel.kindDetail)
        return *tunnel.kindDetail;
    switch (state.kind()) {
    case TunnelState::Kind::Failed:
        // The restart suffix is added after the cut, so a long message cannot push it out.
        return tr("Error · %1").arg(Text::isolated(firstCharacters(state.message(), detailMessageLength)))
            + state.restartSuffix();
    case TunnelState::Kind::Starting:
        // Without an error so far, a starting tunnel falls through to its plain label. A
        // reconnecting one shows just the label in either case.
        if (!tunnel.latestError.isEmpty())
            return state.label() + u" \u00B7 "_s
                + Text::isolated(firstCharacters(tunnel.latestError, detailMessageLength));
        break;
    case TunnelState::Kind::Stopped:
        // The hostname as stored: what the user typed, spaces and all (only
        // what could not be shown safely is replaced).
        return tunnel.config.hostname.isEmpty() ? tr("Stopped · click to start")
                                                : tr("Stopped · %1").arg(Text::isolated(tunnel.config.hostname));
    // Listed by name rather than under a default, so that a compiler can warn when a new kind is
    // not handled.
    case TunnelState::Kind::Connected:
    case TunnelState::Kind::Reconnecting:
    case TunnelState::Kind::Stopping:
        break;
    }
    return state.label();
}

MenuContent::Entry MenuContent::commandEntry(const QString& key, const QString& text, Command command)
{
    // Everything not set here keeps its default: enabled, visible, no detail, no dot and no data.
    Entry entry;
    entry.key = key;
    entry.text = text;
    entry.command = command;
    return entry;
}

MenuContent::Entry MenuContent::separatorEntry(const QString& key)
{
    Entry entry;
    // Separators are matched by key like other items, so each needs a key of its own.
    entry.key = key;
    entry.separator = true;
    return entry;
}
