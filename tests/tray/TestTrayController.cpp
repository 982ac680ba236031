/*
 * Runs a real tunnel manager and tray controller over a fake cloudflared and checks what the tray
 * offers: menu lines, tooltips, icon pixels and request signals. A Session clears the settings,
 * builds the manager and then the controller, and on its way out kills the children and removes
 * the tunnels. A test adds tunnels, each with its own script if need be, starts them, and waits in
 * the event loop until the printed log lines have moved the state. Menu text is read while the
 * menu is open; the items of that opening stay in the closed menu, where tests find and trigger
 * them.
 */
#include "FakeCloudflared.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/StatusIcon.h"
#include "tray/StatusMenu.h"
#include "tray/TrayAvailability.h"
#include "tray/TrayController.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QtTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Printed alone and followed by a wait, this line leaves a tunnel connecting, which the "starting"
// row of the tooltip test builds on.
const QString startLine = u"2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d"_s;
// Alone it brings a tunnel to Connected with one connection. It shares connIndex=0 with
// unregisteredLine, so printing that one after it takes away the only connection and leaves the
// tunnel Reconnecting.
const QString registeredLine
    = u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 "
      "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 location=fra08 protocol=quic"_s;
const QString unregisteredLine
    = u"2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=0 event=0 ip=198.41.192.107"_s;
// The runner's log gains one such line for each stop request, so counting them tells how often a
// stop was asked for even where the state stays the same.
const QString stopRequested = u"\u25A0 Stop requested"_s;

// A script for the fake cloudflared, one command per element.
QString script(const QStringList& commands)
{
    // The newline at the end closes the last command too: { "print a", "wait" } becomes "print
    // a\nwait\n".
    return commands.join(u'\n') + u'\n';
}

QString print(const QString& line)
{
    return u"print "_s + line;
}

// One line per item: "-" for a separator, else the text, " [off]" when it is
// disabled and the shortcut in braces.
QStringList describe(const QMenu* menu)
{
    QStringList lines;
    for (const QAction* action : menu->actions()) {
        if (!action->isVisible())
            continue; // as the menu shows it
        // Handled before the text is looked at, since a separator has no text of its own to show
        // and would end up as a blank line in the list.
        if (action->isSeparator()) {
            lines.append(u"-"_s);
            continue;
        }
        QString line = action->text();
        if (!action->isEnabled())
            line += u" [off]"_s;
        // PortableText spells a shortcut the same under every locale. The expected lists hold no
        // braces, so a shortcut that turns up on an item makes the comparison fail.
        if (!action->shortcut().isEmpty())
            line += u" {"_s + action->shortcut().toString(QKeySequence::PortableText) + u'}';
        lines.append(line);
    }
    return lines;
}

// Returns the first match in menu order, or null. A start is enough because a tunnel's text goes
// on with its detail after a newline: "Alpha" finds "Alpha\nStopped ...". Separators are passed
// over, and the items of a submenu are not searched.
QAction* findItem(const QMenu* menu, const QString& textStart)
{
    for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->text().startsWith(textStart))
            return action;
    return nullptr;
}

// Icons are compared by their pixels. QImage's comparison also looks at the format, so both sides
// are brought to ARGB32 first; otherwise equal pictures in different formats would differ.
QImage render(const QIcon& icon, int side)
{
    return icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
}

// No shortcuts: none would work from the tray's menu.
const QStringList menuFooter { u"-"_s, u"Log\u2026"_s, u"Settings\u2026"_s, u"-"_s, u"Quit Pipewick"_s };

} // namespace

