#include "FakeCloudflared.h"
#include "FakeStatusNotifierWatcher.h"
#include "FakeTokenStore.h"
#include "PrivateBus.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/DBusMenuExporter.h"
#include "tray/DBusMenuTypes.h"
#include "tray/StatusMenu.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayAvailability.h"
#include "tray/TrayController.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

// What the panel hears from the menu and the item.
class MenuListener : public QObject
{
    Q_OBJECT

public:
    int layoutUpdates = 0;
    QList<QDBusMessage> propertyUpdates;
    QStringList itemSignals;

public Q_SLOTS:
    void layoutUpdated(const QDBusMessage&) { ++layoutUpdates; }
    void propertiesUpdated(const QDBusMessage& message) { propertyUpdates.append(message); }
    void itemSignalled(const QDBusMessage& message) { itemSignals.append(message.member()); }
};

namespace {

QDBusConnection panelBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"panel"_s);
}

// A call as the panel makes it; the item lives in this process, so the wait
// keeps the event loop running.
QDBusMessage callItem(const QString& service, const QString& path, const QString& interface, const QString& method,
    const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(args);
    return panelBus().call(call, QDBus::BlockWithGui, 5000);
}

QVariant itemProperty(const QString& service, const QString& name)
{
    const QDBusMessage reply = callItem(service, u"/StatusNotifierItem"_s, u"org.freedesktop.DBus.Properties"_s,
        u"Get"_s, { u"org.kde.StatusNotifierItem"_s, name });
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

DBusMenuTypes::Layout layoutOf(const QString& service)
{
    const QDBusMessage reply
        = callItem(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"GetLayout"_s, { 0, -1, QStringList() });
    return qdbus_cast<DBusMenuTypes::Layout>(reply.arguments().value(1).value<QDBusArgument>());
}

const DBusMenuTypes::Layout* childLabelled(const DBusMenuTypes::Layout& layout, const QString& prefix)
{
    for (const DBusMenuTypes::Layout& child : layout.children) {
        if (child.properties.value(u"label"_s).toString().startsWith(prefix))
            return &child;
    }
    return nullptr;
}

// The row below a tunnel's name: its detail, one step in.
const DBusMenuTypes::Layout* detailRowOf(const DBusMenuTypes::Layout& layout, const QString& name)
{
    for (qsizetype i = 0; i + 1 < layout.children.size(); ++i) {
        if (layout.children.at(i).properties.value(u"label"_s).toString() == name)
            return &layout.children.at(i + 1);
    }
    return nullptr;
}

QString detailOf(const QString& service, const QString& name)
{
    const DBusMenuTypes::Layout layout = layoutOf(service);
    const DBusMenuTypes::Layout* row = detailRowOf(layout, name);
    return row ? row->properties.value(u"label"_s).toString() : QString();
}

bool aboutToShow(const QString& service)
{
    return callItem(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"AboutToShow"_s, { 0 })
        .arguments()
        .value(0)
        .toBool();
}

void sendMenuEvent(const QString& service, const QString& event)
{
    callItem(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"Event"_s,
        { 0, event, QVariant::fromValue(QDBusVariant(0)), 0u });
}

QString errorLine(const QString& error)
{
    return u"print 2026-03-02T09:14:09Z ERR Failed to create new quic connection error=\"%1\" connIndex=0"_s.arg(error);
}

TunnelConfig tunnelNamed(const QString& name, const QString& hostname = QString())
{
    TunnelConfig tunnel;
    tunnel.id = QUuid::createUuid();
    tunnel.name = name;
    tunnel.hostname = hostname;
    return tunnel;
}

} // namespace

