#include "TestMain.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/TrayController.h"

#include <QAction>
#include <QDBusConnection>
#include <QMenu>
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

// A desktop shell's StatusNotifierWatcher: with it on the bus, Qt hands the
// tray icon and its menu to the shell over D-Bus instead of drawing them.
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

class TestStatusMenuExported : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != u"xcb")
            QSKIP("needs an X display (run-session --display)");
        if (!privateBusStarted)
            QSKIP("dbus-daemon did not start a private bus");
        // The watcher answers Qt's blocking questions, so it needs a thread of its own.
        m_watcher.moveToThread(&m_watcherThread);
        m_watcherThread.start();
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"watcher"_s);
        QVERIFY(bus.registerObject(u"/StatusNotifierWatcher"_s, &m_watcher,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(bus.registerService(u"org.kde.StatusNotifierWatcher"_s));
    }

    void cleanupTestCase()
    {
        QDBusConnection::disconnectFromBus(u"watcher"_s);
        m_watcherThread.quit();
        m_watcherThread.wait();
    }

    void menuDrawnByTheShellFollowsChangesWhileClosed()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        TunnelManager manager;
        TunnelConfig tunnel;
        tunnel.id = QUuid::createUuid();
        tunnel.name = u"Delta"_s;
        manager.add(tunnel, u"unused"_s);
        TrayController controller(&manager);

        // Qt exports the menu, and the tray icon has reached the shell.
        QVERIFY(controller.menu()->platformMenu());
        QTRY_COMPARE(m_watcher.registeredStatusNotifierItems().size(), 1);

        // The shell may show its copy without asking first: it is current
        // without ever being opened here.
        QTRY_VERIFY(controller.menu()->actions().size() > 2);
        QCOMPARE(controller.menu()->actions().at(2)->text(), u"Delta\nStopped \u00B7 click to start"_s);
        QVERIFY(!controller.isMenuOpen());
        manager.runner(tunnel.id)->fail(u"Provided Tunnel token is not valid."_s);
        QTRY_COMPARE(
            controller.menu()->actions().at(2)->text(), u"Delta\nError \u00B7 Provided Tunnel token is not valid."_s);

        manager.remove(tunnel.id);
    }

private:
    FakeWatcher m_watcher;
    QThread m_watcherThread;
};

namespace {

// A session bus of this program's own: a watcher on the shared test bus would
// switch every other test program's tray to D-Bus too.
struct PrivateBus
{
    PrivateBus()
    {
        FILE* daemon = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!daemon)
            return;
        char address[512] = {};
        char pidText[32] = {};
        if (fgets(address, sizeof address, daemon) && fgets(pidText, sizeof pidText, daemon)) {
            pid = QByteArray(pidText).trimmed().toInt();
            qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed());
            privateBusStarted = pid > 0;
        }
        pclose(daemon);
    }
    ~PrivateBus()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
    }
    int pid = 0;
};

} // namespace

int main(int argc, char* argv[])
{
    TestEnvironment::isolate();
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    PrivateBus bus;
    QApplication app(argc, argv);
    TestStatusMenuExported tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "TestStatusMenuExported.moc"
