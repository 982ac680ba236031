// Pipewick's tunnels beside a config.yml of the user's own, against the real
// cloudflared: run by `make test-real` through tests/support/run-real, inside
// the peer's network namespace, where `network-up` is ours to call.

#include "RealCloudflaredRun.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "app/AppShell.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"
#include "supervision/TunnelRunner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestRealAmbientConfig : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PIPEWICK_CLOUDFLARED_PEER"))
            QSKIP("run by `make test-real`, inside the real cloudflared's network namespace");
    }

    // Left to itself cloudflared takes ~/.cloudflared/config.yml: both
    // tunnels would log at debug level and the second would find the metrics
    // port taken and exit at once, again and again.
    void usersConfigReachesNoTunnel()
    {
        const QString folder = QDir::homePath() + u"/.cloudflared"_s;
        QVERIFY(QDir().mkpath(folder));
        QFile users(folder + u"/config.yml"_s);
        QVERIFY(users.open(QIODevice::WriteOnly));
        QVERIFY(users.write("metrics: 127.0.0.1:20250\nloglevel: debug\n") > 0);
        users.close();

        QProcess up;
        up.start(qEnvironmentVariable("PIPEWICK_CLOUDFLARED_PEER") + u"/network-up"_s, { u"30"_s });
        QVERIFY(up.waitForFinished(20000));
        QCOMPARE(up.exitCode(), 0);

        QList<QUuid> ids;
        {
            TunnelManager store;
            expectWritten(store.preferences().setCloudflaredPath(
                qEnvironmentVariable("PIPEWICK_CLOUDFLARED_PEER") + u"/cloudflared"_s));
            expectWritten(store.preferences().setShowInTaskBar(false));
            for (const QString& name : { u"first"_s, u"second"_s }) {
                const TunnelConfig tunnel { QUuid::createUuid(), name, QString(), true };
                expectWritten(WaitForSave::add(store, tunnel, madeUpToken));
                ids.append(tunnel.id);
            }
        }

        AppShell shell;
        shell.applyTaskBarPreference();
        shell.launch();
        QList<TunnelRunner*> runners;
        for (const QUuid& id : ids) {
            runners.append(shell.manager()->runner(id));
            QVERIFY(runners.last());
        }
        // Each has its metrics server up, on a port of its own choosing.
        for (TunnelRunner* runner : runners) {
            QTRY_VERIFY_WITH_TIMEOUT(runner->metricsAddress(), 15000);
            QVERIFY(runner->metricsAddress()->port != 20250);
        }
        // On to the edge, which does not answer: both past their start, as far
        // as an offline machine lets them go.
        for (TunnelRunner* runner : runners) {
            QTRY_VERIFY_WITH_TIMEOUT(runner->lastErrorSummary().value_or(QString()).contains(u"quic"_s), 60000);
        }
        for (TunnelRunner* runner : runners) {
            const QStringList log = runner->log().lines();
            QVERIFY2(runner->state().isRunning(), qPrintable(log.join(u'\n')));
            QCOMPARE(launches(runner), 1);
            QCOMPARE(log.filter(u" DBG "_s), QStringList());
            QVERIFY2(!log.filter(u"Settings: map[config:"_s).isEmpty(), qPrintable(log.join(u'\n')));
        }

        QSignalSpy terminate(&shell, &AppShell::quitFinished);
        shell.requestQuit();
        QTRY_COMPARE(terminate.count(), 1);
    }
};

PIPEWICK_TEST_MAIN_GUI(TestRealAmbientConfig)
#include "TestRealAmbientConfig.moc"