// A real manager over a fresh settings file, and the controller.
class Session
{
public:
    // The settings are cleared before the manager is made, so it starts without the tunnels of an
    // earlier test. The path is stored before the controller exists, so the controller finds it in
    // force from the start. An empty path passed in stays empty; only leaving the argument out
    // selects the fake.
    explicit Session(const QString& cloudflaredPath = FakeCloudflared::path())
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        FakeCloudflared::useDefaultScript();
        manager = std::make_unique<TunnelManager>();
        expectWritten(manager->preferences().setCloudflaredPath(cloudflaredPath));
        controller = std::make_unique<TrayController>(*manager, tray);
    }

    // The children are killed first, then the event loop runs until the manager counts none as
    // running, and only then are the tunnels removed.
    ~Session()
    {
        // No child outlives the test, and no token stays in the keyring.
        for (TunnelRunner* runner : manager->runners())
            runner->forceKill();
        // A child that stays on is only warned about, so that the removal below still takes place.
        if (!QTest::qWaitFor([this] { return manager->runningCount() == 0; }, 5000))
            qWarning("a fake cloudflared outlived its test");
        // A list of its own, because each remove() changes the tunnels the manager holds while the
        // loop is still going over them.
        const QList<TunnelConfig> tunnels = manager->tunnels();
        for (const TunnelConfig& tunnel : tunnels)
            expectWritten(manager->remove(tunnel.id));
    }

    // A tunnel whose child runs `childScript` (the fake's default, which
    // registers one connection, when empty).
    QUuid add(const QString& name, const QString& hostname = QString(), const QString& childScript = QString())
    {
        TunnelConfig tunnel;
        tunnel.id = QUuid::createUuid();
        tunnel.name = name;
        tunnel.hostname = hostname;
        // Made from the tunnel's id, so no two tunnels share a token. The fake chooses its script
        // by token, which lets tunnels in one session behave differently side by side.
        const QString token = u"token-"_s + TunnelConfig::idText(tunnel.id);
        // The script is in place before the tunnel is added, and so before any start could need
        // it.
        if (!childScript.isEmpty())
            FakeCloudflared::useScriptForToken(token, childScript);
        expectWritten(WaitForSave::add(*manager, tunnel, token));
        return tunnel.id;
    }

    // Runs the event loop for up to 5 seconds and returns false if the kind never shows. It is
    // true at once when the tunnel is already in that kind, and it looks at the kind alone, not at
    // a connection count or message. A state passed through between two checks can be missed, so
    // the scripts end in states that last.
    bool reaches(const QUuid& id, TunnelState::Kind kind)
    {
        return QTest::qWaitFor([&] { return manager->state(id).kind() == kind; }, 5000);
    }

    // Opens the menu and closes it again: what the user sees on opening.
    QStringList openedMenu()
    {
        // popup() returns while the menu is open, where exec() would block until it closed, so the
        // lines can be read in between. After hide() the items remain as they were, and callers go
        // on to look them up with findItem().
        QMenu* menu = controller->menu();
        menu->popup(QPoint(40, 40));
        const QStringList lines = describe(menu);
        menu->hide();
        return lines;
    }

    // Members are destroyed in reverse order: the controller first, then the manager, then this.
    // The controller works on both others, so it has to be declared last.
    TrayAvailability tray;
    std::unique_ptr<TunnelManager> manager;
    std::unique_ptr<TrayController> controller;
};

