#include "FakeCloudflared.h"
#include "FakeTokenStore.h"
#include "PrivateBus.h"
#include "TestMain.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/DBusMenuExporter.h"
#include "tray/DBusMenuTypes.h"
#include "tray/StatusMenu.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayController.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMutex>
#include <QSettings>
#include <QThread>
#include <QtTest>
#include <csignal>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {
bool privateBusStarted = false;
} // namespace

// A panel's StatusNotifierWatcher: it records what registers, as a panel's does.
class FakeWatcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)

public:
    bool isStatusNotifierHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredStatusNotifierItems() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(service);
    }
    void RegisterStatusNotifierHost(const QString&) { }

private:
    mutable QMutex m_mutex;
    QStringList m_items;
};

// What the panel hears from the menu.
class MenuListener : public QObject
{
    Q_OBJECT

public:
    int layoutUpdates = 0;
    QList<QDBusMessage> propertyUpdates;

public Q_SLOTS:
    void layoutUpdated(const QDBusMessage&) { ++layoutUpdates; }
    void propertiesUpdated(const QDBusMessage& message) { propertyUpdates.append(message); }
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
        if (!privateBusStarted)
            QSKIP("dbus-daemon did not start a private bus");
        DBusMenuTypes::registerTypes();
        // The watcher answers blocking questions, so it needs a thread of its own.
        m_watcher.moveToThread(&m_watcherThread);
        m_watcherThread.start();
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(u"watcher"_s);
        QDBusConnection::disconnectFromBus(u"panel"_s);
        m_watcherThread.quit();
        m_watcherThread.wait();
    }

    // The icon is an XEmbed one until a watcher comes, then it moves to it.
    void lateWatcherGetsTheIconOverStatusNotifierItem()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        TunnelManager manager;
        TrayController controller(&manager);
        QVERIFY(controller.trayIcon());
        QVERIFY(!controller.statusNotifierItem());

        showWatcher(true);
        controller.setStatusNotifierWatcherPresent(true);
        QVERIFY(!controller.trayIcon());
        QVERIFY(controller.statusNotifierItem());
        QTRY_VERIFY(m_watcher.registeredStatusNotifierItems().contains(controller.statusNotifierItem()->serviceName()));
    }

    void itemTellsThePanelToOpenItsMenuForEitherClick()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        TunnelManager manager;
        TrayController controller(&manager);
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

        // A panel that sends Activate anyway gets the Settings window, never
        // a menu of Pipewick's own.
        QSignalSpy settings(&controller, &TrayController::settingsRequested);
        callItem(service, u"/StatusNotifierItem"_s, u"org.kde.StatusNotifierItem"_s, u"Activate"_s, { 10, 10 });
        QTRY_COMPARE(settings.count(), 1);
        QVERIFY(!controller.menu()->isVisible());
    }

    void exportedMenuHasTheKeyNamesAndTheIndentation()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        // This bus has no keyring, where no tunnel could be added: the list is
        // made with tokens in memory, which are then forgotten.
        auto tokens = std::make_unique<FakeTokenStore>();
        FakeTokenStore* memory = tokens.get();
        TunnelManager manager(std::move(tokens));
        manager.setCloudflaredPath(FakeCloudflared::path());
        const TunnelConfig tunnel = tunnelNamed(u"Delta"_s, u"delta.example.com"_s);
        manager.add(tunnel, u"token-"_s + TunnelConfig::idText(tunnel.id));
        memory->tokens.clear();
        TrayController controller(&manager);
        const QString service = controller.statusNotifierItem()->serviceName();

        DBusMenuTypes::Layout layout = layoutOf(service);
        const DBusMenuTypes::Layout* settings = childLabelled(layout, u"Settings\u2026"_s);
        QVERIFY(settings);
        QCOMPARE(settings->properties.value(u"shortcut"_s).value<QDBusArgument>().currentSignature(), u"aas"_s);
        QCOMPARE(qdbus_cast<QList<QStringList>>(settings->properties.value(u"shortcut"_s).value<QDBusArgument>()),
            QList<QStringList>({ { u"Control"_s, u"comma"_s } }));
        const DBusMenuTypes::Layout* item = childLabelled(layout, u"Delta\n"_s);
        QVERIFY(item);
        QVERIFY(!item->properties.value(u"icon-data"_s).toByteArray().isEmpty());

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

        manager.remove(tunnel.id);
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
        manager.setCloudflaredPath(FakeCloudflared::path());
        QList<QUuid> ids;
        for (const QString& name : { u"Alpha"_s, u"Beta"_s, u"Gamma"_s }) {
            const TunnelConfig tunnel = tunnelNamed(name);
            manager.add(tunnel, u"unused"_s);
            ids.append(tunnel.id);
        }
        TrayController controller(&manager);
        const QString service = controller.statusNotifierItem()->serviceName();
        const DBusMenuTypes::Layout layout = layoutOf(service);
        const int betaId = childLabelled(layout, u"Beta\n"_s)->id;

        MenuListener listener;
        QVERIFY(panelBus().connect(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"LayoutUpdated"_s, &listener,
            SLOT(layoutUpdated(QDBusMessage))));
        QVERIFY(panelBus().connect(service, u"/MenuBar"_s, u"com.canonical.dbusmenu"_s, u"ItemsPropertiesUpdated"_s,
            &listener, SLOT(propertiesUpdated(QDBusMessage))));

        // Three changes in one turn of the loop: one signal, with Beta's new
        // label and dot, and the header's count, and nothing else.
        manager.runner(ids.at(1))->fail(u"Provided Tunnel token is not valid."_s);
        manager.runner(ids.at(1))->fail(u"Provided Tunnel token is not valid!"_s);
        manager.runner(ids.at(1))->fail(u"Provided Tunnel token is not valid."_s);
        QTRY_COMPARE(listener.propertyUpdates.size(), 1);
        QTest::qWait(100);
        QCOMPARE(listener.propertyUpdates.size(), 1);
        QCOMPARE(listener.layoutUpdates, 0);
        const auto updated = qdbus_cast<QList<DBusMenuTypes::ItemProperties>>(
            listener.propertyUpdates.constFirst().arguments().value(0).value<QDBusArgument>());
        QCOMPARE(updated.size(), 1);
        QCOMPARE(updated.constFirst().id, betaId);
        QCOMPARE(updated.constFirst().properties.value(u"label"_s).toString(),
            u"Beta\nError \u00B7 Provided Tunnel token is not valid."_s);
        QVERIFY(updated.constFirst().properties.contains(u"icon-data"_s));
        QVERIFY(!controller.isMenuOpen());
    }

private:
    void showWatcher(bool shown)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"watcher"_s);
        if (shown) {
            bus.registerObject(u"/StatusNotifierWatcher"_s, &m_watcher,
                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
            QVERIFY(bus.registerService(u"org.kde.StatusNotifierWatcher"_s));
        } else {
            QVERIFY(bus.unregisterService(u"org.kde.StatusNotifierWatcher"_s));
        }
    }

    FakeWatcher m_watcher;
    QThread m_watcherThread;
};

int main(int argc, char* argv[])
{
    TestEnvironment::isolate();
    // No XEmbed tray here: the panel is the D-Bus one alone.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A session bus of this program's own, with nothing it may start: a
    // watcher on the shared test bus would switch every other test program's
    // tray to D-Bus too.
    PrivateBus bus;
    if (bus.start()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        privateBusStarted = true;
    }
    QApplication app(argc, argv);
    TestStatusMenuExported tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "TestStatusMenuExported.moc"
