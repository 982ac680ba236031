// `pipewick --url` against the real cloudflared: the real pipewick runs a
// quick tunnel inside the peer's network namespace (tests/support/run-real),
// where `network-up` and `quick-service` (the stand-in for the quick-tunnel
// service, with a CA of its own) are ours to call. A later launch asks it for
// the address the service assigned, before and after a restart.

#include "RealCloudflaredRun.h"
#include "RealPipewick.h"
#include "TestMain.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace RealPipewick;

class TestRealQuickUrl : public QObject
{
    Q_OBJECT

    QString m_peer;
    QString m_issuedPath;
    QProcessEnvironment m_env;
    std::unique_ptr<Instance> m_instance;

    // The addresses the service handed out so far, oldest first, from the
    // "TIME STATUS HOSTNAME" lines it keeps beside its CA.
    QStringList issued() const
    {
        QFile file(m_issuedPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList addresses;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() == 3 && fields[1] == "200")
                addresses.append(u"https://"_s + QString::fromUtf8(fields[2]));
        }
        return addresses;
    }

    QString statusText() const
    {
        const Run status = runPipewick({ u"--status"_s }, m_env, 15000);
        return status.out + status.err;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("PIPEWICK_CLOUDFLARED_PEER"))
            QSKIP("run by `make test-real`, inside the real cloudflared's network namespace");
        m_peer = qEnvironmentVariable("PIPEWICK_CLOUDFLARED_PEER");
        QVERIFY(runPeerScript(m_peer, u"network-up"_s, { u"120"_s }));
        QString caFile;
        QVERIFY(runPeerScript(m_peer, u"quick-service"_s, { u"120"_s }, &caFile));
        QVERIFY(QFileInfo(caFile).isFile());
        m_issuedPath = QFileInfo(caFile).dir().filePath(u"issued"_s);
        // Pipewick's children take the CA from the environment, as they
        // would a system's roots.
        m_env = environment();
        m_env.insert(u"SSL_CERT_FILE"_s, caFile);
    }

    void urlGivesTheAssignedAddressAndANewOneAfterARestart()
    {
        {
            TunnelManager store;
            expectWritten(store.preferences().setCloudflaredPath(m_peer + u"/cloudflared"_s));
            expectWritten(store.preferences().setShowInTaskBar(false));
            TunnelConfig tunnel { QUuid::createUuid(), u"demo"_s, QString(), true };
            tunnel.kind = u"quick"_s;
            tunnel.url = u"http://localhost:8080"_s;
            expectWritten(WaitForSave::add(store, tunnel, u"unused"_s));
        }
        m_instance = std::make_unique<Instance>(m_env);
        QTRY_VERIFY_WITH_TIMEOUT(m_instance->isServing(), 10000);

        static const QRegularExpression assigned(u"^https://[a-z0-9-]+\\.trycloudflare\\.com\n$"_s);
        // --url waits for the address itself: asked before it is known.
        const Run first = runPipewick({ u"--url"_s, u"demo"_s }, m_env, 40000);
        QVERIFY2(first.exitCode == 0, qPrintable(first.err + statusText()));
        QVERIFY2(assigned.match(first.out).hasMatch(), qPrintable(first.out));
        QCOMPARE(issued(), QStringList { first.out.trimmed() });

        // Killed from outside: Pipewick starts it again, and the new child
        // asks the service for an address of its own.
        const QList<qint32> children = ledger();
        QCOMPARE(children.size(), 1);
        QVERIFY(::kill(children.first(), SIGKILL) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(issued().size(), 2, 20000);
        const Run second = runPipewick({ u"--url"_s, u"demo"_s }, m_env, 40000);
        QVERIFY2(second.exitCode == 0, qPrintable(second.err + statusText()));
        QVERIFY2(assigned.match(second.out).hasMatch(), qPrintable(second.out));
        QVERIFY(second.out != first.out);
        QCOMPARE(second.out.trimmed(), issued().last());
        QVERIFY(!ledger().contains(children.first()));
    }

    void cleanupTestCase()
    {
        if (m_instance && m_instance->process().state() == QProcess::Running) {
            QCOMPARE(runAction(u"--quit"_s, m_env), 0);
            QVERIFY(m_instance->process().waitForFinished(15000));
        }
    }
};

PIPEWICK_TEST_MAIN_CORE(TestRealQuickUrl)
#include "TestRealQuickUrl.moc"
