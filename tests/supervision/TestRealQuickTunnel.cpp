// A quick tunnel against the real cloudflared: run by `make test-real`
// through tests/support/run-real, inside the peer's network namespace, where
// `network-up` and `quick-service` (the stand-in for the quick-tunnel
// service, with a CA of its own) are ours to call. The edge stays out of
// reach, so the address is assigned and never reachable.

#include "RealCloudflaredRun.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelAlerts.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <signal.h>

using namespace Qt::StringLiterals;

class TestRealQuickTunnel : public QObject
{
    Q_OBJECT

    QString m_peer;

    bool run(const QString& script, const QStringList& arguments, QString* out = nullptr)
    {
        return runPeerScript(m_peer, script, arguments, out);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PIPEWICK_CLOUDFLARED_PEER"))
            QSKIP("run by `make test-real`, inside the real cloudflared's network namespace");
        m_peer = qEnvironmentVariable("PIPEWICK_CLOUDFLARED_PEER");
        QVERIFY(run(u"network-up"_s, { u"120"_s }));
        QString caFile;
        QVERIFY(run(u"quick-service"_s, { u"120"_s }, &caFile));
        QVERIFY(!caFile.isEmpty());
        // Children take it from the environment, as they would a system's roots.
        qputenv("SSL_CERT_FILE", caFile.toUtf8());
    }

    void anAddressIsAssignedAndARestartBringsANewOne()
    {
        TunnelManager manager;
        expectWritten(manager.preferences().setCloudflaredPath(m_peer + u"/cloudflared"_s));
        expectWritten(manager.preferences().setRestartsTunnels(true));
        expectWritten(manager.preferences().setNotificationsEnabled(true));
        RestartPolicy::Intervals intervals;
        intervals.firstMs = 200;
        manager.setRestartIntervals(intervals);
        QList<TunnelAlerts::Alert> raised;
        connect(&manager.alerts(), &TunnelAlerts::alertRaised, this,
            [&raised](const TunnelAlerts::Alert& alert) { raised.append(alert); });

        TunnelConfig tunnel { QUuid::createUuid(), u"demo"_s, QString(), false };
        tunnel.kind = u"quick"_s;
        tunnel.url = u"8080"_s;
        expectWritten(WaitForSave::add(manager, tunnel, u"unused"_s));
        manager.start(tunnel.id);
        QTRY_VERIFY_WITH_TIMEOUT(manager.address(tunnel.id), 15000);
        const QString first = *manager.address(tunnel.id);
        static const QRegularExpression assigned(u"^https://[a-z0-9-]+\\.trycloudflare\\.com$"_s);
        QVERIFY2(assigned.match(first).hasMatch(), qPrintable(first));
        QCOMPARE(manager.state(tunnel.id).kind(), TunnelState::Kind::Starting);
        QVERIFY(manager.kindDetail(tunnel.id)->contains(u"assigned, not reachable yet"_s));
        const TunnelRunner* runner = manager.runner(tunnel.id);
        QVERIFY(runner->log().lines().constFirst().contains(u"--url=http://localhost:8080"_s));

        // Killed from outside: restarted after the back-off, with an address of its own.
        ::kill(manager.ledger().pids().constFirst(), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(manager.address(tunnel.id) && manager.address(tunnel.id) != first, 15000);
        QVERIFY(assigned.match(*manager.address(tunnel.id)).hasMatch());
        QTRY_VERIFY(std::any_of(raised.cbegin(), raised.cend(),
            [&](const TunnelAlerts::Alert& alert) { return alert.body.contains(*manager.address(tunnel.id)); }));

        manager.stop(tunnel.id);
        QTRY_COMPARE_WITH_TIMEOUT(manager.state(tunnel.id), TunnelState::stopped(), 10000);
        QCOMPARE(manager.address(tunnel.id), std::nullopt);
        expectWritten(manager.remove(tunnel.id));
    }
};

PIPEWICK_TEST_MAIN_CORE(TestRealQuickTunnel)
#include "TestRealQuickTunnel.moc"
