// Forwards and locally managed tunnels through the manager, with the fake
// cloudflared playing what the real one prints: the child's command line and
// environment, the listener, the stop by SIGTERM's own signal, the port that
// another program holds, the login page, and a config file's hostnames.
#include "FakeCloudflared.h"
#include "FakeTokenStore.h"
#include "LocalTunnelFiles.h"
#include "SettingsFile.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "model/ServiceToken.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Has neither a line end nor anything after the print, so each script adds its own line break and
// says whether the fake then waits. The address in it is the one the tests expect back from
// address().
const QString listenerLine = u"print 2026-12-18T23:23:06Z INF Start Websocket listener host=127.0.0.1:2222"_s;

} // namespace

class TestTunnelManagerForwards : public QObject
{
    Q_OBJECT

private:
    // Taken before the store is moved into the manager, so it dangles from the moment cleanup()
    // resets the manager until init() sets it again.
    FakeTokenStore* m_tokens = nullptr; // owned by the manager
    std::unique_ptr<TunnelManager> m_manager;

    // Saves a forward for ssh.example.test and returns its id, or a null id when the save reports
    // an error. No local address is set here, so a port seen in the child's arguments was not
    // chosen by the test.
    QUuid addForward(const std::optional<QString>& secret = std::nullopt)
    {
        TunnelConfig tunnel { QUuid::createUuid(), u"ssh"_s, u"ssh.example.test"_s, false };
        tunnel.kind = u"forward"_s;
        return WaitForSave::add(*m_manager, tunnel, secret) ? QUuid() : tunnel.id;
    }

    // Finds the child by way of the ledger, which must hold exactly one PID: with none there is no
    // first entry to take, and with two it would be unclear whose arguments and environment are
    // compared.
    std::optional<FakeCloudflared::Record> childRecord()
    {
        if (m_manager->ledger().pids().size() != 1)
            return std::nullopt;
        return FakeCloudflared::waitForRecord(m_manager->ledger().pids().constFirst());
    }

private Q_SLOTS:
    // The settings file goes before the manager is built, because the manager reads it then and
    // would bring back what an earlier test stored.
    void init()
    {
        QFile::remove(SettingsFile::path());
        auto tokens = std::make_unique<FakeTokenStore>();
        m_tokens = tokens.get();
        m_manager = std::make_unique<TunnelManager>(std::move(tokens));
        expectWritten(m_manager->preferences().setCloudflaredPath(FakeCloudflared::path()));
    }

    // Kills instead of stopping, so that the end does not depend on what a script does on SIGTERM.
    // The manager is reset only once no child runs, and the default script comes back for tests
    // that set none.
    void cleanup()
    {
        for (TunnelRunner* runner : m_manager->runners())
            runner->forceKill();
        QTRY_COMPARE(m_manager->runningCount(), 0);
        m_manager.reset();
        FakeCloudflared::useDefaultScript();
    }

