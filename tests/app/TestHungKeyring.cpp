#include "FakeCloudflared.h"
#include "FakeTokenStore.h"
#include "PrivateBus.h"
#include "SettingsFile.h"
#include "SilentObject.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/AppShell.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The program against a keyring that takes every call and never answers: the
// whole process talks to a session bus of its own, where a silent object owns
// the Secret Service's name.
class TestHungKeyring : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void pendingReadsFreezeNothingAndEndInABoundedFailure();
    void theQuitEndsWithoutWaitingForTheKeyring();

private:
    SilentObject m_silent; // outlives the bus it is registered on
    PrivateBus m_bus;
};

void TestHungKeyring::initTestCase()
{
    QVERIFY(m_bus.start());
    // Before anything in this process reaches the session bus, which is then
    // looked up once and kept.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
    QDBusConnection silent = QDBusConnection::connectToBus(m_bus.address(), u"silent-secrets"_s);
    QVERIFY(silent.isConnected());
    QVERIFY(silent.registerService(u"org.freedesktop.secrets"_s));
    QVERIFY(silent.registerVirtualObject(u"/org/freedesktop/secrets"_s, &m_silent, QDBusConnection::SubPath));
}

void TestHungKeyring::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(u"silent-secrets"_s);
}

void TestHungKeyring::pendingReadsFreezeNothingAndEndInABoundedFailure()
{
    // Saved with tokens kept in memory, so that the list is in the settings
    // without a call to the hung keyring.
    QList<QUuid> tunnels;
    {
        TunnelManager store(std::make_unique<FakeTokenStore>());
        expectWritten(store.preferences().setCloudflaredPath(FakeCloudflared::path()));
        for (int i = 0; i < 7; ++i) {
            TunnelConfig tunnel;
            tunnel.id = QUuid::createUuid();
            tunnel.name = QStringLiteral("web-%1").arg(i);
            expectWritten(WaitForSave::add(store, tunnel, QStringLiteral("token-%1").arg(i)));
            tunnels.append(tunnel.id);
        }
    }
    const QUuid stopped = tunnels.takeLast();

    AppShell shell;
    TunnelManager* manager = shell.manager();
    QCOMPARE(manager->tunnels().size(), tunnels.size() + 1);

    // A turn of the event loop right after the starts sees every read still
    // on its way: none of them held the loop up.
    bool turned = false;
    QList<TunnelState::Kind> seenOnTheTurn;
    QTimer::singleShot(0, this, [&] {
        turned = true;
        for (const QUuid& id : std::as_const(tunnels))
            seenOnTheTurn.append(manager->state(id).kind());
    });
    // Its read goes first, so it has ended by the time the others have.
    manager->start(stopped);
    manager->startAll();
    for (const QUuid& id : std::as_const(tunnels))
        QCOMPARE(manager->state(id).kind(), TunnelState::Kind::Starting);
    QCOMPARE(manager->state(stopped).kind(), TunnelState::Kind::Starting);
    manager->stop(stopped);
    QCOMPARE(manager->state(stopped).kind(), TunnelState::Kind::Stopped);

    QTRY_VERIFY(turned);
    QCOMPARE(seenOnTheTurn, QList<TunnelState::Kind>(tunnels.size(), TunnelState::Kind::Starting));

    // Each read gives up on its own bound; they ran side by side.
    for (const QUuid& id : std::as_const(tunnels)) {
        QTRY_COMPARE_WITH_TIMEOUT(manager->state(id).kind(), TunnelState::Kind::Failed, 15000);
        QVERIFY2(manager->state(id).message().contains(u"did not answer"_s), qPrintable(manager->state(id).message()));
    }
    // The stopped tunnel's read has ended too by now, and it started nothing.
    QCOMPARE(manager->state(stopped).kind(), TunnelState::Kind::Stopped);
    QVERIFY(manager->ledger().pids().isEmpty());
}

// Forty tunnels whose reads are queued or held in the keyring: the quit drops
// and abandons them, launches nothing, and the program is gone well within
// its few seconds (the bound is generous; a wait for the reads takes 25 s).
void TestHungKeyring::theQuitEndsWithoutWaitingForTheKeyring()
{
    QFile::remove(SettingsFile::path());
    {
        TunnelManager store(std::make_unique<FakeTokenStore>());
        expectWritten(store.preferences().setCloudflaredPath(FakeCloudflared::path()));
        for (int i = 0; i < 40; ++i) {
            TunnelConfig tunnel;
            tunnel.id = QUuid::createUuid();
            tunnel.name = QStringLiteral("web-%1").arg(i);
            expectWritten(WaitForSave::add(store, tunnel, QStringLiteral("token-%1").arg(i)));
        }
    }
    auto shell = std::make_unique<AppShell>();
    TunnelManager* manager = shell->manager();
    QCOMPARE(manager->tunnels().size(), 40);
    manager->startAll();
    QCOMPARE(manager->runningCount(), 40);

    QSignalSpy finished(shell.get(), &AppShell::quitFinished);
    QElapsedTimer clock;
    clock.start();
    shell->requestQuit();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    manager->startAll(); // a click that comes too late
    QCOMPARE(manager->runningCount(), 0);
    QVERIFY(manager->ledger().pids().isEmpty());
    shell.reset();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

PIPEWICK_TEST_MAIN_GUI(TestHungKeyring)
#include "TestHungKeyring.moc"
