#pragma once

#include "model/TunnelConfig.h"
#include "model/TunnelState.h"
#include "supervision/TunnelKind.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>

class TunnelManager;

// What the status menu shows for the tunnels as they are at one moment: its
// items in order, each with a key that names it across updates, so that an
// update can keep the items that stay. Knows no widgets; MenuApplier brings a
// QMenu to it, and the panels' D-Bus copy follows that QMenu.
class MenuContent
{
    Q_DECLARE_TR_FUNCTIONS(MenuContent)

public:
    // What picking an item asks for.
    enum class Command {
        None,
        ToggleTunnel,
        OpenAddress,
        CopyAddress,
        StartAll,
        StopAll,
        ShowLogs,
        ShowSettings,
        Quit
    };

    struct Entry
    {
        QString key;
        bool separator = false;
        // Shown as it is: no mnemonic, one line.
        QString text;
        // A second, smaller line below `text` where the menu is drawn by Qt.
        std::optional<QString> detail;
        bool enabled = true;
        // A row that comes and goes with a tunnel's state stays in the menu,
        // hidden while it has nothing to offer: LXQt closes an open menu
        // whenever a row is added or removed.
        bool visible = true;
        QString toolTip;
        std::optional<TunnelState> dot;
        int indentation = 0;
        // The item opens the submenu of the tunnels past what fits.
        bool opensMore = false;
        Command command = Command::None;
        // The tunnel's id (ToggleTunnel), its address (OpenAddress, a QUrl)
        // or the text to copy (CopyAddress).
        QVariant data;
    };

    // One tunnel as the menu reads it; `latestError` says why a tunnel that
    // keeps connecting does not connect, `offers` and `kindDetail` are its
    // kind's (TunnelKind::offers, TunnelKind::detail), `hint` what the user
    // could change while it does not connect.
    struct Tunnel
    {
        TunnelConfig config;
        TunnelState state;
        QString latestError;
        QList<TunnelKind::Offer> offers {};
        std::optional<QString> kindDetail {};
        std::optional<QString> hint {};
    };

    struct Input
    {
        QList<Tunnel> tunnels;
        int runningCount = 0;
        int activeCount = 0;
        int connectedCount = 0;
        bool cloudflaredFound = true;
        // One-line rows of tunnels before the rest go into the submenu, as a
        // panel draws them: a tunnel's name and its detail are two rows, its
        // "Open" row one more.
        int maxTunnelRows = 1;
    };

    // How many characters of a failure message a tunnel's row shows.
    static constexpr int detailMessageLength = 70;

    // The manager's tunnels, each read once so that its dot, detail, tooltip
    // and "Open" row agree.
    static Input inputOf(const TunnelManager& manager, int maxTunnelRows);

    explicit MenuContent(const Input& input);

    const QList<Entry>& entries() const { return m_entries; }
    // The tunnels past what fits, for the submenu; empty when all fit.
    const QList<Entry>& moreEntries() const { return m_moreEntries; }

    // The second line of a tunnel's row.
    static QString detailText(const Tunnel& tunnel);
    // The one-line rows an entry takes where a panel draws the menu.
    static int rowsOf(const Entry& entry) { return entry.detail ? 2 : 1; }

private:
    static QList<Entry> tunnelEntries(const Tunnel& tunnel);
    static QString baseDetailText(const Tunnel& tunnel);
    static Entry headerEntry(const Input& input);
    static Entry commandEntry(const QString& key, const QString& text, Command command);
    static Entry separatorEntry(const QString& key);

    QList<Entry> m_entries;
    QList<Entry> m_moreEntries;
};