    void forwardListensAndItsStopBySignalIsAPlainStop()
    {
        // With "on-term die" the fake ends by the signal itself instead of exiting 0. After a stop
        // that was asked for, this must still read as stopped and not as a failure.
        FakeCloudflared::useScript(u"on-term die\n"_s + listenerLine + u"\nwait\n"_s);
        const QUuid id = addForward();
        // Watches from before the start, so the count of one below covers the whole way to the
        // listening state.
        QSignalSpy addressChanges(m_manager.get(), &TunnelManager::addressChanged);
        // A service token in Pipewick's own environment is no forward's.
        qputenv("TUNNEL_SERVICE_TOKEN_ID", "someone-elses.access");
        // Both variables stay set in this process until the address is known, which is after the
        // child has started. A child that simply inherited the environment would therefore show
        // them in its record.
        qputenv("TUNNEL_SERVICE_TOKEN_SECRET", "someone-elses-secret");
        m_manager->start(id);
        QTRY_COMPARE(m_manager->address(id), std::optional(u"127.0.0.1:2222"_s));
        qunsetenv("TUNNEL_SERVICE_TOKEN_ID");
        qunsetenv("TUNNEL_SERVICE_TOKEN_SECRET");
        QCOMPARE(addressChanges.size(), 1);
        QCOMPARE(m_manager->state(id).kind(), TunnelState::Kind::Connected);
        QCOMPARE(m_manager->kindDetail(id), std::optional(u"Listening on 127.0.0.1:2222"_s));
        const QList<TunnelKind::Offer> offers = m_manager->offers(id);
        QCOMPARE(offers.size(), 1);
        QCOMPARE(offers[0].action, TunnelKind::Offer::Action::Copy);
        QCOMPARE(offers[0].text, u"127.0.0.1:2222"_s);

        const std::optional<FakeCloudflared::Record> record = childRecord();
        QVERIFY(record);
        QCOMPARE(record->arguments,
            QStringList({ u"access"_s, u"tcp"_s, u"--hostname=ssh.example.test"_s, u"--url=127.0.0.1:2222"_s }));
        QVERIFY(!record->environment.contains(u"TUNNEL_SERVICE_TOKEN_ID"_s));
        QVERIFY(!record->environment.contains(u"TUNNEL_SERVICE_TOKEN_SECRET"_s));

        m_manager->stop(id);
        QTRY_COMPARE(m_manager->state(id), TunnelState::stopped());
        // The last line has to be the plain one; a message about the signal after it would fail
        // here.
        QCOMPARE(m_manager->runner(id)->log().lines().last(), u"\u25A0 Tunnel stopped"_s);
        QCOMPARE(m_manager->address(id), std::nullopt);
    }

    // The secret may reach the child through its environment alone: other users can read a command
    // line in the process list, and a log gets copied around.
    void serviceTokenGoesToTheEnvironmentOnly()
    {
        FakeCloudflared::useScript(listenerLine + u"\nwait\n"_s);
        // ID and secret are saved as one encoded string and must come out again as two separate
        // variables.
        const QUuid id = addForward(ServiceToken { u"a1b2.access"_s, u"very-secret-value"_s }.encode());
        m_manager->start(id);
        QTRY_VERIFY(m_manager->address(id));
        const std::optional<FakeCloudflared::Record> record = childRecord();
        QVERIFY(record);
        QCOMPARE(record->environment.value(u"TUNNEL_SERVICE_TOKEN_ID"_s), u"a1b2.access"_s);
        QCOMPARE(record->environment.value(u"TUNNEL_SERVICE_TOKEN_SECRET"_s), u"very-secret-value"_s);
        QVERIFY(!record->commandLine.contains(u"very-secret-value"_s));
        QVERIFY(!m_manager->runner(id)->log().lines().join(u'\n').contains(u"very-secret-value"_s));
    }

    // A port held by another program will not be free a moment later, so this end gets the long
    // wait of a refusal and not the first step of the back-off.
    void portTakenFailsInWordsAndIsNotTriedAgainAtOnce()
    {
        FakeCloudflared::useScript(u"print 2026-12-18T23:23:12Z INF Start Websocket listener host=127.0.0.1:2223\n"
                                   "print 2026-12-18T23:23:12Z ERR Error on Websocket listener error=\"failed to start "
                                   "forwarding server: listen tcp 127.0.0.1:2223: bind: address already in use\"\n"
                                   "print failed to start forwarding server: listen tcp 127.0.0.1:2223: bind: address "
                                   "already in use\n"
                                   "exit 1\n"_s);
        // Only the ordinary waits are shortened, to 10 and 20 ms. refusedMs keeps its default,
        // which sets the two kinds of wait far apart.
        RestartPolicy::Intervals quick;
        quick.firstMs = 10;
        quick.capMs = 20;
        m_manager->setRestartIntervals(quick);
        const QUuid id = addForward();
        m_manager->start(id);
        QTRY_VERIFY(m_manager->state(id).isWaitingToRestart());
        // The fake says 2223 although a forward added this way is started with 2222, so the number
        // in the message must come from the child's output and not from the configuration.
        QCOMPARE(m_manager->state(id).message(), u"Port 2223 is already in use"_s);
        // The ten seconds of slack are for the time between the child's end and this check.
        QVERIFY(m_manager->state(id).pendingRestart()->due.remainingTime() > quick.refusedMs - 10000);
        // Ten times the ordinary cap of 20 ms: a forward on the normal back-off would have started
        // again by now, and the log would hold a second starting line.
        QTest::qWait(200);
        QCOMPARE(m_manager->ledger().pids().size(), 0);
        QCOMPARE(m_manager->runner(id)->log().lines().filter(u"\u25B6\uFE0E Starting: "_s).size(), 1);
    }

