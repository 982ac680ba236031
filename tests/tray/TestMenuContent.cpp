/*
 * Checks the tray menu's content as plain data, without building any widget. The helpers turn a
 * list of tunnels into the input a manager would give, with counts that agree with the list, and
 * flatten the resulting entries into strings. A table of cases then compares those strings for the
 * main menu and for its overflow submenu. What the strings leave out (commands, data, keys, tool
 * tips) is checked by a second test on the entries themselves, partly by their position in the
 * list.
 */
#include "MenuTunnel.h"
#include "TestMain.h"
#include "supervision/QuickKind.h"
#include "tray/MenuContent.h"

#include <QUrl>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

using Command = MenuContent::Command;

// Lets a test data column hold an Input. The macro specializes a template of Qt's, so it has to
// stay outside the anonymous namespace below.
Q_DECLARE_METATYPE(MenuContent::Input)

namespace {

// The counts a manager would give for these states.
MenuContent::Input inputOf(const QList<MenuContent::Tunnel>& tunnels, int maxTunnelRows = 20)
{
    // cloudflaredFound keeps its default here. The cases rely on that default meaning "found":
    // only those that set it to false expect the warning row.
    MenuContent::Input input;
    input.tunnels = tunnels;
    for (const MenuContent::Tunnel& each : tunnels) {
        // The three questions are asked separately, so one tunnel can add to several counts. They
        // are taken from the state at the time of the call: change a tunnel's state before passing
        // it in, not after.
        input.runningCount += each.state.isRunning() ? 1 : 0;
        input.activeCount += each.state.isActive() ? 1 : 0;
        input.connectedCount += each.state.kind() == TunnelState::Kind::Connected ? 1 : 0;
    }
    // This limit counts rows, not tunnels. The default of 20 keeps the ordinary cases out of the
    // submenu: the largest has three tunnels of two lines and two further rows each, 12 in all.
    input.maxTunnelRows = maxTunnelRows;
    return input;
}

// One line per entry: "-" for a separator, else the text (indented by two
// spaces per step), its detail after a line break, " [off]" when disabled,
// " [hidden]" when hidden and
// " >" for the submenu.
QStringList describe(const QList<MenuContent::Entry>& entries)
{
    QStringList lines;
    for (const MenuContent::Entry& entry : entries) {
        // Nothing else about a separator reaches the string, so a hidden or disabled one would
        // read the same.
        if (entry.separator) {
            lines.append(u"-"_s);
            continue;
        }
        // Only the first line is indented: an indentation of 1 gives "  Open web.example.com",
        // while a detail starts at the left edge of its own line.
        QString line = QString(entry.indentation * 2, u' ') + entry.text;
        if (entry.detail)
            line += u'\n' + *entry.detail;
        // The marks come after the detail, so a disabled two-line entry has " [off]" on its second
        // line. Their order is fixed, and expected strings must keep it: off, hidden, submenu.
        if (!entry.enabled)
            line += u" [off]"_s;
        if (!entry.visible)
            line += u" [hidden]"_s;
        if (entry.opensMore)
            line += u" >"_s;
        lines.append(line);
    }
    return lines;
}

// Ends the main menu in each case of the table, and brings its own leading separator.
const QStringList footer { u"-"_s, u"Log\u2026"_s, u"Settings\u2026"_s, u"-"_s, u"Quit Pipewick"_s };

// Begins with the line break, so that it can be added straight to a tunnel's name.
const QString connectedDetail = u"\nConnected (1 connection)"_s;

// A quick tunnel as the manager gives it to the menu: its kind's rows and
// detail for the address it was given, if any.
MenuContent::Tunnel quickTunnel(const QString& name, const TunnelState& state, const QString& address = QString())
{
    MenuContent::Tunnel result = menuTunnel(name, QString(), state);
    result.config.kind = u"quick"_s;
    const QuickKind kind(result.config);
    TunnelKind::Facts facts;
    // Without an address the fact stays unset, which is how a quick tunnel looks before it is
    // assigned one. The kind then still offers its rows, but hidden, and "Open" has no host to
    // name.
    if (!address.isEmpty())
        facts.address = address;
    // Rows and detail are worked out once, from the state passed in. Setting another state on the
    // result later would leave both describing the old one.
    result.offers = kind.offers(state, facts);
    result.kindDetail = kind.detail(state, facts);
    return result;
}

} // namespace

