// Pipewick against the real cloudflared, offline and as the network comes up
// in two halves: run by `make test-real` through tests/support/run-real,
// inside the peer's network namespace, where `network-up` is ours to call.

#include "RealCloudflaredRun.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/AppShell.h"
#include "supervision/ChildLedger.h"
#include "supervision/Preferences.h"
#include "supervision/ReadinessProbe.h"
#include "supervision/ReadinessWatch.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"
#include "tray/TrayController.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The tunnel's detail line in the status menu, built as the menu opens.
QString menuDetail(AppShell& shell, const QString& name)
{
    QMenu* menu = shell.trayController()->menu();
    Q_EMIT menu->aboutToShow();
    for (const QAction* action : menu->actions()) {
        if (action->text().startsWith(name + u'\n'))
            return action->text().section(u'\n', 1);
    }
    return QString();
}

} // namespace

class TestRealCloudflared : public QObject
{
    Q_OBJECT

private:
    QString m_peer;

    void networkUp(const QStringList& arguments)
    {
        QProcess up;
        up.start(m_peer + u"/network-up"_s, arguments);
        QVERIFY(up.waitForFinished(20000));
        QCOMPARE(up.exitCode(), 0);
    }

private Q_SLOTS:
    void initTestCase();
    void offlineThenRouteThenNamesThenStop();
};

void TestRealCloudflared::initTestCase()
{
    m_peer = qEnvironmentVariable("PIPEWICK_CLOUDFLARED_PEER");
    if (m_peer.isEmpty())
        QSKIP("run by `make test-real`, inside the real cloudflared's network namespace");
}