    void loginPageIsOfferedOnce()
    {
        // The address stands on a line of its own between the two sentences about the browser, so
        // it has to be picked out of the output by itself, query included.
        const QString page = u"https://team.cloudflareaccess.com/cdn-cgi/access/cli?aud=abc&token=def"_s;
        FakeCloudflared::useScript(listenerLine
            + u"\nprint A browser window should have opened at the following URL:\n"
              "print\nprint "_s
            + page
            + u"\nprint\nprint If the browser failed to open, please visit the URL above directly in your browser.\n"
              "wait\n"_s);
        const QUuid id = addForward();
        QSignalSpy offered(m_manager.get(), &TunnelManager::loginPageOffered);
        m_manager->start(id);
        QTRY_COMPARE(offered.size(), 1);
        QCOMPARE(offered[0][0].value<QUuid>(), id);
        QCOMPARE(offered[0][1].toUrl(), QUrl(page));
        // QTRY_COMPARE returns at the first offer, so a second one for the same page could still
        // be on its way and needs time to show.
        QTest::qWait(100);
        QCOMPARE(offered.size(), 1);
    }

    void configFileRunsWithItsHostnamesInTheMenu()
    {
        QTemporaryDir dir;
        // The file supplies the hostnames: the configuration below leaves its own empty, so the
        // two addresses offered later can only have been read from here.
        const QString file = LocalTunnelFiles::write(dir.path(), u"home"_s);
        FakeCloudflared::useDefaultScript();
        TunnelConfig tunnel { QUuid::createUuid(), u"home"_s, QString(), false };
        tunnel.kind = u"config"_s;
        tunnel.configFile = file;
        // Saved without a secret, which is why the count of store reads at the end must still be
        // zero.
        expectWritten(WaitForSave::add(*m_manager, tunnel, std::nullopt));
        m_manager->start(tunnel.id);
        QTRY_COMPARE(m_manager->state(tunnel.id).kind(), TunnelState::Kind::Connected);
        const std::optional<FakeCloudflared::Record> record = childRecord();
        QVERIFY(record);
        // The tunnel is named by its file alone, with no token in the arguments or, as checked
        // next, in the environment.
        QCOMPARE(
            record->arguments, QStringList({ u"tunnel"_s, u"--no-autoupdate"_s, u"--config="_s + file, u"run"_s }));
        QVERIFY(!record->environment.contains(u"TUNNEL_TOKEN"_s));
        const QList<TunnelKind::Offer> offers = m_manager->offers(tunnel.id);
        QCOMPARE(offers.size(), 2);
        QCOMPARE(offers[0].address, QUrl(u"https://app.example.test"_s));
        QCOMPARE(offers[1].address, QUrl(u"https://docs.example.test"_s));
        QVERIFY(offers[0].visible && offers[1].visible);
        // No keyring call for a kind that keeps nothing there.
        QCOMPARE(m_tokens->reads(), 0);
    }
};

// A Q_OBJECT class declared in a .cpp file needs the .moc include after it, or its meta-object
// code is not compiled in and the test does not link.
PIPEWICK_TEST_MAIN_CORE(TestTunnelManagerForwards)
#include "TestTunnelManagerForwards.moc"
