// The token goes to cloudflared through its environment and nowhere else: not
// into the settings file, a log line, Pipewick's own output or any command line,
// whether the tunnel connects, is stopped, fails or cannot be launched at all.

#include "RealPipewick.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/TunnelRunner.h"

#include <QScopeGuard>
#include <QTest>
#include <csignal>

using namespace RealPipewick;

class TestTokenNeverLeaks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void tokenStaysOutOfLogsAndSettings();
    void tokenStaysOutOfOutputAndCommandLines();

private:
    // Filled once in initTestCase() and shared by both cases. The order matters: index 0 connects,
    // 1 fails after an error line, 2 exits at once.
    QStringList m_tokens;
};

namespace {

// Shaped like real tokens: long base64 of a JSON object.
QString tokenFor(const QString& name)
{
    // The tokens share this beginning and differ only in the encoded name at the end, which keeps
    // each one a separate key for its script.
    return QStringLiteral("eyJhIjoiNGE3YzFlOWQiLCJ0IjoiNmYxYzJhMGUtNmM1My00YjhlLTlkNmEtMGMzYTlmMWUyYjdkIiwicyI6Ik")
        + QString::fromLatin1(name.toUtf8().toBase64(QByteArray::OmitTrailingEquals));
}

// Ends in a newline so that further script lines can be appended directly.
const QString registered = QStringLiteral(
    "print 2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=0 connection=0b8e5c1a-2f4d-4c1b-9a77-"
    "3e5d2c1f0a9b event=0 ip=198.41.192.107 location=fra08 protocol=quic\n");

// Looks for each whole token as UTF-8 bytes. A hit records the failure and returns from this
// helper only, so the calling test goes on to its next check.
void verifyNoToken(const QByteArray& haystack, const QStringList& tokens, const char* where)
{
    for (const QString& token : tokens)
        QVERIFY2(!haystack.contains(token.toUtf8()), where);
}

} // namespace

void TestTokenNeverLeaks::initTestCase()
{
    // One that connects (and is stopped), one that fails after an error line,
    // one that exits at once.
    m_tokens = { tokenFor(QStringLiteral("connects")), tokenFor(QStringLiteral("fails")),
        tokenFor(QStringLiteral("exits")) };
    // Scripts are chosen by token, so the manager in this process and the whole program in the
    // second case meet the same three behaviours.
    FakeCloudflared::useScriptForToken(m_tokens[0], registered + QStringLiteral("wait\n"));
    FakeCloudflared::useScriptForToken(m_tokens[1],
        registered
            + QStringLiteral("sleep 100\nprint 2026-03-02T10:05:00Z ERR Provided Tunnel token is not "
                             "valid.\nexit 1\n"));
    FakeCloudflared::useScriptForToken(m_tokens[2], QStringLiteral("exit 3\n"));
}

