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

private:
    FakeStatusNotifierWatcher m_watcher;
};

PIPEWICK_TEST_MAIN_PRIVATE_BUS(TestTrayLaunch)

#include "TestTrayLaunch.moc"
