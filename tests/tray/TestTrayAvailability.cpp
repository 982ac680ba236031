#include "FakeStatusNotifierWatcher.h"
#include "PrivateBus.h"
#include "TestMain.h"
#include "supervision/TunnelManager.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayAvailability.h"
#include "tray/TrayController.h"

#include <QSettings>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(FakeStatusNotifierWatcher::Host)

// On the session's display, beside its XEmbed tray (trayer), with a session bus
// of the test's own: a watcher on the shared test bus would move every other
// test program's icon to it.
class TestTrayAvailability : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!PrivateBus::sessionBusIsPrivate)
            QSKIP("dbus-daemon did not start a private bus");
        if (QGuiApplication::platformName() != u"xcb"_s)
            QSKIP("no X11 display");
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
    }

    // A watcher counts as a tray only with a host behind it. One with none
    // (KDE's kded module under an XEmbed-only panel) leaves the icon to the
    // XEmbed tray where Qt still docks there, and to no tray otherwise, so
    // that the windows stand in; whatever the watcher says of its hosts.
    void watcherWithoutHostIsNoTray_data()
    {
        QTest::addColumn<FakeStatusNotifierWatcher::Host>("host");
        QTest::addColumn<bool>("qtDocksBesideIt");
        QTest::newRow("says it has no host")
            << FakeStatusNotifierWatcher::Host::NoneAndSaysSo << (QT_VERSION < QT_VERSION_CHECK(6, 5, 0));
        QTest::newRow("says it has one") << FakeStatusNotifierWatcher::Host::NoneButSaysOne << false;
    }

    void watcherWithoutHostIsNoTray()
    {
        QFETCH(FakeStatusNotifierWatcher::Host, host);
        QFETCH(bool, qtDocksBesideIt);
        FakeStatusNotifierWatcher watcher;
        watcher.setHost(host);
        TunnelManager manager;
        TrayAvailability tray;
        TrayController controller(manager, tray);
        QVERIFY(tray.hasXEmbedTray());
        QTRY_VERIFY(controller.trayIcon() && !controller.trayIcon()->geometry().isEmpty()); // docked in trayer

        QSignalSpy changed(&tray, &TrayAvailability::changed);
        QVERIFY(watcher.setShown(true));
        QTRY_VERIFY(controller.statusNotifierItem());
        QTRY_VERIFY(watcher.registeredStatusNotifierItems().contains(controller.statusNotifierItem()->serviceName()));
        // Within its wait a new watcher has the benefit of the doubt.
        QVERIFY(tray.hasStatusNotifierHost());
        QVERIFY(tray.isAvailable());
        QVERIFY(!controller.trayIcon());

        QTRY_VERIFY_WITH_TIMEOUT(!tray.hasStatusNotifierHost(), TrayAvailability::HostWaitMs + 2000);
        QCOMPARE(tray.isAvailable(), qtDocksBesideIt);
        QVERIFY(changed.count() >= 1);
        // The item stays registered for a host that may come.
        QVERIFY(controller.statusNotifierItem());
        if (qtDocksBesideIt)
            QTRY_VERIFY(controller.trayIcon() && !controller.trayIcon()->geometry().isEmpty());
        else
            QVERIFY(!controller.trayIcon());

        // A host that comes draws the item, which it finds registered; the
        // XEmbed icon goes.
        watcher.announceHost(true);
        QTRY_VERIFY(tray.hasStatusNotifierHost());
        QVERIFY(tray.isAvailable());
        QTRY_VERIFY(!controller.trayIcon());
        QVERIFY(watcher.itemReads() >= 1);

        // One that leaves a watcher that keeps a list is gone at once; from a
        // watcher that always says it has one, nothing tells.
        watcher.announceHost(false);
        if (host == FakeStatusNotifierWatcher::Host::NoneAndSaysSo) {
            QTRY_VERIFY(!tray.hasStatusNotifierHost());
            QCOMPARE(tray.isAvailable(), qtDocksBesideIt);
        }
        QVERIFY(watcher.setShown(false));
        QTRY_VERIFY(!tray.hasStatusNotifierWatcher());
        QVERIFY(tray.isAvailable()); // trayer
        QTRY_VERIFY(controller.trayIcon());
        QVERIFY(!controller.statusNotifierItem());
    }

    // A panel's own host reads the item at once: no wait, no XEmbed icon.
    void panelWithHostTakesTheIcon()
    {
        FakeStatusNotifierWatcher watcher;
        TunnelManager manager;
        TrayAvailability tray;
        TrayController controller(manager, tray);
        QVERIFY(watcher.setShown(true));
        QTRY_VERIFY(watcher.itemReads() >= 1);
        QTest::qWait(TrayAvailability::HostWaitMs + 500);
        QVERIFY(tray.hasStatusNotifierHost());
        QVERIFY(controller.statusNotifierItem());
        QVERIFY(!controller.trayIcon());
        QVERIFY(watcher.setShown(false));
    }
};

int main(int argc, char* argv[])
{
    TestEnvironment::isolate();
    qputenv("QT_QPA_PLATFORM", "xcb");
    PrivateBus bus;
    if (bus.start()) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        PrivateBus::sessionBusIsPrivate = true;
    }
    QApplication app(argc, argv);
    TestTrayAvailability tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "TestTrayAvailability.moc"