void TestTokenNeverLeaks::tokenStaysOutOfLogsAndSettings()
{
    TunnelManager manager;
    expectWritten(manager.preferences().setCloudflaredPath(FakeCloudflared::path()));
    // A failed check returns from the test early, and the guard still kills the children then.
    // Being declared after the manager, it runs before the manager is destroyed.
    const auto cleanUp = qScopeGuard([&] {
        for (TunnelRunner* runner : manager.runners())
            runner->forceKill();
    });
    QList<QUuid> ids;
    for (const QString& token : std::as_const(m_tokens)) {
        TunnelConfig tunnel;
        tunnel.id = QUuid::createUuid();
        tunnel.name = QStringLiteral("leak check");
        expectWritten(WaitForSave::add(manager, tunnel, token));
        ids.append(tunnel.id);
        manager.start(tunnel.id);
    }
    // The single registered line gives the count of 1, and the script's wait keeps the tunnel
    // there until it is stopped.
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(ids[0]), TunnelState::connected(1), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(ids[1]).kind(), TunnelState::Kind::Failed, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(ids[2]).kind(), TunnelState::Kind::Failed, 5000);
    manager.stop(ids[0]);
    QTRY_COMPARE_WITH_TIMEOUT(manager.state(ids[0]), TunnelState::stopped(), 5000);
    // And a launch that cannot even happen.
    expectWritten(manager.preferences().setCloudflaredPath(QStringLiteral("/nonexistent/cloudflared")));
    manager.start(ids[2]);
    QTRY_COMPARE(manager.state(ids[2]).kind(), TunnelState::Kind::Failed);

    // The children have ended by now, so their environment and arguments come from the records
    // kept under their pids.
    for (const qint32 pid : recordedChildren()) {
        const std::optional<FakeCloudflared::Record> record = FakeCloudflared::waitForRecord(pid);
        QVERIFY(record);
        // Without this check the searches below would also pass if the token had never been handed
        // over.
        QVERIFY2(m_tokens.contains(record->environment.value(QStringLiteral("TUNNEL_TOKEN"))),
            "the token reaches the child through its environment");
        verifyNoToken(
            record->commandLine.toUtf8() + record->arguments.join(u' ').toUtf8(), m_tokens, "the child's command line");
    }
    for (TunnelRunner* runner : manager.runners()) {
        // An empty log would pass any search, so there must be lines to look through first.
        QVERIFY(!runner->log().lines().isEmpty());
        verifyNoToken(runner->log().lines().join(u'\n').toUtf8(), m_tokens, "a log line");
    }
    verifyNoToken(settingsBytes(), m_tokens, "the settings file");
}

void TestTokenNeverLeaks::tokenStaysOutOfOutputAndCommandLines()
{
    // Records from the case above still count, so the wait below is relative: with 3 already there
    // it waits for 6.
    const qsizetype childrenBefore = recordedChildren().size();
    configure(m_tokens, true);
    Instance pipewick;
    QTRY_COMPARE_WITH_TIMEOUT(recordedChildren().size(), childrenBefore + 3, 15000);
    // The ledger drops children that have ended, while recordedChildren() keeps them.
    QTRY_VERIFY_WITH_TIMEOUT(ledger().size() == 1, 5000); // the other two have failed
    // The kernel's own view of the arguments can be read only while the process lives, so this
    // comes before the stop and quit actions.
    QFile ownCommandLine(QStringLiteral("/proc/%1/cmdline").arg(pipewick.pid()));
    QVERIFY(ownCommandLine.open(QIODevice::ReadOnly));
    verifyNoToken(ownCommandLine.readAll(), m_tokens, "Pipewick's command line");
    for (const qint32 pid : ledger()) {
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QVERIFY(commandLine.open(QIODevice::ReadOnly));
        verifyNoToken(commandLine.readAll(), m_tokens, "a running child's command line");
    }

    // Both actions need the program still running, so the tunnels are stopped and seen to be gone
    // before it is told to quit.
    QCOMPARE(runAction(QStringLiteral("--stop-all")), 0);
    QTRY_VERIFY_WITH_TIMEOUT(ledger().isEmpty(), 5000);
    QCOMPARE(runAction(QStringLiteral("--quit")), 0);
    // Once the process has finished, the two reads below cover everything it wrote, its shutdown
    // included.
    QVERIFY(pipewick.process().waitForFinished(10000));
    verifyNoToken(pipewick.process().readAllStandardOutput(), m_tokens, "Pipewick's standard output");
    verifyNoToken(pipewick.process().readAllStandardError(), m_tokens, "Pipewick's standard error");
    verifyNoToken(settingsBytes(), m_tokens, "the settings file");
    // This also covers the two children that failed before their command lines could be read from
    // /proc.
    for (const qint32 pid : recordedChildren()) {
        const std::optional<FakeCloudflared::Record> record = FakeCloudflared::waitForRecord(pid);
        QVERIFY(record);
        verifyNoToken(record->commandLine.toUtf8(), m_tokens, "a child's command line");
    }
}

PIPEWICK_TEST_MAIN_CORE(TestTokenNeverLeaks)
#include "TestTokenNeverLeaks.moc"
