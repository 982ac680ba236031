// Pipewick against the real cloudflared, offline and as the network comes up
// in two halves: run by `make test-real` through tests/support/run-real,
// inside the peer's network namespace, where `network-up` is ours to call.

#include "TestMain.h"
#include "app/AppDelegate.h"
#include "supervision/ChildLedger.h"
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

// A made-up token in the valid form (account, tunnel and secret that exist nowhere).
const QString madeUpToken
    = u"eyJhIjoiMDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYiLCJ0IjoiNmYxYzJhMGUtNmM1My00YjhlLTlk"
      "NmEtMGMzYTlmMWUyYjdkIiwicyI6IlB1SGk2aWNwcnZuNDVsU09OcDZJUmwyM3c3SFU5OXRoTXJQN3dNY0VRaUU9In0="_s;

qsizetype launches(const TunnelRunner* runner)
{
    return runner->log().lines().filter(u"\u25B6\uFE0E Starting: "_s).size();
}

// The tunnel's detail line in the status menu, built as the menu opens.
QString menuDetail(AppDelegate& delegate, const QString& name)
{
    QMenu* menu = delegate.trayController()->menu();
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
        store.setCloudflaredPath(m_peer + u"/cloudflared"_s);
        store.setShowInTaskBar(false);
        const TunnelConfig first { QUuid::createUuid(), u"laptop"_s, QString(), true };
        const TunnelConfig second { QUuid::createUuid(), u"typo"_s, QString(), true };
        store.add(first, madeUpToken);
        store.add(second, u"abc"_s);
        valid = first.id;
        invalid = second.id;
    }

    AppDelegate delegate;
    delegate.applyTaskBarPreference();
    delegate.launch();
    TunnelManager* manager = delegate.manager();
    TunnelRunner* laptop = manager->runner(valid);
    TunnelRunner* typo = manager->runner(invalid);
    QVERIFY(laptop && typo);

    // The waits announced from here on.
    QList<qint64> waitsMs;
    QList<bool> waitsForNetwork;
    connect(laptop, &TunnelRunner::stateChanged, this, [&] {
        if (const auto& restart = laptop->state().pendingRestart()) {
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
    const QString offlineDetail = menuDetail(delegate, u"laptop"_s);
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
    QVERIFY(menuDetail(delegate, u"laptop"_s).contains(u" \u00B7 restarting in "_s));

    // Names resolve now (to an edge where nothing answers): the next turn's
    // child keeps running, and the menu says why it does not connect.
    // Long enough for the next turn's lookups; short, as the server outlives
    // the test and holds what it inherited until it ends.
    networkUp({ u"--dns"_s, u"30"_s });
    QTRY_VERIFY_WITH_TIMEOUT(laptop->state().isRunning(), 10000);
    const qsizetype running = launches(laptop);
    QTRY_VERIFY_WITH_TIMEOUT(laptop->lastErrorSummary().has_value(), 30000);
    QCOMPARE(laptop->state(), TunnelState::starting());
    QCOMPARE(launches(laptop), running);
    const QString connectingDetail = menuDetail(delegate, u"laptop"_s);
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

    QSignalSpy terminate(&delegate, &AppDelegate::readyToTerminate);
    delegate.requestQuit();
    QTRY_COMPARE(terminate.count(), 1);
}

PIPEWICK_TEST_MAIN_GUI(TestRealCloudflared)
#include "TestRealCloudflared.moc"