class TestTrayController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The folder row names the directory that holds the fake. It exists, and directories commonly
    // carry execute permission, so neither of the two is enough for a path to count as a program.
    void menuWithoutTunnels_data()
    {
        QTest::addColumn<QString>("cloudflaredPath");
        QTest::addColumn<bool>("warns");
        QTest::newRow("cloudflared present") << FakeCloudflared::path() << false;
        QTest::newRow("cloudflared missing") << u"/nonexistent/bin/cloudflared"_s << true;
        QTest::newRow("a folder is no program") << QFileInfo(FakeCloudflared::path()).absolutePath() << true;
        QTest::newRow("no path at all") << QString() << true;
    }

    // The warning comes with a separator of its own, between "Add Tunnel" and the footer. Without
    // tunnels there is neither "Start All" nor "Stop All".
    void menuWithoutTunnels()
    {
        QFETCH(QString, cloudflaredPath);
        QFETCH(bool, warns);
        Session session(cloudflaredPath);

        QStringList expected { u"Pipewick [off]"_s, u"-"_s, u"No tunnels configured [off]"_s, u"Add Tunnel\u2026"_s };
        if (warns)
            expected << u"-"_s << u"\u26A0\uFE0E cloudflared not found"_s;
        expected << menuFooter;
        QCOMPARE(session.openedMenu(), expected);
    }

    void itemsAskForWhatTheyName_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("request"); // "logs", "settings" or "quit"
        QTest::newRow("add tunnel") << u"Add Tunnel\u2026"_s << u"settings"_s;
        QTest::newRow("warning") << u"\u26A0\uFE0E cloudflared not found"_s << u"settings"_s;
        QTest::newRow("settings") << u"Settings\u2026"_s << u"settings"_s;
        QTest::newRow("log") << u"Log\u2026"_s << u"logs"_s;
        QTest::newRow("quit") << u"Quit Pipewick"_s << u"quit"_s;
    }

    // The path leads nowhere on purpose: the warning item exists only then, and the other rows do
    // not depend on it.
    void itemsAskForWhatTheyName()
    {
        QFETCH(QString, item);
        QFETCH(QString, request);
        Session session(u"/nonexistent/bin/cloudflared"_s);
        // Opening fills the menu; the items are looked up only after that. The spies come later
        // still, so they count nothing but the trigger.
        session.openedMenu();
        QSignalSpy logs(session.controller.get(), &TrayController::logsRequested);
        QSignalSpy settings(session.controller.get(), &TrayController::settingsRequested);
        QSignalSpy quit(session.controller.get(), &TrayController::quitRequested);

        QAction* action = findItem(session.controller->menu(), item);
        QVERIFY(action);
        action->trigger();
        // All three signals are checked in each row, so an item that asks for the right thing and
        // for something else as well fails too.
        QCOMPARE(logs.count(), request == u"logs" ? 1 : 0);
        QCOMPARE(settings.count(), request == u"settings" ? 1 : 0);
        QCOMPARE(quit.count(), request == u"quit" ? 1 : 0);
    }

    // Emits the tray icon's own signal, with the reason Qt gives for a plain click, so no pointer
    // has to hit an icon in a real panel.
    void leftClickOpensTheSameMenu()
    {
        Session session;
        Q_EMIT session.controller->trayIcon()->activated(QSystemTrayIcon::Trigger);
        QMenu* menu = session.controller->menu();
        QVERIFY(menu->isVisible());
        QVERIFY(session.controller->isMenuOpen());
        QCOMPARE(describe(menu).constFirst(), u"Pipewick [off]"_s);
        menu->hide();
    }

    void twoTunnelsStartAllThenStopAll()
    {
        Session session;
        const QUuid alpha = session.add(u"Alpha"_s, u" alpha.example.com "_s);
        const QUuid beta = session.add(u"Beta"_s);

        // Neither running: "Start All" on, "Stop All" off; a stopped tunnel
        // shows its hostname as stored, spaces and all, and offers no "Open".
        QCOMPARE(session.openedMenu(),
            QStringList(
                { u"Pipewick \u00B7 0/2 connected [off]"_s, u"-"_s, u"Alpha\nStopped \u00B7  alpha.example.com "_s,
                    u"Beta\nStopped \u00B7 click to start"_s, u"-"_s, u"Start All"_s, u"Stop All [off]"_s })
                + menuFooter);
        QMenu* menu = session.controller->menu();
        QAction* alphaItem = findItem(menu, u"Alpha"_s);
        QCOMPARE(alphaItem->data(), QVariant::fromValue(alpha));
        QCOMPARE(alphaItem->toolTip(), u"Click to start the tunnel"_s);
        QVERIFY(!alphaItem->icon().isNull());
        QCOMPARE(findItem(menu, u"Beta"_s)->data(), QVariant::fromValue(beta));

        // "Start All" is triggered on the menu that openedMenu() has just closed. The menu is
        // opened again before its lines are compared, because a closed menu keeps its old items.
        findItem(menu, u"Start All"_s)->trigger();
        QVERIFY(session.reaches(alpha, TunnelState::Kind::Connected));
        QVERIFY(session.reaches(beta, TunnelState::Kind::Connected));

        QCOMPARE(session.openedMenu(),
            QStringList({ u"Pipewick \u00B7 2/2 connected [off]"_s, u"-"_s, u"Alpha\nConnected (1 connection)"_s,
                u"Open alpha.example.com"_s, u"Beta\nConnected (1 connection)"_s, u"-"_s, u"Start All [off]"_s,
                u"Stop All"_s })
                + menuFooter);
        QCOMPARE(findItem(menu, u"Alpha"_s)->toolTip(), u"Click to stop the tunnel"_s);
        QAction* open = findItem(menu, u"Open "_s);
        // The hostname was stored with a space on either side and without a scheme. The address
        // has the spaces trimmed and https put before it, while the label shows the bare host.
        QCOMPARE(open->data(), QVariant(QUrl(u"https://alpha.example.com"_s)));
        QCOMPARE(open->property(StatusMenu::indentationProperty).toInt(), 1);

        findItem(menu, u"Stop All"_s)->trigger();
        QVERIFY(session.reaches(alpha, TunnelState::Kind::Stopped));
        QVERIFY(session.reaches(beta, TunnelState::Kind::Stopped));
    }

    // An address item needs a hostname that gives a URL with a host. "Blank" is empty once
    // trimmed, "Broken" does not parse, "R&D" has no hostname and "File" names no host, so these
    // four rows have no item below them.
    void openItemOnlyForAUsableAddress()
    {
        Session session;
        const QList<QPair<QString, QString>> tunnels { { u"Web"_s, u"web.example.com"_s },
            { u"Scheme"_s, u" http://app.example.com:8080/path "_s }, { u"Blank"_s, u"  \n "_s },
            { u"Broken"_s, u"https://[broken"_s }, { u"R&D"_s, QString() },
            { u"Share"_s, u"smb://attacker.example/share"_s }, { u"File"_s, u"file:///etc/passwd"_s } };
        // Seven tunnels at two rows each make 14, and the three address items bring it to 17,
        // still under 20. With a lower limit some rows would move to a submenu, which describe()
        // does not enter.
        session.controller->setMaxTunnelRows(20); // all in the menu itself, whatever the screen
        for (const auto& [name, hostname] : tunnels) {
            const QUuid id = session.add(name, hostname);
            session.manager->start(id);
            QVERIFY(session.reaches(id, TunnelState::Kind::Connected));
        }

        const QString connected = u"\nConnected (1 connection)"_s;
        // "&" is doubled so the menu shows it rather than taking it as a mnemonic.
        QCOMPARE(session.openedMenu(),
            QStringList({ u"Pipewick \u00B7 7/7 connected [off]"_s, u"-"_s, u"Web"_s + connected,
                u"Open web.example.com"_s, u"Scheme"_s + connected, u"Open http://app.example.com"_s,
                u"Blank"_s + connected, u"Broken"_s + connected, u"R&&D"_s + connected, u"Share"_s + connected,
                u"Open smb://attacker.example"_s, u"File"_s + connected, u"-"_s, u"Start All [off]"_s, u"Stop All"_s })
                + menuFooter);

        QSignalSpy opened(session.controller.get(), &TrayController::openAddressRequested);
        // The label leaves out the port and the path, but the request must carry both, as the
        // comparison of the URL below shows.
        findItem(session.controller->menu(), u"Open http://app"_s)->trigger();
        QCOMPARE(opened.count(), 1);
        QCOMPARE(opened.constFirst().value(0).toUrl(), QUrl(u"http://app.example.com:8080/path"_s));
    }

    void failedMessageIsCutInTheMenuOnly()
    {
        Session session;
        const QUuid id = session.add(u"Gamma"_s);
        // 100 user-perceived characters; the 70th is an "e" with a combining
        // accent, two code units that a cut must not split.
        const QString head = QString(69, u'a') + u"e\u0301"_s;
        // head is 69 letters and the accented "e": 70 characters in 71 code units. With the 30
        // that follow, the message has 100 characters, and the menu is to show head and an
        // ellipsis. A cut after 70 code units would keep the "e" and lose its accent.
        const QString message = head + QString(30, u'b');
        // Puts the runner into the error state directly, with no child started. The list below has
        // no "Start All", as there is only one tunnel, and "Stop All" is off because nothing runs.
        session.manager->runner(id)->fail(message);

        QCOMPARE(session.openedMenu(),
            QStringList({ u"Pipewick \u00B7 0/1 connected [off]"_s, u"-"_s,
                u"Gamma\nError \u00B7 "_s + head + u"\u2026"_s, u"-"_s, u"Stop All [off]"_s })
                + menuFooter);
        QCOMPARE(findItem(session.controller->menu(), u"Gamma"_s)->toolTip(), u"Click to start the tunnel"_s);
    }

    void aTunnelWaitingToRestartSaysSoAndAClickStopsIt()
    {
        Session session;
        expectWritten(session.manager->preferences().setRestartsTunnels(true));
        // The first interval is 8000 ms, which gives the 8 s in the text below. It also leaves
        // time to open the menu and click before the restart comes; a short interval would let the
        // child run again in the middle of the test.
        session.manager->setRestartIntervals({ 8000, 8000, 60000, 60000 });
        const QUuid id = session.add(u"Gamma"_s, QString(),
            script({ print(u"2026-03-02T09:14:08Z ERR Initiating shutdown error=\"no network\""_s), u"exit 1"_s }));
        session.manager->start(id);
        QTRY_VERIFY(session.manager->state(id).isWaitingToRestart());
        // The seconds are counted as the menu opens: 8, or 7 on a slow turn.
        const QStringList lines = session.openedMenu();
        // Index 2 is the first tunnel's row, after the title and a separator.
        QVERIFY2(lines.at(2) == u"Gamma\nError \u00B7 no network \u00B7 restarting in 8 s"_s
                || lines.at(2) == u"Gamma\nError \u00B7 no network \u00B7 restarting in 7 s"_s,
            qPrintable(lines.at(2)));
        // Compares whole lines, so "Stop All [off]" would not pass. A tunnel that waits to restart
        // counts as something to stop, although its child has exited.
        QVERIFY(lines.contains(u"Stop All"_s));
        QCOMPARE(findItem(session.controller->menu(), u"Gamma"_s)->toolTip(), u"Click to stop the tunnel"_s);

        findItem(session.controller->menu(), u"Gamma"_s)->trigger();
        // Compared without waiting: the child is already gone, so the click has only the pending
        // restart to cancel and the state is stopped at once.
        QCOMPARE(session.manager->state(id), TunnelState::stopped());
    }

    // The child reports an error but keeps running, so the tunnel goes on connecting. The menu
    // takes the reason from the runner's last error and adds it to the state's text.
    void aTunnelThatKeepsConnectingShowsItsLatestError()
    {
        Session session;
        const QUuid id = session.add(u"Delta"_s, QString(),
            script({ print(startLine),
                print(u"2026-03-02T09:14:09Z ERR Failed to create new quic connection error=\"failed to dial to "
                      "edge with quic: timeout: no recent network activity\" connIndex=0 event=0 ip=127.0.0.3"_s),
                u"wait"_s }));
        session.manager->start(id);
        // The child's output arrives through the event loop, so the error is waited for first.
        // Checking the state after that shows that the error did not change it.
        QTRY_VERIFY(session.manager->runner(id)->lastErrorSummary().has_value());
        QCOMPARE(session.manager->state(id), TunnelState::starting());
        QCOMPARE(session.openedMenu().at(2),
            u"Delta\nConnecting\u2026 \u00B7 failed to dial to edge with quic: timeout: no recent network activity"_s);
    }

    void pickingATunnelActsOnItsStateAtTheClick_data()
    {
        QTest::addColumn<QString>("before");
        // The stop requests in the log at the end. "stopping" expects 2: one from the setup and
        // one from the click.
        QTest::addColumn<int>("stopRequests"); // 0: the click starts it
        QTest::newRow("reconnecting stops") << u"reconnecting"_s << 1;
        QTest::newRow("stopping stops again") << u"stopping"_s << 2;
        QTest::newRow("failed starts") << u"failed"_s << 0;
        QTest::newRow("started after the menu was built stops") << u"started later"_s << 1;
    }

    // Brings a tunnel into the state the row names, opens the menu and then triggers its item. In
    // the "started later" row the tunnel changes between the two, so an item that acted on the
    // state it was built with would start the tunnel instead of stopping it.
    void pickingATunnelActsOnItsStateAtTheClick()
    {
        QFETCH(QString, before);
        QFETCH(int, stopRequests);
        Session session;

        QUuid id;
        if (before == u"reconnecting") {
            id = session.add(u"Delta"_s, QString(),
                script({ print(startLine), print(registeredLine), print(unregisteredLine), u"wait"_s }));
            session.manager->start(id);
            QVERIFY(session.reaches(id, TunnelState::Kind::Reconnecting));
        } else if (before == u"stopping") {
            // The child ignores the request to terminate, so the tunnel is still Stopping when the
            // item is clicked. A child that exited at once would be stopped by then, and the click
            // would start it.
            id = session.add(u"Delta"_s, QString(), script({ u"on-term ignore"_s, print(registeredLine), u"wait"_s }));
            session.manager->start(id);
            QVERIFY(session.reaches(id, TunnelState::Kind::Connected));
            session.manager->stop(id);
            QCOMPARE(session.manager->state(id).kind(), TunnelState::Kind::Stopping);
        } else if (before == u"failed") {
            // Keeps the default script, which registers a connection, so that the click can bring
            // the failed tunnel to Connected.
            id = session.add(u"Delta"_s);
            session.manager->runner(id)->fail(u"Provided Tunnel token is not valid."_s);
        } else {
            id = session.add(u"Delta"_s);
        }
        session.openedMenu();
        QAction* item = findItem(session.controller->menu(), u"Delta"_s);
        QVERIFY(item);
        if (before == u"started later") {
            // The menu is closed by now and is not opened again, so the item found above still
            // belongs to the stopped tunnel.
            session.manager->start(id);
            QVERIFY(session.reaches(id, TunnelState::Kind::Connected));
        }

        item->trigger();
        const TunnelRunner* runner = session.manager->runner(id);
        // With no stop expected the sign of success is a connection; otherwise it is the exact
        // number of stop lines, waited for.
        if (stopRequests == 0)
            QVERIFY(session.reaches(id, TunnelState::Kind::Connected));
        else
            QTRY_COMPARE(runner->log().lines().count(stopRequested), qsizetype(stopRequests));
    }

    void refreshWhileOpenRebuildsTheMenuInPlace()
    {
        Session session;
        const QUuid id = session.add(u"Delta"_s, u"delta.example.com"_s);
        QMenu* menu = session.controller->menu();
        menu->popup(QPoint(40, 40));
        QVERIFY(session.controller->isMenuOpen());
        // value() gives an empty string where a line is missing, while at() would assert. That
        // matters in the repeated check below, which may look at any moment of the refresh.
        QCOMPARE(describe(menu).value(2), u"Delta\nStopped \u00B7 delta.example.com"_s);

        session.manager->start(id);
        QTRY_COMPARE(describe(menu).value(2), u"Delta\nConnected (1 connection)"_s);
        // The same QMenu has to stay, since putting another in its place would take the open menu
        // away from the user.
        QCOMPARE(session.controller->menu(), menu);
        QCOMPARE(describe(menu).value(3), u"Open delta.example.com"_s);
        // Looked up only after the refresh, as a rebuild may replace the actions and leave an
        // earlier pointer dangling.
        QAction* item = findItem(menu, u"Delta"_s);
        QCOMPARE(item->toolTip(), u"Click to stop the tunnel"_s);
        QCOMPARE(render(item->icon(), 16), render(StatusIcon::dot(TunnelState::connected(1)), 16));

        // Qt draws this menu itself: the name and the detail take two lines.
        QVERIFY(menu->actionGeometry(item).height() > menu->actionGeometry(findItem(menu, u"Stop All"_s)).height());
        QVERIFY(!menu->grab().isNull());

        menu->hide();
        QVERIFY(!session.controller->isMenuOpen());
    }

    void tunnelsPastWhatFitsContinueInASubmenu()
    {
        Session session;
        for (int i = 0; i < 5; ++i)
            session.add(u"Tunnel %1"_s.arg(i));
        // Three tunnels, each a name row and a detail row in a panel's menu.
        session.controller->setMaxTunnelRows(6);
        session.openedMenu();
        QMenu* menu = session.controller->menu();
        // Takes the name line of each item, so the result does not depend on a tunnel's detail.
        // Separators and hidden items are kept, unlike in describe().
        const auto texts = [](const QMenu* m) {
            QStringList result;
            for (const QAction* action : m->actions())
                result.append(action->text().section(u'\n', 0, 0));
            return result;
        };
        const QStringList top = texts(menu);
        QVERIFY2(top.contains(u"Tunnel 2"_s) && !top.contains(u"Tunnel 3"_s), qPrintable(top.join(u", "_s)));
        // Five tunnels less the three that fit: 6 rows at two a tunnel. The other two continue in
        // the submenu in the same order.
        QAction* more = findItem(menu, u"2 More Tunnels"_s);
        QVERIFY(more && more->menu());
        QCOMPARE(texts(more->menu()), QStringList({ u"Tunnel 3"_s, u"Tunnel 4"_s }));
        // The fixed items stay in the menu itself.
        for (const QString& fixed :
            { u"Start All"_s, u"Stop All"_s, u"Log\u2026"_s, u"Settings\u2026"_s, u"Quit Pipewick"_s })
            QVERIFY2(top.contains(fixed), qPrintable(fixed));
    }

    // By default the limit is what fits on the screen at the tallest rows a
    // panel draws (GNOME Shell: about 40 px for a one-line row; a tunnel's
    // name and detail are two of them): any number of tunnels leaves Quit on
    // the screen.
    void theFixedItemsFitBesideTheTunnelsAtGnomesRowHeights_data()
    {
        QTest::addColumn<int>("screenHeight");
        QTest::newRow("small laptop") << 768;
        QTest::newRow("800 high") << 800;
        QTest::newRow("full HD") << 1080;
        QTest::newRow("4K at 1x") << 2160;
    }

    void theFixedItemsFitBesideTheTunnelsAtGnomesRowHeights()
    {
        QFETCH(int, screenHeight);
        // A static function of the height alone, so any screen size can be tried without having
        // such a screen.
        const int rows = TrayController::tunnelRowsThatFit(screenHeight);
        QVERIFY(rows >= 1);
        // Eight one-line rows, six separators, the menu's padding and the bar.
        const int fixed = 8 * 40 + 6 * 16 + 64;
        // The fixed part is 320 + 96 + 64 = 480 px. At 768 high, 288 px are left, which hold 7
        // rows (760 in all) but not 8 (800). The other heights give 8, 15 and 42 rows, each
        // filling the screen exactly, so the comparison must allow equality.
        QVERIFY2(rows * 40 + fixed <= screenHeight, qPrintable(QString::number(rows)));
        QVERIFY2((rows + 1) * 40 + fixed > screenHeight, "room for one more row was left");
    }

    void refreshWhileClosedLeavesTheItemsAlone()
    {
        Session session;
        const QUuid id = session.add(u"Delta"_s, u"delta.example.com"_s);
        const QStringList shown = session.openedMenu();
        // Kept as pointers: the comparison below fails even if a refresh puts new actions with the
        // same text in their place.
        const QList<QAction*> items = session.controller->menu()->actions();

        session.manager->start(id);
        QVERIFY(session.reaches(id, TunnelState::Kind::Connected));
        // The tooltip shows that the refresh for the connection has run.
        QTRY_COMPARE(session.controller->trayIcon()->toolTip(), u"Pipewick: 1 of 1 tunnels connected"_s);
        QCOMPARE(session.controller->menu()->actions(), items);
        // The closed menu still says "Stopped" although the tunnel is connected. The text catches
        // up at the next opening.
        QCOMPARE(describe(session.controller->menu()), shown);
    }

    // The status is not a matter of majority: one failed tunnel beside three connected ones makes
    // a problem, while a stopped one beside two connected ones leaves the status connected and
    // only shows in the count.
    void trayTooltipAndIcon_data()
    {
        QTest::addColumn<int>("connected");
        QTest::addColumn<int>("starting");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("stopped");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<OverallStatus>("status");
        QTest::newRow("no tunnels") << 0 << 0 << 0 << 0 << u"Pipewick: no active tunnels"_s << OverallStatus::Idle;
        QTest::newRow("one of one") << 1 << 0 << 0 << 0 << u"Pipewick: 1 of 1 tunnels connected"_s
                                    << OverallStatus::Connected;
        QTest::newRow("two of three") << 2 << 0 << 0 << 1 << u"Pipewick: 2 of 3 tunnels connected"_s
                                      << OverallStatus::Connected;
        QTest::newRow("starting") << 0 << 1 << 0 << 1 << u"Pipewick: connecting"_s << OverallStatus::Connecting;
        QTest::newRow("problem beside three connected")
            << 3 << 0 << 1 << 0 << u"Pipewick: a tunnel has a problem"_s << OverallStatus::Problem;
    }

    void trayTooltipAndIcon()
    {
        QFETCH(int, connected);
        QFETCH(int, starting);
        QFETCH(int, failed);
        QFETCH(int, stopped);
        QFETCH(QString, tooltip);
        QFETCH(OverallStatus, status);

        Session session;
        // Holds the tunnels to be started. Failed and stopped ones stay out, since starting them
        // would take them out of the state the row asks for.
        QList<QUuid> running;
        for (int i = 0; i < connected; ++i)
            running.append(session.add(u"Connected %1"_s.arg(i)));
        for (int i = 0; i < starting; ++i)
            running.append(session.add(u"Starting %1"_s.arg(i), QString(), script({ print(startLine), u"wait"_s })));
        for (int i = 0; i < failed; ++i)
            session.manager->runner(session.add(u"Failed %1"_s.arg(i)))->fail(u"Provided Tunnel token is not valid."_s);
        for (int i = 0; i < stopped; ++i)
            session.add(u"Stopped %1"_s.arg(i));
        for (const QUuid& id : running)
            session.manager->start(id);
        // The count is waited for before the status. With two tunnels the status is Connected from
        // the first connection on, while the tooltip and the glyph still lack the second.
        QTRY_COMPARE(session.manager->connectedCount(), connected);
        QTRY_COMPARE(session.manager->overallStatus(), status);

        QSystemTrayIcon* tray = session.controller->trayIcon();
        QTRY_COMPARE(tray->toolTip(), tooltip);
        // The count is drawn into the glyph from two on.
        QCOMPARE(render(tray->icon(), 22), render(StatusIcon::image(status, connected), 22));
        QCOMPARE(tray->icon().isMask(), status == OverallStatus::Idle);

        // Holds for the row with a failure too: stopping everything also clears the error, so the
        // tooltip and the icon go back to idle.
        session.manager->stopAll();
        QTRY_COMPARE(session.manager->runningCount(), 0);
        QTRY_COMPARE(tray->toolTip(), u"Pipewick: no active tunnels"_s);
        QCOMPARE(render(tray->icon(), 22), render(StatusIcon::image(OverallStatus::Idle), 22));
    }
};

// The .moc file has to be included below because the class with Q_OBJECT is declared in a source
// file and not in a header.
PIPEWICK_TEST_MAIN_GUI(TestTrayController)
#include "TestTrayController.moc"
