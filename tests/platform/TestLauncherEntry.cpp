/*
 * Sends badge counts over the session bus and checks what a dock would receive. BadgeListener
 * subscribes on a second connection and records the Update signals, and the test then compares the
 * application URI and the type and value of each property. The listener has to exist before the
 * count is sent, because D-Bus does not keep signals for later subscribers.
 */
#include "TestMain.h"
#include "platform/LauncherEntry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QVariantMap>
#include <QtTest>

// Listens on a connection of its own, as a dock would.
class BadgeListener : public QObject
{
    Q_OBJECT

public:
    explicit BadgeListener(const QString& connectionName)
        : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName))
    {
        // The sender is given by its unique bus name, and the empty path accepts the signal from
        // whatever object path it is sent on.
        m_bus.connect(QDBusConnection::sessionBus().baseService(), QString(), LauncherEntry::interfaceName(),
            QStringLiteral("Update"), this, SLOT(update(QString, QVariantMap)));
        // Only this program's signals: test programs running beside it share the bus.
        // A round trip, so the bus has the match rule before anyone sends.
        m_bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
    }
    // Frees the connection name. Every data row asks for "dock" again, and connectToBus() would
    // hand back the old connection if the name were still taken.
    ~BadgeListener() override { QDBusConnection::disconnectFromBus(m_bus.name()); }

    bool isConnected() const { return m_bus.isConnected(); }

    QList<QPair<QString, QVariantMap>> updates;

public Q_SLOTS:
    void update(const QString& appUri, const QVariantMap& properties) { updates.append({ appUri, properties }); }

private:
    QDBusConnection m_bus;
};

class TestLauncherEntry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countReachesADockAsTypedProperties_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("sentCount");
        QTest::addColumn<bool>("visible");
        QTest::newRow("three") << qint64(3) << qint64(3) << true;
        QTest::newRow("one") << qint64(1) << qint64(1) << true;
        QTest::newRow("zero hides the badge") << qint64(0) << qint64(0) << false;
        // A count of -2 is sent as 0 with `count-visible` false, the same as the row for zero.
        QTest::newRow("negative hides it too") << qint64(-2) << qint64(0) << false;
    }

    void countReachesADockAsTypedProperties()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, sentCount);
        QFETCH(bool, visible);

        BadgeListener dock(QStringLiteral("dock"));
        QVERIFY(dock.isConnected());
        QVERIFY(LauncherEntry::setCount(count));
        // The signal arrives through the event loop, which this macro keeps running while it
        // waits.
        QTRY_COMPARE(dock.updates.size(), 1);

        const auto& [appUri, properties] = dock.updates.constFirst();
        QCOMPARE(appUri, QStringLiteral("application://pipewick.desktop"));
        const QVariant sent = properties.value(QStringLiteral("count"));
        // The type is checked by itself because toLongLong() would also convert a 32-bit integer
        // or a string, and hide a wrong type on the bus.
        QCOMPARE(sent.typeId(), QMetaType::LongLong);
        QCOMPARE(sent.toLongLong(), sentCount);
        const QVariant shown = properties.value(QStringLiteral("count-visible"));
        QCOMPARE(shown.typeId(), QMetaType::Bool);
        QCOMPARE(shown.toBool(), visible);
    }

    void noBusSendsNothing()
    {
        // Looking up a name that was never connected gives a disconnected QDBusConnection, so no
        // real bus has to be taken away for this case.
        const QDBusConnection absent(QStringLiteral("never-connected"));
        QVERIFY(!LauncherEntry::setCount(2, absent));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestLauncherEntry)
#include "TestLauncherEntry.moc"