class TestMenuContent : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this slot first because of its "_data" suffix, then the slot of the same name
    // once per row.
    void entriesForTheStates_data()
    {
        QTest::addColumn<MenuContent::Input>("input");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("more");

        // Without tunnels the heading has no count, and neither Start All nor Stop All appears.
        const QStringList noTunnels { u"Pipewick [off]"_s, u"-"_s, u"No tunnels configured [off]"_s,
            u"Add Tunnel\u2026"_s };
        QTest::newRow("no tunnels") << inputOf({}) << noTunnels + footer << QStringList();
        MenuContent::Input missing = inputOf({});
        missing.cloudflaredFound = false;
        QTest::newRow("no tunnels, no cloudflared")
            << missing << noTunnels + QStringList { u"-"_s, u"\u26A0\uFE0E cloudflared not found"_s } + footer
            << QStringList();

        // Its "Open" row waits hidden, so that connecting adds no row.
        QTest::newRow("one stopped: its hostname as typed, Stop All off")
            << inputOf({ menuTunnel(u"Alpha"_s, u" alpha.example.com "_s, TunnelState::stopped()) })
            << QStringList { u"Pipewick \u00B7 0/1 connected [off]"_s, u"-"_s,
                   u"Alpha\nStopped \u00B7  alpha.example.com "_s, u"  Open alpha.example.com [hidden]"_s, u"-"_s,
                   u"Stop All [off]"_s }
                + footer
            << QStringList();

        // Start All is on because Beta can still be started. It appears in the cases with two or
        // more tunnels; those with a single one expect Stop All alone. Beta has no hostname, so
        // its detail says what a click does, and no "Open" row follows, not even a hidden one.
        QTest::newRow("connected with an address beside a stopped one")
            << inputOf({ menuTunnel(u"Web"_s, u"web.example.com"_s, TunnelState::connected(1)),
                   menuTunnel(u"Beta"_s, QString(), TunnelState::stopped()) })
            << QStringList { u"Pipewick \u00B7 1/2 connected [off]"_s, u"-"_s, u"Web"_s + connectedDetail,
                   u"  Open web.example.com"_s, u"Beta\nStopped \u00B7 click to start"_s, u"-"_s, u"Start All"_s,
                   u"Stop All"_s }
                + footer
            << QStringList();

        QTest::newRow("no Open for an address a browser must not get")
            << inputOf({ menuTunnel(u"File"_s, u"file:///etc/passwd"_s, TunnelState::connected(1)),
                   menuTunnel(u"Blank"_s, u"  \n "_s, TunnelState::connected(1)) })
            << QStringList { u"Pipewick \u00B7 2/2 connected [off]"_s, u"-"_s, u"File"_s + connectedDetail,
                   u"Blank"_s + connectedDetail, u"-"_s, u"Start All [off]"_s, u"Stop All"_s }
                + footer
            << QStringList();

        // 100 user-perceived characters; the 70th is an "e" with a combining
        // accent, two code units that a cut must not split.
        const QString head = QString(69, u'a') + u"e\u0301"_s;
        // The head is 70 characters but 71 code units, so a cut at 70 units would keep the "e" and
        // lose its accent. The 30 "b" give way to the ellipsis, and "Error · " does not count
        // towards the 70.
        QTest::newRow("a long failure is cut after whole characters")
            << inputOf({ menuTunnel(u"Gamma"_s, QString(), TunnelState::failed(head + QString(30, u'b'))) })
            << QStringList { u"Pipewick \u00B7 0/1 connected [off]"_s, u"-"_s,
                   u"Gamma\nError \u00B7 "_s + head + u'\u2026', u"-"_s, u"Stop All [off]"_s }
                + footer
            << QStringList();

        // Unlike the failure above, this one has a restart pending, and that turns Stop All on.
        // The 60 seconds do not show in the expected text.
        QTest::newRow("a failure waiting for the network is on")
            << inputOf({ menuTunnel(u"Gamma"_s, QString(),
                   TunnelState::failed(u"no network"_s, TunnelState::PendingRestart { QDeadlineTimer(60000), true })) })
            << QStringList { u"Pipewick \u00B7 0/1 connected [off]"_s, u"-"_s,
                   u"Gamma\nError \u00B7 no network \u00B7 waiting for the network"_s, u"-"_s, u"Stop All"_s }
                + footer
            << QStringList();

        // Echo is the same state without an error, to show that the reason is an addition. Start
        // All is off since both are already starting.
        QTest::newRow("connecting says why it does not connect yet")
            << inputOf({ menuTunnel(u"Delta"_s, QString(), TunnelState::starting(), u"failed to dial to edge"_s),
                   menuTunnel(u"Echo"_s, QString(), TunnelState::starting()) })
            << QStringList { u"Pipewick \u00B7 0/2 connected [off]"_s, u"-"_s,
                   u"Delta\nConnecting\u2026 \u00B7 failed to dial to edge"_s, u"Echo\nConnecting\u2026"_s, u"-"_s,
                   u"Start All [off]"_s, u"Stop All"_s }
                + footer
            << QStringList();

        // Its rows wait hidden until it has an address; "Open" waits for a connection.
        QTest::newRow("a quick tunnel before, with and after its connection")
            << inputOf({ quickTunnel(u"Q1"_s, TunnelState::starting()),
                   quickTunnel(u"Q2"_s, TunnelState::starting(), u"https://a-b.trycloudflare.com"_s),
                   quickTunnel(u"Q3"_s, TunnelState::connected(1), u"https://c-d.trycloudflare.com"_s) })
            << QStringList { u"Pipewick \u00B7 1/3 connected [off]"_s, u"-"_s, u"Q1\nConnecting\u2026"_s,
                   u"  Open  [hidden]"_s, u"  Copy Address [hidden]"_s,
                   u"Q2\na-b.trycloudflare.com \u00B7 assigned, not reachable yet"_s,
                   u"  Open a-b.trycloudflare.com [hidden]"_s, u"  Copy Address"_s,
                   u"Q3\nc-d.trycloudflare.com \u00B7 connected"_s, u"  Open c-d.trycloudflare.com"_s,
                   u"  Copy Address"_s, u"-"_s, u"Start All [off]"_s, u"Stop All"_s }
                + footer
            << QStringList();

        MenuContent::Tunnel blocked = menuTunnel(u"UDP"_s, QString(), TunnelState::starting());
        blocked.hint = u"UDP may be blocked here: try HTTP/2 in its settings"_s;
        // A copy, so that the two differ in state alone and the hint is still set on the connected
        // one.
        MenuContent::Tunnel blockedButUp = blocked;
        blockedButUp.state = TunnelState::connected(1);
        QTest::newRow("the hint while it connects, not once it has")
            << inputOf({ blocked, blockedButUp })
            << QStringList { u"Pipewick \u00B7 1/2 connected [off]"_s, u"-"_s,
                   u"UDP\nConnecting\u2026 \u00B7 UDP may be blocked here: try HTTP/2 in its settings"_s,
                   u"UDP"_s + connectedDetail, u"-"_s, u"Start All [off]"_s, u"Stop All"_s }
                + footer
            << QStringList();

        // Rows as a panel draws them: a tunnel's name and detail are two, its
        // "Open" row a third. A tunnel and its "Open" row stay together: the
        // second tunnel's three rows do not fit beside the first one's, and
        // all after it follow.
        QTest::newRow("past what fits the tunnels continue in a submenu")
            << inputOf({ menuTunnel(u"One"_s, u"one.example.com"_s, TunnelState::connected(1)),
                           menuTunnel(u"Two"_s, u"two.example.com"_s, TunnelState::connected(1)),
                           menuTunnel(u"Three"_s, QString(), TunnelState::stopped()) },
                   3)
            << QStringList { u"Pipewick \u00B7 2/3 connected [off]"_s, u"-"_s, u"One"_s + connectedDetail,
                   u"  Open one.example.com"_s, u"2 More Tunnels >"_s, u"-"_s, u"Start All"_s, u"Stop All"_s }
                + footer
            << QStringList { u"Two"_s + connectedDetail, u"  Open two.example.com"_s,
                   u"Three\nStopped \u00B7 click to start"_s };
        // One takes two of the three rows and Two needs two more, which makes four, so Two moves
        // whole and the third row stays free. The submenu's label is singular for one tunnel.
        QTest::newRow("one past what fits") << inputOf({ menuTunnel(u"One"_s, QString(), TunnelState::stopped()),
                                                           menuTunnel(u"Two"_s, QString(), TunnelState::stopped()) },
            3)
                                            << QStringList { u"Pipewick \u00B7 0/2 connected [off]"_s, u"-"_s,
                                                   u"One\nStopped \u00B7 click to start"_s, u"1 More Tunnel >"_s,
                                                   u"-"_s, u"Start All"_s, u"Stop All [off]"_s }
                + footer << QStringList { u"Two\nStopped \u00B7 click to start"_s };
    }

    void entriesForTheStates()
    {
        // The names and types fetched must match the columns added above.
        QFETCH(MenuContent::Input, input);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, more);
        const MenuContent content(input);
        QCOMPARE(describe(content.entries()), entries);
        QCOMPARE(describe(content.moreEntries()), more);
    }

    // What each item asks for, with what it needs to do it; keys that name
    // every item once, so an update can find the items that stay.
    void itemsCarryTheirCommandAndAUniqueKey()
    {
        // Name and hostname are the same on purpose of the key check: a key made from the visible
        // text would occur twice.
        const MenuContent::Tunnel web = menuTunnel(u"Web"_s, u"web.example.com"_s, TunnelState::connected(1));
        const MenuContent::Tunnel stopped = menuTunnel(u"Web"_s, u"web.example.com"_s, TunnelState::stopped());
        MenuContent::Input input = inputOf({ web, stopped });
        input.cloudflaredFound = false;
        const MenuContent content(input);

        // Points into the content's own list, so the content must outlive this table.
        QHash<QString, const MenuContent::Entry*> byText;
        QSet<QString> keys;
        for (const MenuContent::Entry& entry : content.entries()) {
            QVERIFY2(!keys.contains(entry.key), qPrintable(entry.key));
            keys.insert(entry.key);
            // Both tunnels have an "Open web.example.com" row, and a later insert replaces an
            // earlier one. The lookups below therefore see the stopped tunnel's row, which is
            // hidden but carries its command and address all the same.
            if (!entry.separator && !entry.detail)
                byText.insert(entry.text, &entry);
        }
        // The texts must match the menu's exactly, as value() gives a null pointer for one that is
        // absent.
        QCOMPARE(byText.value(u"\u26A0\uFE0E cloudflared not found"_s)->command, Command::ShowSettings);
        QCOMPARE(byText.value(u"Start All"_s)->command, Command::StartAll);
        QCOMPARE(byText.value(u"Stop All"_s)->command, Command::StopAll);
        QCOMPARE(byText.value(u"Log\u2026"_s)->command, Command::ShowLogs);
        QCOMPARE(byText.value(u"Settings\u2026"_s)->command, Command::ShowSettings);
        QCOMPARE(byText.value(u"Quit Pipewick"_s)->command, Command::Quit);
        QCOMPARE(byText.value(u"Open web.example.com"_s)->command, Command::OpenAddress);
        QCOMPARE(byText.value(u"Open web.example.com"_s)->data, QVariant(QUrl(u"https://web.example.com"_s)));

        // Position 0 is the heading and 1 a separator, so the first tunnel is at 2.
        const MenuContent::Entry& first = content.entries().at(2);
        QCOMPARE(first.command, Command::ToggleTunnel);
        QCOMPARE(first.data, QVariant::fromValue(web.config.id));
        QVERIFY(first.dot == web.state);
        QCOMPARE(first.toolTip, u"Click to stop the tunnel"_s);
        const MenuContent quickContent(
            inputOf({ quickTunnel(u"Q"_s, TunnelState::connected(1), u"https://a-b.trycloudflare.com"_s) }));
        // After the tunnel at 2 come its "Open" row at 3 and "Copy Address" at 4. Copying carries
        // the address as a string, opening carries it as a QUrl.
        const MenuContent::Entry& copy = quickContent.entries().at(4);
        QCOMPARE(copy.key, u"copy:"_s + TunnelConfig::idText(quickContent.entries().at(2).data.toUuid()));
        QCOMPARE(copy.command, Command::CopyAddress);
        QCOMPARE(copy.data, QVariant(u"https://a-b.trycloudflare.com"_s));
        QCOMPARE(quickContent.entries().at(3).data, QVariant(QUrl(u"https://a-b.trycloudflare.com"_s)));

        // Position 3 is the first tunnel's "Open" row, which puts the second tunnel at 4.
        const MenuContent::Entry& second = content.entries().at(4);
        QCOMPARE(second.data, QVariant::fromValue(stopped.config.id));
        QCOMPARE(second.toolTip, u"Click to start the tunnel"_s);
        QCOMPARE(content.entries().at(0).command, Command::None);
    }
};

// The .moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file.
PIPEWICK_TEST_MAIN_CORE(TestMenuContent)
#include "TestMenuContent.moc"
