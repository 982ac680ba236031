#include "PrivateBus.h"
#include "TestMain.h"
#include "platform/SleepWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QDBusMessage prepareForSleep(bool sleeping)
{
    QDBusMessage signal
        = QDBusMessage::createSignal(SleepWatcher::objectPath(), SleepWatcher::interfaceName(), u"PrepareForSleep"_s);
    signal << sleeping;
    return signal;
}

} // namespace

// A logind of our own on a private bus: a connection that owns its name and
// sends its signal.
class TestSleepWatcher : public QObject
{
    Q_OBJECT

private:
    PrivateBus m_bus;

    QDBusConnection connect(const QString& name) { return QDBusConnection::connectToBus(m_bus.address(), name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_bus.start()); }

    void logindsSignalSaysSleepAndResume()
    {
        QDBusConnection logind = connect(u"logind"_s);
        QVERIFY(logind.registerService(SleepWatcher::serviceName()));
        SleepWatcher watcher(connect(u"watcher"_s));
        QVERIFY(watcher.isWatching());
        QSignalSpy asleep(&watcher, &SleepWatcher::aboutToSleep);
        QSignalSpy resumed(&watcher, &SleepWatcher::resumed);

        QVERIFY(logind.send(prepareForSleep(true)));
        QTRY_COMPARE(asleep.count(), 1);
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(asleep.count(), 1);
        QVERIFY(logind.unregisterService(SleepWatcher::serviceName()));
    }

    void onlyLogindIsBelieved()
    {
        SleepWatcher watcher(connect(u"watcher-2"_s));
        QSignalSpy resumed(&watcher, &SleepWatcher::resumed);
        // The same signal from a connection that does not own logind's name,
        // then from logind itself: only the second counts.
        QDBusConnection impostor = connect(u"impostor"_s);
        QVERIFY(impostor.send(prepareForSleep(false)));
        // A call answered after the signal: the bus has routed the signal.
        QVERIFY(impostor.interface()->isServiceRegistered(u"org.freedesktop.DBus"_s).value());
        QDBusConnection logind = connect(u"logind-2"_s);
        QVERIFY(logind.registerService(SleepWatcher::serviceName()));
        QVERIFY(logind.send(prepareForSleep(false)));
        QTRY_COMPARE(resumed.count(), 1);
        // The bus delivers in the order it routed, so the impostor's would
        // have come first.
        QCOMPARE(resumed.count(), 1);
        QVERIFY(logind.unregisterService(SleepWatcher::serviceName()));
    }

    void noBusNoNewsNoFuss()
    {
        const QDBusConnection none = QDBusConnection::connectToBus(u"unix:path=/nonexistent/bus"_s, u"none"_s);
        QVERIFY(!none.isConnected());
        SleepWatcher watcher(none);
        QVERIFY(!watcher.isWatching());
    }
};

PIPEWICK_TEST_MAIN_CORE(TestSleepWatcher)
#include "TestSleepWatcher.moc"
