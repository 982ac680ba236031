// Forwards and locally managed tunnels against the real cloudflared, offline:
// run by `make test-real` through tests/support/run-real, inside the peer's
// network namespace, where nothing leaves the machine.

#include "LocalTunnelFiles.h"
#include "RealCloudflaredRun.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A loopback port that nothing listens on now.
quint16 freePort()
{
    // Listening with no port given lets the system pick an unused one. The probe gives it up on
    // return, so the number is free again for cloudflared to bind, but nothing reserves it in
    // between.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost))
        return 0;
    return probe.serverPort();
}

} // namespace

// init() gives each case a new manager set to the real binary, and started() saves and starts a
// tunnel in it. The temporary folder is shared by the whole run, so config files of different
// cases must not have the same name.
class TestRealForwardConfig : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TunnelManager> m_manager;
    QTemporaryDir m_files;

    TunnelRunner* started(TunnelConfig tunnel, const QString& kind)
    {
        // The tunnel was passed by value, so the kind is set on this copy alone. The caller's
        // tunnel keeps the same id, which is what later lookups use.
        tunnel.kind = kind;
        // A failed save can only warn here: QVERIFY returns without a value, which a function
        // returning a pointer cannot do. Callers therefore check the runner themselves.
        if (const std::optional<QString> failure = WaitForSave::add(*m_manager, tunnel, std::nullopt))
            qWarning("not saved: %s", qPrintable(*failure));
        m_manager->start(tunnel.id);
        return m_manager->runner(tunnel.id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping here skips every case, as none can run without the binary that the variable
        // leads to.
        if (qEnvironmentVariableIsEmpty("PIPEWICK_CLOUDFLARED_PEER"))
            QSKIP("run by `make test-real`, inside the real cloudflared's network namespace");
        QVERIFY(m_files.isValid());
    }

    void init()
    {
        // Cleared before the manager is made, so that nothing stored by an earlier case is there
        // when it starts.
        QSettings(u"Pipewick"_s, u"Pipewick"_s).clear();
        m_manager = std::make_unique<TunnelManager>();
        expectWritten(m_manager->preferences().setCloudflaredPath(
            qEnvironmentVariable("PIPEWICK_CLOUDFLARED_PEER") + u"/cloudflared"_s));
    }

    void cleanup()
    {
        // The order matters: stop, wait up to 10 s until no child is held, remove the tunnels, and
        // only then drop the manager, so that no cloudflared lives on into the next case.
        m_manager->stopAll();
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->heldChildCount(), 0, 10000);
        // The loop walks a list of its own, which removing tunnels cannot change under it.
        for (const TunnelConfig& tunnel : QList<TunnelConfig>(m_manager->tunnels()))
            expectWritten(m_manager->remove(tunnel.id));
        m_manager.reset();
    }

    void forwardListensWhereItSaysAndStopsByTheSignal()
    {
        const quint16 port = freePort();
        const QString address = u"127.0.0.1:%1"_s.arg(port);
        // Names under .test are reserved for testing, so this one belongs to no real host.
        TunnelConfig tunnel { QUuid::createUuid(), u"ssh"_s, u"ssh.example.test"_s, false };
        tunnel.listen = address;
        TunnelRunner* runner = started(tunnel, u"forward"_s);
        QVERIFY(runner);
        // Only the address is waited for. State and detail are compared at once afterwards, so
        // they must already be right when the address first shows.
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->address(tunnel.id), std::optional(address), 10000);
        QCOMPARE(m_manager->state(tunnel.id).kind(), TunnelState::Kind::Connected);
        QCOMPARE(m_manager->kindDetail(tunnel.id), std::optional(u"Listening on %1"_s.arg(address)));

        // It takes a connection; the application behind it cannot be reached
        // offline, which is the latest error and no failure.
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(client.waitForConnected(5000));
        // Until there is an error the summary has no value; the empty string in its place keeps
        // the polling going.
        QTRY_VERIFY_WITH_TIMEOUT(
            runner->lastErrorSummary().value_or(QString()).contains(u"lookup ssh.example.test"_s), 10000);
        QCOMPARE(m_manager->state(tunnel.id).kind(), TunnelState::Kind::Connected);

        // SIGTERM kills `access` outright: after a stop, that is a plain stop.
        m_manager->stop(tunnel.id);
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->state(tunnel.id), TunnelState::stopped(), 10000);
        QCOMPARE(runner->log().lines().last(), u"\u25A0 Tunnel stopped"_s);
        QCOMPARE(m_manager->address(tunnel.id), std::nullopt);
    }

    void forwardWhosePortIsTakenSaysSoAndWaits()
    {
        // Kept open for the whole case, so that cloudflared cannot bind the port.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        TunnelConfig tunnel { QUuid::createUuid(), u"ssh"_s, u"ssh.example.test"_s, false };
        tunnel.listen = u"127.0.0.1:%1"_s.arg(taken.serverPort());
        TunnelRunner* runner = started(tunnel, u"forward"_s);
        QVERIFY(runner);
        // The runner shows the plain failure, while the manager's state for the same tunnel also
        // carries the restart to come.
        QTRY_COMPARE_WITH_TIMEOUT(
            runner->state(), TunnelState::failed(u"Port %1 is already in use"_s.arg(taken.serverPort())), 10000);
        // Not again at once: another program holds the port.
        const TunnelState shown = m_manager->state(tunnel.id);
        QVERIFY(shown.isWaitingToRestart());
        // More than 240000 ms must be left, which tells this wait apart from the usual back-off
        // that begins with seconds.
        QVERIFY2(shown.pendingRestart()->due.remainingTime() > 4 * 60000,
            qPrintable(QString::number(shown.pendingRestart()->due.remainingTime())));
        QCOMPARE(launches(runner), 1);
    }

    void configFileRunsAsFarAsOfflineGoes()
    {
        const QString file = LocalTunnelFiles::write(m_files.path(), u"home"_s);
        TunnelConfig tunnel { QUuid::createUuid(), u"home"_s, QString(), false };
        tunnel.configFile = file;
        TunnelRunner* runner = started(tunnel, u"config"_s);
        QVERIFY(runner);
        QTRY_COMPARE_WITH_TIMEOUT(runner->state().kind(), TunnelState::Kind::Failed, 15000);
        // Only the start of the message is compared, as its end is left to the environment.
        QVERIFY2(runner->state().message().startsWith(u"Could not lookup srv records on "_s),
            qPrintable(runner->state().message()));
        // These two log lines show that the config file was read and its tunnel begun before the
        // lookup failed.
        QVERIFY(
            !runner->log().lines().filter(u" INF Starting tunnel tunnelID="_s + LocalTunnelFiles::tunnelID).isEmpty());
        QVERIFY(!runner->log().lines().filter(u"Settings: map[config:"_s + file).isEmpty());
    }

    void configFileThatCannotStartFailsInWords_data()
    {
        QTest::addColumn<bool>("credentials");
        QTest::addColumn<bool>("catchAll");
        QTest::addColumn<QString>("message");
        QTest::newRow("last rule with a hostname") << true << false
                                                   << u"The last ingress rule of the config file must match "
                                                      "everything: it may have no hostname or path"_s;
        // The path is known only when the case runs, so %1 holds its place in the table.
        QTest::newRow("no credentials file") << false << true << u"The credentials file %1 does not exist"_s;
    }

    void configFileThatCannotStartFailsInWords()
    {
        QFETCH(bool, credentials);
        QFETCH(bool, catchAll);
        QFETCH(QString, message);
        // A new name for each row: a credentials file left in the shared folder by another row
        // would otherwise be found, and the "does not exist" row would not fail as expected.
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString file = LocalTunnelFiles::write(m_files.path(), name, { credentials, catchAll });
        TunnelConfig tunnel { QUuid::createUuid(), u"home"_s, QString(), false };
        tunnel.configFile = file;
        TunnelRunner* runner = started(tunnel, u"config"_s);
        QVERIFY(runner);
        QTRY_COMPARE_WITH_TIMEOUT(runner->state().kind(), TunnelState::Kind::Failed, 15000);
        // Only one row has the placeholder; arg() on a text without one prints a warning.
        if (message.contains(u"%1"_s))
            message = message.arg(m_files.filePath(name + u".json"_s));
        QCOMPARE(runner->state().message(), message);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestRealForwardConfig)
#include "TestRealForwardConfig.moc"
