#include "FakeCloudflared.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/TaskBarBadge.h"
#include "platform/LauncherEntry.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSettings>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// Listens for the task-bar badge on a connection of its own, as a dock would.
class BadgeListener : public QObject
{
    Q_OBJECT

public:
    BadgeListener()
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"dock"_s))
    {
        m_bus.connect(QDBusConnection::sessionBus().baseService(), QString(), LauncherEntry::interfaceName(),
            u"Update"_s, this, SLOT(update(QString, QVariantMap)));
        // Only this program's signals: test programs running beside it share the bus.
        // A round trip, so the bus has the match rule before anyone sends.
        m_bus.interface()->isServiceRegistered(u"org.freedesktop.DBus"_s);
    }
    ~BadgeListener() override { QDBusConnection::disconnectFromBus(m_bus.name()); }

    // "count/visible" of the latest update, or "none".
    QString latest() const
    {
        if (m_latest.isEmpty())
            return u"none"_s;
        return u"%1/%2"_s.arg(m_latest.value(u"count"_s).toLongLong())
            .arg(m_latest.value(u"count-visible"_s).toBool() ? u"visible"_s : u"hidden"_s);
    }

public Q_SLOTS:
    void update(const QString& appUri, const QVariantMap& properties)
    {
        if (appUri == LauncherEntry::appUri())
            m_latest = properties;
    }

private:
    QDBusConnection m_bus;
    QVariantMap m_latest;
};

class TestTaskBarBadge : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The entry the badge is for, as the program names it.
    void initTestCase() { QGuiApplication::setDesktopFileName(u"pipewick"_s); }

    void badgeShowsTheConnectedCountAndGoesAtZero_data()
    {
        QTest::addColumn<int>("connected");
        QTest::addColumn<int>("stopped");
        QTest::addColumn<QString>("badge");
        QTest::newRow("no tunnels") << 0 << 0 << u"0/hidden"_s;
        QTest::newRow("one of one") << 1 << 0 << u"1/visible"_s;
        QTest::newRow("three beside a stopped one") << 3 << 1 << u"3/visible"_s;
    }

    void badgeShowsTheConnectedCountAndGoesAtZero()
    {
        QFETCH(int, connected);
        QFETCH(int, stopped);
        QFETCH(QString, badge);
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        FakeCloudflared::useDefaultScript();
        BadgeListener dock;
        TunnelManager manager;
        expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
        QList<QUuid> ids;
        for (int i = 0; i < connected + stopped; ++i) {
            TunnelConfig tunnel;
            tunnel.id = QUuid::createUuid();
            tunnel.name = u"Tunnel %1"_s.arg(i);
            expectWritten(WaitForSave::add(manager, tunnel, u"token-"_s + TunnelConfig::idText(tunnel.id)));
            ids.append(tunnel.id);
        }
        TaskBarBadge taskBar(manager);
        QTRY_COMPARE(dock.latest(), u"0/hidden"_s); // written at once, before anything runs

        for (int i = 0; i < connected; ++i)
            manager.start(ids.at(i));
        QTRY_COMPARE(manager.connectedCount(), connected);
        QTRY_COMPARE(dock.latest(), badge);

        // When the last connected tunnel stops, the badge goes rather than showing 0.
        manager.stopAll();
        QTRY_COMPARE(manager.runningCount(), 0);
        QTRY_COMPARE(dock.latest(), u"0/hidden"_s);

        for (TunnelRunner* runner : manager.runners())
            runner->forceKill();
        for (const QUuid& id : ids)
            expectWritten(manager.remove(id));
    }
};

PIPEWICK_TEST_MAIN_GUI(TestTaskBarBadge)
#include "TestTaskBarBadge.moc"