class TestStatusMenuExported : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateBus::sessionBusIsPrivate)
            QSKIP("dbus-daemon did not start a private bus");
        DBusMenuTypes::registerTypes();
    }

    void cleanupTestCase() { QDBusConnection::disconnectFromBus(u"panel"_s); }

    // The icon is an XEmbed one until a watcher comes, then it moves to it.
    void lateWatcherGetsTheIconOverStatusNotifierItem()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        TunnelManager manager;
        TrayAvailability tray;
        TrayController controller(manager, tray);
        QVERIFY(controller.trayIcon());
        QVERIFY(!controller.statusNotifierItem());

        QVERIFY(m_watcher.setShown(true));
        QTRY_VERIFY(controller.statusNotifierItem());
        QVERIFY(!controller.trayIcon());
        QTRY_VERIFY(m_watcher.registeredStatusNotifierItems().contains(controller.statusNotifierItem()->serviceName()));

        // A panel that restarts: the icon goes back to XEmbed while it is away,
        // and the new watcher, which knows nothing of the old item, gets one.
        QVERIFY(m_watcher.setShown(false));
        QTRY_VERIFY(controller.trayIcon());
        QVERIFY(!controller.statusNotifierItem());
        QVERIFY(m_watcher.setShown(true));
        QTRY_VERIFY(controller.statusNotifierItem());
        QTRY_VERIFY(m_watcher.registeredStatusNotifierItems().contains(controller.statusNotifierItem()->serviceName()));
    }

    void itemTellsThePanelToOpenItsMenuForEitherClick()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        TunnelManager manager;
        TrayAvailability tray;
        TrayController controller(manager, tray);
        QVERIFY(controller.statusNotifierItem());
        const QString service = controller.statusNotifierItem()->serviceName();
        QTRY_VERIFY(m_watcher.registeredStatusNotifierItems().contains(service));

        QCOMPARE(itemProperty(service, u"ItemIsMenu"_s).toBool(), true);
        QCOMPARE(itemProperty(service, u"Menu"_s).value<QDBusObjectPath>().path(), u"/MenuBar"_s);
        const auto pixmaps = qdbus_cast<QList<DBusMenuTypes::IconPixmap>>(
            itemProperty(service, u"IconPixmap"_s).value<QDBusArgument>());
        QVERIFY(!pixmaps.isEmpty());
        QCOMPARE(pixmaps.constFirst().bytes.size(), pixmaps.constFirst().width * pixmaps.constFirst().height * 4);
        const auto toolTip
            = qdbus_cast<DBusMenuTypes::ToolTip>(itemProperty(service, u"ToolTip"_s).value<QDBusArgument>());
        QCOMPARE(toolTip.title, u"Pipewick: no active tunnels"_s);

        // A new tooltip and icon are announced, so the panel reads them again.
        MenuListener listener;
        for (const QString& name : { u"NewToolTip"_s, u"NewIcon"_s })
            QVERIFY(panelBus().connect(service, u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s, name,
                &listener, SLOT(itemSignalled(QDBusMessage))));
        // A round trip, so the bus has the match rules before the item sends.
        panelBus().interface()->isServiceRegistered(u"org.freedesktop.DBus"_s);
        controller.statusNotifierItem()->setToolTip(u"Pipewick: connecting"_s);
        controller.statusNotifierItem()->setIcon(controller.statusNotifierItem()->icon());
        QTRY_COMPARE(listener.itemSignals, QStringList({ u"NewToolTip"_s, u"NewIcon"_s }));

        // A panel that sends Activate anyway and opens nothing itself gets,
        // away from X11, the Settings window, never a menu of Pipewick's own.
        QSignalSpy settings(&controller, &TrayController::settingsRequested);
        const QDBusMessage answer
            = callItem(service, u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s, u"Activate"_s, { 10, 10 });
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        QTRY_COMPARE(settings.count(), 1);
        QVERIFY(!controller.menu()->isVisible());
    }

    // Plasma sends Activate for a left click and opens its own menu only when
    // the call fails: it gets an error, and nothing else happens.
    void plasmaIsAnsweredActivateWithAnErrorSoItOpensItsMenu()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        TunnelManager manager;
        TrayAvailability tray;
        TrayController controller(manager, tray);
        QVERIFY(controller.statusNotifierItem());
        const QString service = controller.statusNotifierItem()->serviceName();
        QSignalSpy settings(&controller, &TrayController::settingsRequested);

        // A bus client whose process is named as Plasma's shell is.
        QTemporaryDir bin;
        const QString plasmashell = bin.filePath(u"plasmashell"_s);
        QVERIFY(QFile::link(QStandardPaths::findExecutable(u"dbus-send"_s), plasmashell));
        QProcess panel;
        panel.start(plasmashell,
            { u"--session"_s, u"--print-reply"_s, u"--dest="_s + service, u"/StatusNotifierItem"_s,
                u"org.kde.StatusNotifierItem.Activate"_s, u"int32:10"_s, u"int32:10"_s });
        QTRY_COMPARE(panel.state(), QProcess::NotRunning);
        QCOMPARE(panel.exitCode(), 1);
        QVERIFY2(panel.readAllStandardError().contains("org.freedesktop.DBus.Error.NotSupported"), "no error reply");
        QCOMPARE(settings.count(), 0);
        QVERIFY(!controller.menu()->isVisible());

        QVERIFY(StatusNotifierItem::opensItsMenuOnActivateError(u"plasmashell"_s));
        for (const QString& other : { u"lxqt-panel"_s, u"mate-panel"_s, u"xfce4-panel"_s, u"gnome-shell"_s, u""_s })
            QVERIFY2(!StatusNotifierItem::opensItsMenuOnActivateError(other), qPrintable(other));
    }

    void exportedMenuHasNoShortcutsAndTheIndentation()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        // This bus has no keyring, where no tunnel could be added: the list is
        // made with tokens in memory, which are then forgotten.
        auto tokens = std::make_unique<FakeTokenStore>();
        FakeTokenStore* memory = tokens.get();
        TunnelManager manager(std::move(tokens));
        expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
        const TunnelConfig tunnel = tunnelNamed(u"Delta"_s, u"delta.example.com"_s);
        QCOMPARE(WaitForSave::add(manager, tunnel, u"token-"_s + TunnelConfig::idText(tunnel.id)), std::nullopt);
        QCOMPARE(memory->erase(tunnel.id), std::nullopt);
        TrayAvailability tray;
        TrayController controller(manager, tray);
        const QString service = controller.statusNotifierItem()->serviceName();

        DBusMenuTypes::Layout layout = layoutOf(service);
        // A panel passes no key on to the program, so a shortcut it showed
        // would do nothing.
        QVERIFY(childLabelled(layout, u"Settings\u2026"_s));
        for (const DBusMenuTypes::Layout& child : std::as_const(layout.children))
            QVERIFY2(
                !child.properties.contains(u"shortcut"_s), qPrintable(child.properties.value(u"label"_s).toString()));
        // Panels draw one line per row: the name on the tunnel's row, the
        // detail greyed on the next, and "Open" one step in, like the detail.
        const DBusMenuTypes::Layout* item = childLabelled(layout, u"Delta"_s);
        QVERIFY(item);
        QCOMPARE(item->properties.value(u"label"_s).toString(), u"Delta"_s);
        QVERIFY(!item->properties.value(u"icon-data"_s).toByteArray().isEmpty());
        const DBusMenuTypes::Layout* detail = detailRowOf(layout, u"Delta"_s);
        QVERIFY(detail);
        QCOMPARE(detail->properties.value(u"label"_s).toString(), u"    Stopped \u00B7 delta.example.com"_s);
        QCOMPARE(detail->properties.value(u"enabled"_s), QVariant(false));
        QVERIFY(childLabelled(layout, u"    Open delta.example.com"_s));

        // A click in the panel's menu starts the tunnel (this bus has no
        // keyring, so the start ends in "Missing token": it was tried).
        callItem(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"Event"_s,
            { item->id, u"clicked"_s, QVariant::fromValue(QDBusVariant(0)), 0u });
        QTRY_VERIFY(manager.state(tunnel.id).kind() != TunnelState::Kind::Stopped);

        // An indented item without an icon of its own gets an empty one: GTK
        // puts the labels of items with an icon to the right of the icon
        // column, so "Open" would otherwise stand left of its tunnel's name.
        QAction open(u"Open delta.example.com"_s);
        open.setProperty(StatusMenu::indentationProperty, 1);
        QVERIFY(!DBusMenuExporter::properties(&open).value(u"icon-data"_s).toByteArray().isEmpty());
        QAction plain(u"Stop All"_s);
        QVERIFY(!DBusMenuExporter::properties(&plain).contains(u"icon-data"_s));

        expectWritten(manager.remove(tunnel.id));
    }

    void labelsAndShortcutsInTheProtocolsTerms_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << u"Stop All"_s << u"Stop All"_s;
        QTest::newRow("literal ampersand") << u"R&&D"_s << u"R&D"_s;
        QTest::newRow("mnemonic") << u"&Quit"_s << u"_Quit"_s;
        QTest::newRow("underscore") << u"my_tunnel"_s << u"my__tunnel"_s;
    }

    void labelsAndShortcutsInTheProtocolsTerms()
    {
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(DBusMenuExporter::label(text), label);
        QCOMPARE(DBusMenuExporter::shortcutKeys(QKeySequence(Qt::CTRL | Qt::Key_Comma)),
            QStringList({ u"Control"_s, u"comma"_s }));
        QCOMPARE(
            DBusMenuExporter::shortcutKeys(QKeySequence(Qt::CTRL | Qt::Key_Q)), QStringList({ u"Control"_s, u"q"_s }));
        QVERIFY(DBusMenuExporter::shortcutKeys(QKeySequence()).isEmpty());
    }

    void changesWhileClosedSendOnlyTheChangedItems()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        TunnelManager manager(std::make_unique<FakeTokenStore>()); // no keyring on this bus
        expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
        QList<QUuid> ids;
        for (const QString& name : { u"Alpha"_s, u"Beta"_s, u"Gamma"_s }) {
            const TunnelConfig tunnel = tunnelNamed(name);
            expectWritten(WaitForSave::add(manager, tunnel, u"unused"_s));
            ids.append(tunnel.id);
        }
        TrayAvailability tray;
        TrayController controller(manager, tray);
        const QString service = controller.statusNotifierItem()->serviceName();
        const DBusMenuTypes::Layout layout = layoutOf(service);
        const int betaId = childLabelled(layout, u"Beta"_s)->id;
        const int betaDetailId = detailRowOf(layout, u"Beta"_s)->id;

        MenuListener listener;
        QVERIFY(panelBus().connect(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"LayoutUpdated"_s, &listener,
            SLOT(layoutUpdated(QDBusMessage))));
        QVERIFY(panelBus().connect(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"ItemsPropertiesUpdated"_s,
            &listener, SLOT(propertiesUpdated(QDBusMessage))));

        // Three changes in one turn of the loop: one signal, with Beta's new
        // dot and detail, and nothing else.
        manager.runner(ids.at(1))->fail(u"Provided Tunnel token is not valid."_s);
        manager.runner(ids.at(1))->fail(u"Provided Tunnel token is not valid!"_s);
        manager.runner(ids.at(1))->fail(u"Provided Tunnel token is not valid."_s);
        QTRY_COMPARE(listener.propertyUpdates.size(), 1);
        QTest::qWait(100);
        QCOMPARE(listener.propertyUpdates.size(), 1);
        QCOMPARE(listener.layoutUpdates, 0);
        const auto updated = qdbus_cast<QList<DBusMenuTypes::ItemProperties>>(
            listener.propertyUpdates.constFirst().arguments().value(0).value<QDBusArgument>());
        QHash<int, QVariantMap> changed;
        for (const DBusMenuTypes::ItemProperties& item : updated)
            changed.insert(item.id, item.properties);
        QCOMPARE(changed.keys().size(), 2);
        QCOMPARE(changed.value(betaId).keys(), QStringList({ u"icon-data"_s }));
        QCOMPARE(changed.value(betaDetailId),
            QVariantMap({ { u"label"_s, u"    Error \u00B7 Provided Tunnel token is not valid."_s } }));
        QVERIFY(!controller.isMenuOpen());
    }

    // Texts change without a state change: the latest error beside
    // "Connecting…" and a countdown's seconds. A panel hears of a new error at
    // once; each opening is brought up to date, and an open menu counts down.
    void exportedMenuIsCurrentWhenThePanelShowsIt()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        TunnelManager manager(std::make_unique<FakeTokenStore>()); // no keyring on this bus
        expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
        expectWritten(manager.preferences().setRestartsTunnels(true));
        manager.setRestartIntervals({ 30000, 30000, 60000, 60000 });
        const TunnelConfig connecting = tunnelNamed(u"Delta"_s);
        const TunnelConfig waiting = tunnelNamed(u"Gamma"_s);
        FakeCloudflared::useScriptForToken(u"token-delta"_s,
            QStringList({ errorLine(u"first reason"_s), u"sleep 300"_s, errorLine(u"second reason"_s), u"wait"_s })
                    .join(u'\n')
                + u'\n');
        FakeCloudflared::useScriptForToken(u"token-gamma"_s, errorLine(u"no network"_s) + u"\nexit 1\n"_s);
        expectWritten(WaitForSave::add(manager, connecting, u"token-delta"_s));
        expectWritten(WaitForSave::add(manager, waiting, u"token-gamma"_s));
        QVERIFY(m_watcher.setShown(true));
        TrayAvailability tray;
        TrayController controller(manager, tray);
        QTRY_VERIFY(controller.statusNotifierItem());
        const QString service = controller.statusNotifierItem()->serviceName();
        MenuListener listener;
        QVERIFY(panelBus().connect(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"ItemsPropertiesUpdated"_s,
            &listener, SLOT(propertiesUpdated(QDBusMessage))));
        const auto announced = [&listener](const QString& label) {
            for (const QDBusMessage& message : std::as_const(listener.propertyUpdates)) {
                const auto updated = qdbus_cast<QList<DBusMenuTypes::ItemProperties>>(
                    message.arguments().value(0).value<QDBusArgument>());
                for (const DBusMenuTypes::ItemProperties& item : updated)
                    if (item.properties.value(u"label"_s).toString() == label)
                        return true;
            }
            return false;
        };

        layoutOf(service); // what the panel has, as it starts
        manager.start(connecting.id);
        const QString second = u"    Connecting\u2026 \u00B7 second reason"_s;
        QTRY_VERIFY(announced(second));
        QCOMPARE(manager.state(connecting.id), TunnelState::starting());
        QCOMPARE(detailOf(service, u"Delta"_s), second);

        manager.start(waiting.id);
        QTRY_VERIFY(manager.state(waiting.id).isWaitingToRestart());
        const auto shownSeconds = [&service] {
            const QString label = detailOf(service, u"Gamma"_s);
            const qsizetype at = label.lastIndexOf(u"restarting in "_s);
            return at < 0 ? -1 : QStringView(label).sliced(at + 14).split(u' ').constFirst().toInt();
        };
        const int first = shownSeconds();
        QVERIFY2(first >= 27 && first <= 30, qPrintable(detailOf(service, u"Gamma"_s)));

        // Open: the seconds go down by themselves.
        sendMenuEvent(service, u"opened"_s);
        QTRY_VERIFY(controller.isMenuOpen());
        QTRY_VERIFY(shownSeconds() < first && shownSeconds() > 0);

        // Closed: nothing ticks, and the next opening reads the seconds anew
        // and says the menu changed.
        sendMenuEvent(service, u"closed"_s);
        QTRY_VERIFY(!controller.isMenuOpen());
        const int closedAt = shownSeconds();
        // Asked once per try: an answer of true is given once per change.
        QVERIFY(QTest::qWaitFor([&service] { return aboutToShow(service); }));
        const qint64 before = manager.state(waiting.id).pendingRestart()->secondsLeft();
        const int reopened = shownSeconds();
        QVERIFY2(reopened < closedAt && reopened >= before - 1, qPrintable(detailOf(service, u"Gamma"_s)));

        manager.stopAll();
        QTRY_COMPARE(manager.runningCount(), 0);
        expectWritten(manager.remove(connecting.id));
        expectWritten(manager.remove(waiting.id));
    }

    // LXQt closes its open menu when a row comes or goes: a tunnel's "Open"
    // row is there all along and only shows and hides.
    void connectingAndStoppingChangeRowsWithoutANewLayout()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        FakeCloudflared::useDefaultScript();
        TunnelManager manager(std::make_unique<FakeTokenStore>()); // no keyring on this bus
        expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
        const TunnelConfig tunnel = tunnelNamed(u"Web"_s, u"web.example.com"_s);
        expectWritten(WaitForSave::add(manager, tunnel, u"token-web"_s));
        TrayAvailability tray;
        TrayController controller(manager, tray);
        const QString service = controller.statusNotifierItem()->serviceName();
        const DBusMenuTypes::Layout layout = layoutOf(service);
        const DBusMenuTypes::Layout* open = childLabelled(layout, u"    Open "_s);
        QVERIFY(open);
        QCOMPARE(open->properties.value(u"visible"_s), QVariant(false));
        const int openId = open->id;

        MenuListener listener;
        QVERIFY(panelBus().connect(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"LayoutUpdated"_s, &listener,
            SLOT(layoutUpdated(QDBusMessage))));
        QVERIFY(panelBus().connect(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"ItemsPropertiesUpdated"_s,
            &listener, SLOT(propertiesUpdated(QDBusMessage))));
        panelBus().interface()->isServiceRegistered(u"org.freedesktop.DBus"_s);

        // The visibility of the "Open" row as the updates so far tell it.
        const auto openShown = [&listener, openId] {
            std::optional<bool> shown;
            for (const QDBusMessage& message : std::as_const(listener.propertyUpdates)) {
                const auto updated = qdbus_cast<QList<DBusMenuTypes::ItemProperties>>(
                    message.arguments().value(0).value<QDBusArgument>());
                for (const DBusMenuTypes::ItemProperties& item : updated) {
                    if (item.id == openId && item.properties.contains(u"visible"_s))
                        shown = item.properties.value(u"visible"_s).toBool();
                }
                const auto removed = qdbus_cast<QList<DBusMenuTypes::RemovedProperties>>(
                    message.arguments().value(1).value<QDBusArgument>());
                for (const DBusMenuTypes::RemovedProperties& item : removed) {
                    if (item.id == openId && item.names.contains(u"visible"_s))
                        shown = true;
                }
            }
            return shown;
        };
        manager.start(tunnel.id);
        QTRY_COMPARE(manager.state(tunnel.id).kind(), TunnelState::Kind::Connected);
        QTRY_COMPARE(openShown(), std::optional<bool>(true));
        manager.stop(tunnel.id);
        QTRY_COMPARE(manager.state(tunnel.id).kind(), TunnelState::Kind::Stopped);
        QTRY_COMPARE(openShown(), std::optional<bool>(false));
        QCOMPARE(listener.layoutUpdates, 0);
        expectWritten(manager.remove(tunnel.id));
    }

private:
    FakeStatusNotifierWatcher m_watcher;
};

PIPEWICK_TEST_MAIN_PRIVATE_BUS(TestStatusMenuExported)

#include "TestStatusMenuExported.moc"
