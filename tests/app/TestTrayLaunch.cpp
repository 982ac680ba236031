#include "FakeStatusNotifierWatcher.h"
#include "FakeTokenStore.h"
#include "PrivateBus.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/AppShell.h"
#include "app/TrayFallback.h"
#include "app/WindowPresenter.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayAvailability.h"
#include "tray/TrayController.h"

#include <QAction>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QtTest>
#include <csignal>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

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
        if (!PrivateBus::sessionBusIsPrivate)
            QSKIP("dbus-daemon did not start a private bus");
    }

    // First, while no panel runs yet (as at login, when Pipewick often
    // starts before the panel): the launch waits for the panel, moves the
    // icon to it, and keeps the windows closed.
    void launchWaitsForALatePanel()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        {
            TunnelManager store(std::make_unique<FakeTokenStore>()); // no keyring on this bus
            expectWritten(WaitForSave::add(store, tunnelNamed(u"Delta"_s), u"unused"_s));
            expectWritten(store.preferences().setShowInTaskBar(false));
        }
        AppShell shell;
        shell.applyTaskBarPreference();
        shell.launch();
        TrayController* controller = shell.trayController();
        QVERIFY(controller->trayIcon());

        QVERIFY(m_watcher.setShown(true));
        QTRY_VERIFY(controller->statusNotifierItem());
        QTRY_VERIFY(
            m_watcher.registeredStatusNotifierItems().contains(controller->statusNotifierItem()->serviceName()));
        QTest::qWait(TrayFallback::TrayWaitMs + 500);
        QVERIFY(!shell.windows()->settingsWindow());

        // The panel restarts: while it is gone the windows carry the menu,
        // and once it is back they do not, however quickly it came back.
        shell.windows()->showSettings();
        QMenuBar* bar = shell.windows()->settingsWindow()->menuBar();
        const auto hasTunnelsMenu = [bar] { return bar->actions().constLast()->text() == u"Tunnels"_s; };
        QVERIFY(m_watcher.setShown(false));
        QTRY_VERIFY(hasTunnelsMenu());
        QVERIFY(m_watcher.setShown(true));
        QTRY_VERIFY(!hasTunnelsMenu());
        QVERIFY(controller->statusNotifierItem());
        QVERIFY(m_watcher.setShown(false));
        QVERIFY(m_watcher.setShown(true));
        QTest::qWait(200);
        QVERIFY(!hasTunnelsMenu());
        QVERIFY(controller->statusNotifierItem());
        QVERIFY(m_watcher.setShown(false));
    }

    // A watcher with no host behind it (KDE's kded module under a panel that
    // knows only XEmbed, and here no XEmbed tray either) is no tray, even one
    // that says it has a host: the launch opens the Settings window with the
    // status menu in its menu bar. A host that comes later draws the
    // registered item, and the menu leaves the window.
    void watcherWithoutHostOpensTheWindows()
    {
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        {
            TunnelManager store(std::make_unique<FakeTokenStore>());
            expectWritten(WaitForSave::add(store, tunnelNamed(u"Delta"_s), u"unused"_s));
            expectWritten(store.preferences().setShowInTaskBar(false));
        }
        m_watcher.setHost(FakeStatusNotifierWatcher::Host::NoneButSaysOne);
        QVERIFY(m_watcher.setShown(true));
        AppShell shell;
        shell.applyTaskBarPreference();
        shell.launch();
        QVERIFY(shell.trayController()->statusNotifierItem());
        QTest::qWait(TrayAvailability::HostWaitMs - 500);
        QVERIFY(!shell.windows()->settingsWindow());
        QTRY_VERIFY_WITH_TIMEOUT(shell.windows()->settingsWindow(), TrayFallback::TrayWaitMs + 2000);
        QMenuBar* bar = shell.windows()->settingsWindow()->menuBar();
        QCOMPARE(bar->actions().constLast()->text(), u"Tunnels"_s);

        m_watcher.announceHost(true);
        QTRY_VERIFY(bar->actions().constLast()->text() != u"Tunnels"_s);
        QVERIFY(m_watcher.setShown(false));
        m_watcher.setHost(FakeStatusNotifierWatcher::Host::Drawing);
    }

private:
    FakeStatusNotifierWatcher m_watcher;
};

PIPEWICK_TEST_MAIN_PRIVATE_BUS(TestTrayLaunch)

#include "TestTrayLaunch.moc"
