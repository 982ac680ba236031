#include "FakeTokenStore.h"
#include "PrivateBus.h"
#include "TestMain.h"
#include "app/AppDelegate.h"
#include "app/WindowPresenter.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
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

namespace {

TunnelConfig tunnelNamed(const QString& name, const QString& hostname = QString())
{
    TunnelConfig tunnel;
    tunnel.id = QUuid::createUuid();
    tunnel.name = name;
    tunnel.hostname = hostname;
    return tunnel;
}

} // namespace

class TestTrayLaunch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (!privateBusStarted)
            QSKIP("dbus-daemon did not start a private bus");
        m_watcher.moveToThread(&m_watcherThread);
        m_watcherThread.start();
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(u"watcher"_s);
        m_watcherThread.quit();
        m_watcherThread.wait();
    }

    // First, while no panel runs yet (as at login, when Pipewick often
    // starts before the panel): the launch waits for the panel, moves the
    // icon to it, and keeps the windows closed.
    void launchWaitsForALatePanel()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        {
            TunnelManager store(std::make_unique<FakeTokenStore>()); // no keyring on this bus
            store.add(tunnelNamed(u"Delta"_s), u"unused"_s);
            store.setShowInTaskBar(false);
        }
        AppDelegate delegate;
        delegate.applyTaskBarPreference();
        delegate.launch();
        TrayController* controller = delegate.trayController();
        QVERIFY(controller->trayIcon());

        showWatcher(true);
        QTRY_VERIFY(controller->statusNotifierItem());
        QTRY_VERIFY(
            m_watcher.registeredStatusNotifierItems().contains(controller->statusNotifierItem()->serviceName()));
        QTest::qWait(AppDelegate::TrayWaitMs + 500);
        QVERIFY(!delegate.windows()->settingsWindow());

        // The panel restarts: while it is gone the windows carry the menu,
        // and once it is back they do not, however quickly it came back.
        delegate.windows()->showSettings();
        QMenuBar* bar = delegate.windows()->settingsWindow()->menuBar();
        const auto hasTunnelsMenu = [bar] { return bar->actions().constLast()->text() == u"Tunnels"_s; };
        showWatcher(false);
        QTRY_VERIFY(hasTunnelsMenu());
        showWatcher(true);
        QTRY_VERIFY(!hasTunnelsMenu());
        QVERIFY(controller->statusNotifierItem());
        showWatcher(false);
        showWatcher(true);
        QTest::qWait(200);
        QVERIFY(!hasTunnelsMenu());
        QVERIFY(controller->statusNotifierItem());
        showWatcher(false);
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
    TestTrayLaunch tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "TestTrayLaunch.moc"