void TestRealCloudflared::offlineThenRouteThenNamesThenStop()
{
    QUuid valid;
    QUuid invalid;
    {
        TunnelManager store;
        expectWritten(store.preferences().setCloudflaredPath(m_peer + u"/cloudflared"_s));
        expectWritten(store.preferences().setShowInTaskBar(false));
        const TunnelConfig first { QUuid::createUuid(), u"laptop"_s, QString(), true };
        const TunnelConfig second { QUuid::createUuid(), u"typo"_s, QString(), true };
        expectWritten(WaitForSave::add(store, first, madeUpToken));
        expectWritten(WaitForSave::add(store, second, u"abc"_s));
        valid = first.id;
        invalid = second.id;
    }

    AppShell shell;
    shell.applyTaskBarPreference();
    shell.launch();
    TunnelManager* manager = shell.manager();
    TunnelRunner* laptop = manager->runner(valid);
    TunnelRunner* typo = manager->runner(invalid);
    QVERIFY(laptop && typo);

    // The waits announced from here on.
    QList<qint64> waitsMs;
    QList<bool> waitsForNetwork;
    connect(manager, &TunnelManager::tunnelStateChanged, this, [&](const QUuid& changed) {
        if (changed != valid)
            return;
        if (const auto restart = manager->state(valid).pendingRestart()) {
            waitsMs.append(restart->due.remainingTime());
            waitsForNetwork.append(restart->waitsForNetwork);
        }
    });

    // Offline: the first fails and waits for the network, the second fails
    // once on its token and is left failed.
    QTRY_VERIFY_WITH_TIMEOUT(manager->state(valid).isWaitingToRestart(), 15000);
    QVERIFY(manager->state(valid).pendingRestart()->waitsForNetwork);
    QVERIFY2(manager->state(valid).message().startsWith(u"Could not lookup srv records on "_s),
        qPrintable(manager->state(valid).message()));
    QTRY_COMPARE_WITH_TIMEOUT(
        manager->state(invalid), TunnelState::failed(u"Provided Tunnel token is not valid."_s), 15000);
    const QString offlineDetail = menuDetail(shell, u"laptop"_s);
    QVERIFY2(offlineDetail.startsWith(u"Error \u00B7 Could not lookup srv records"_s), qPrintable(offlineDetail));
    QVERIFY2(offlineDetail.endsWith(u" \u00B7 waiting for the network"_s), qPrintable(offlineDetail));
    QVERIFY(manager->state(valid).label().endsWith(u" \u00B7 waiting for the network"_s));
    // No launch every few seconds.
    QTest::qWait(6000);
    QCOMPARE(launches(laptop), 1);
    QCOMPARE(launches(typo), 1);
    QVERIFY(!manager->state(invalid).isWaitingToRestart());

    // A route, but no names yet: restarted at once, fails again (after some
    // 12 s of lookups that go unanswered), and again after waits that grow.
    waitsMs.clear();
    waitsForNetwork.clear();
    networkUp({ u"--route"_s });
    QTRY_VERIFY_WITH_TIMEOUT(laptop->log().lines().contains(u"\u21BB Network is back: restarting now"_s), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(waitsMs.size(), 2, 60000);
    QCOMPARE(waitsForNetwork, QList<bool>({ false, false }));
    QVERIFY2(waitsMs[0] > 1500 && waitsMs[0] <= 2000, qPrintable(QString::number(waitsMs[0])));
    QVERIFY2(waitsMs[1] > 3500 && waitsMs[1] <= 4000, qPrintable(QString::number(waitsMs[1])));
    QCOMPARE(launches(laptop), 3);
    QVERIFY(menuDetail(shell, u"laptop"_s).contains(u" \u00B7 restarting in "_s));

    // Names resolve now (to an edge where nothing answers): the next turn's
    // child keeps running, and the menu says why it does not connect.
    // Long enough for the next turn's lookups; short, as the server outlives
    // the test and holds what it inherited until it ends.
    networkUp({ u"--dns"_s, u"30"_s });
    // A child of the route-only turn may still be looking names up: the one
    // that counts is the one that reaches the edge and fails to dial it.
    QTRY_VERIFY_WITH_TIMEOUT(laptop->state().isRunning()
            && laptop->lastErrorSummary().value_or(QString()).contains(u"dial to edge with quic"_s),
        60000);
    const qsizetype running = launches(laptop);
    QCOMPARE(laptop->state(), TunnelState::starting());
    // The update check failed first, and is no reason of the tunnel's.
    QVERIFY(laptop->log().lines().filter(u" ERR update check failed "_s).size() >= 1);
    QVERIFY2(
        !laptop->lastErrorSummary()->contains(u"update.argotunnel.com"_s), qPrintable(*laptop->lastErrorSummary()));
    // cloudflared's own answer agrees: not ready, no connection.
    QVERIFY(laptop->metricsAddress());
    ReadinessProbe probe;
    QSignalSpy answered(&probe, &ReadinessProbe::answered);
    probe.ask(*laptop->metricsAddress());
    QVERIFY(answered.wait(10000));
    QCOMPARE(answered.constFirst().value(0).value<ReadinessProbe::Answer>(),
        (ReadinessProbe::Answer { ReadinessProbe::Readiness::NotReady, 0 }));
    QCOMPARE(laptop->state(), TunnelState::starting());
    // And Pipewick's own watch, which has asked it meanwhile, does not count it as ready.
    QVERIFY(!manager->readiness().isReady(valid));
    QVERIFY(manager->readiness().isWatching(valid));
    QCOMPARE(launches(laptop), running);
    const QString connectingDetail = menuDetail(shell, u"laptop"_s);
    QVERIFY2(connectingDetail.startsWith(u"Connecting\u2026 \u00B7 "_s), qPrintable(connectingDetail));
    QVERIFY2(connectingDetail.size() > 16, qPrintable(connectingDetail));

    // Stop ends it for good: no child after it, nothing left in the ledger.
    manager->stop(valid);
    QTRY_COMPARE_WITH_TIMEOUT(manager->state(valid), TunnelState::stopped(), 10000);
    const qsizetype stoppedAt = launches(laptop);
    QTest::qWait(5000);
    QCOMPARE(launches(laptop), stoppedAt);
    QCOMPARE(manager->state(valid), TunnelState::stopped());
    QCOMPARE(manager->ledger().pids(), QList<qint32>());

    QSignalSpy terminate(&shell, &AppShell::quitFinished);
    shell.requestQuit();
    QTRY_COMPARE(terminate.count(), 1);
}

PIPEWICK_TEST_MAIN_GUI(TestRealCloudflared)
#include "TestRealCloudflared.moc"
