#include "FakeCloudflared.h"
#include "TestMain.h"
#include "platform/Posix.h"
#include "supervision/TunnelRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString token = u"eyJhIjoiNGQ1YzJmIiwidCI6IjZmMWMyYTBlIiwicyI6IlpqRTVOekl4In0="_s;

const QString startLine = u"2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e-6c53-4b8e-9d6a-0c3a9f1e2b7d"_s;

QString registered(const QString& index)
{
    return u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=%1 "
           "connection=0b8e5c1a-2f4d-4c1b-9a77-3e5d2c1f0a9b event=0 ip=198.41.192.107 location=fra08 protocol=quic"_s
               .arg(index);
}

QString unregistered(const QString& index)
{
    return u"2026-03-02T10:02:52Z INF Unregistered tunnel connection connIndex=%1 event=0 ip=198.41.192.107"_s.arg(
        index);
}

QString terminated(const QString& index)
{
    return u"2026-03-02T10:02:51Z WRN Connection terminated error=\"timeout: no recent network activity\" connIndex=%1"_s
        .arg(index);
}

QString serveError(const QString& index)
{
    return u"2026-03-02T10:02:51Z ERR Serve tunnel error error=\"timeout: no recent network activity\" connIndex=%1 "
           "event=0 ip=198.41.192.107"_s.arg(index);
}

// Script lines printing `lines` one write each.
QString printing(const QStringList& lines)
{
    QString script;
    for (const QString& line : lines) {
        script += u"print "_s + line + u'\n';
    }
    return script;
}

QByteArray joined(const QStringList& lines)
{
    return (lines.join(u'\n') + u'\n').toUtf8();
}

} // namespace

Q_DECLARE_METATYPE(TunnelState)

char* toString(const TunnelState& state)
{
    return QTest::toString(state.label());
}

class TestTunnelRunner : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TunnelRunner> m_runner;
    QList<qint32> m_startedPIDs;
    QList<qint32> m_exitedPIDs;
    QStringList m_states; // label after every stateChanged
    int m_stateCallbacks = 0;

    // Starts the fake, which runs `script`.
    void startWith(const QString& script)
    {
        FakeCloudflared::useScript(script);
        m_runner->start(FakeCloudflared::path(), token);
    }

    QStringList logAfterStart() const { return m_runner->logLines().mid(1); }

private Q_SLOTS:
    void init()
    {
        m_runner = std::make_unique<TunnelRunner>(QUuid::createUuid());
        m_startedPIDs.clear();
        m_exitedPIDs.clear();
        m_states.clear();
        m_stateCallbacks = 0;
        m_runner->onProcessStarted = [this](qint32 pid) { m_startedPIDs << pid; };
        m_runner->onProcessExited = [this](qint32 pid) { m_exitedPIDs << pid; };
        m_runner->onStateChange = [this] { ++m_stateCallbacks; };
        connect(m_runner.get(), &TunnelRunner::stateChanged, this, [this] { m_states << m_runner->state().label(); });
        FakeCloudflared::useDefaultScript();
    }

    void cleanup()
    {
        if (m_runner && m_runner->state().isRunning()) {
            m_runner->forceKill();
            QTRY_VERIFY(!m_runner->state().isRunning());
        }
        m_runner.reset();
    }

    void childGetsArgumentsEnvironmentAndNullInput()
    {
        // Inherited entries of the same names must be replaced, not duplicated.
        qputenv("NO_COLOR", "0");
        qputenv("TUNNEL_GRACE_PERIOD", "30s");
        qputenv("TUNNEL_TOKEN", "inherited");
        m_runner->start(FakeCloudflared::path(), token);
        qunsetenv("NO_COLOR");
        qunsetenv("TUNNEL_GRACE_PERIOD");
        qunsetenv("TUNNEL_TOKEN");

        QCOMPARE(m_startedPIDs.size(), 1);
        const auto record = FakeCloudflared::waitForRecord(m_startedPIDs.first());
        QVERIFY(record);
        QCOMPARE(record->pid, m_startedPIDs.first());
        QCOMPARE(record->arguments, QStringList({ u"tunnel"_s, u"run"_s }));
        const QMap<QString, QString> expected { { u"TUNNEL_TOKEN"_s, token }, { u"NO_AUTOUPDATE"_s, u"true"_s },
            { u"TUNNEL_GRACE_PERIOD"_s, u"2s"_s }, { u"NO_COLOR"_s, u"1"_s } };
        QCOMPARE(record->environment, expected);
        QCOMPARE(record->standardInput, u"/dev/null"_s);
        QCOMPARE(record->executable, FakeCloudflared::path());
        QCOMPARE(record->commandLine, FakeCloudflared::path() + u" tunnel run"_s);

        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        QCOMPARE(
            m_runner->logLines().first(), u"\u25B6\uFE0E Starting: "_s + FakeCloudflared::path() + u" tunnel run"_s);
        m_runner->stop();
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());
        for (const QString& line : m_runner->logLines()) {
            QVERIFY2(!line.contains(token), qPrintable(line));
        }
    }

    void relativePathIsResolvedAgainstWorkingDirectory_data()
    {
        QTest::addColumn<bool>("fromFakeFolder");
        QTest::addColumn<bool>("starts");
        QTest::newRow("in the working directory") << true << true;
        QTest::newRow("only on the search path") << false << false;
    }

    void relativePathIsResolvedAgainstWorkingDirectory()
    {
        QFETCH(bool, fromFakeFolder);
        QFETCH(bool, starts);
        const QString fakeFolder = QFileInfo(FakeCloudflared::path()).absolutePath();
        QTemporaryDir empty;
        const QString previousFolder = QDir::currentPath();
        const QByteArray previousPath = qgetenv("PATH");
        QDir::setCurrent(fromFakeFolder ? fakeFolder : empty.path());
        qputenv("PATH", fakeFolder.toUtf8() + ':' + previousPath);
        m_runner->start(u"cloudflared"_s, token);
        QDir::setCurrent(previousFolder);
        qputenv("PATH", previousPath);

        QCOMPARE(m_startedPIDs.size(), starts ? 1 : 0);
        QCOMPARE(m_runner->logLines().first(), u"\u25B6\uFE0E Starting: cloudflared tunnel run"_s);
        if (starts) {
            const auto record = FakeCloudflared::waitForRecord(m_startedPIDs.first());
            QVERIFY(record);
            QCOMPARE(record->commandLine, FakeCloudflared::path() + u" tunnel run"_s);
        } else {
            QCOMPARE(m_runner->state(), TunnelState::failed(u"cloudflared could not be started"_s));
        }
    }

    void launchFailureIsReported_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing file") << u"missing"_s;
        QTest::newRow("file without execute permission") << u"plain"_s;
        QTest::newRow("directory") << u"directory"_s;
    }

    void launchFailureIsReported()
    {
        QFETCH(QString, kind);
        QTemporaryDir folder;
        QString path = folder.filePath(u"cloudflared"_s);
        if (kind == u"plain"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        } else if (kind == u"directory"_s) {
            QVERIFY(QDir().mkpath(path));
        }

        m_runner->start(path, token);

        QCOMPARE(m_runner->logLines().size(), 2);
        QCOMPARE(m_runner->logLines()[0], u"\u25B6\uFE0E Starting: "_s + path + u" tunnel run"_s);
        const QString prefix = u"\u2716\uFE0E Could not start cloudflared: "_s;
        QVERIFY2(m_runner->logLines()[1].startsWith(prefix) && m_runner->logLines()[1].size() > prefix.size(),
            qPrintable(m_runner->logLines()[1]));
        QCOMPARE(m_runner->state(), TunnelState::failed(u"cloudflared could not be started"_s));
        QCOMPARE(m_states, QStringList({ u"Connecting\u2026"_s, u"Error: cloudflared could not be started"_s }));
        QVERIFY(m_startedPIDs.isEmpty());

        // Still startable.
        m_runner->start(FakeCloudflared::path(), token);
        QCOMPARE(m_startedPIDs.size(), 1);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
    }

    void startIsIgnoredWhileRunning()
    {
        startWith(u"on-term-print 2026-03-02T09:20:00Z INF Initiating graceful shutdown\n"_s
                  u"on-term exit-after 500 0\n"_s
            + printing({ registered(u"0"_s) }) + u"wait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        const QStringList log = m_runner->logLines();
        m_runner->start(FakeCloudflared::path(), token);
        QCOMPARE(m_runner->logLines(), log);
        QCOMPARE(m_startedPIDs.size(), 1);

        m_runner->stop();
        const QStringList stoppingLog = m_runner->logLines();
        m_runner->start(FakeCloudflared::path(), token);
        QCOMPARE(m_runner->logLines(), stoppingLog);
        QCOMPARE(m_runner->state(), TunnelState::stopping());
        QCOMPARE(m_startedPIDs.size(), 1);
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());
    }

    // Everything a run leaves behind (connections, the error summary, bytes of
    // an unfinished line) must not leak into the next run; the log stays.
    void restartAfterFailureKeepsLogButNotRunState()
    {
        const QString first = u"first-run-token"_s;
        const QString second = u"second-run-token"_s;
        FakeCloudflared::useScriptForToken(first,
            printing({ registered(u"0"_s), registered(u"1"_s), serveError(u"0"_s) }) + u"write caf\\xC3\nexit 1\n"_s);
        FakeCloudflared::useScriptForToken(
            second, u"print \\xA9 tail\n"_s + printing({ unregistered(u"7"_s) }) + u"sleep 100\nexit 0\n"_s);

        m_runner->start(FakeCloudflared::path(), first);
        QTRY_COMPARE(m_runner->state(), TunnelState::failed(u"timeout: no recent network activity"_s));
        const QStringList firstLog = m_runner->logLines();
        m_states.clear();

        m_runner->start(FakeCloudflared::path(), second);
        QTRY_COMPARE(m_runner->state(), TunnelState::failed(u"cloudflared exited (code 0)"_s));
        QCOMPARE(m_runner->logLines().mid(0, firstLog.size()), firstLog);
        QCOMPARE(m_runner->logLines().mid(firstLog.size()),
            QStringList({ u"\u25B6\uFE0E Starting: "_s + FakeCloudflared::path() + u" tunnel run"_s,
                unregistered(u"7"_s), u"\u2716\uFE0E cloudflared exited (code 0)"_s }));
        // Not reconnecting: the first run's connections do not count for this one.
        QCOMPARE(m_states, QStringList({ u"Connecting\u2026"_s, u"Error: cloudflared exited (code 0)"_s }));
    }

    void outputBecomesLogLines_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("line split across writes")
            << u"write 2026-03-02T09:14:07Z INF Starting tun\nsleep 50\nprint nel tunnelID=6f1c2a0e\n"_s
            << QStringList({ u"2026-03-02T09:14:07Z INF Starting tunnel tunnelID=6f1c2a0e"_s });
        QTest::newRow("character split across writes")
            << u"write 2026-03-02T09:14:07Z INF location=M\\xC3\nsleep 50\nprint \\xBCnchen\n"_s
            << QStringList({ u"2026-03-02T09:14:07Z INF location=M\u00FCnchen"_s });
        QTest::newRow("several lines in one write")
            << u"write one\\ntwo\\nthree\\n\n"_s << QStringList({ u"one"_s, u"two"_s, u"three"_s });
        QTest::newRow("invalid UTF-8 between valid lines")
            << u"print before\nprint bad \\xFF\\xFE bytes\nprint overlong \\xC0\\xAF\nprint surrogate \\xED\\xA0\\x80\n"
               "print after\n"_s
            << QStringList({ u"before"_s, u"after"_s });
        QTest::newRow("carriage return kept") << u"print windows\\r\n"_s << QStringList({ u"windows\r"_s });
        QTest::newRow("empty lines skipped") << u"write a\\n\\n\\nb\\n\n"_s << QStringList({ u"a"_s, u"b"_s });
    }

    void outputBecomesLogLines()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, lines);
        startWith(script + u"print END\nwait\n"_s);
        QTRY_COMPARE(m_runner->logLines().last(), u"END"_s);
        QCOMPARE(logAfterStart(), lines + QStringList({ u"END"_s }));
    }

    void overlongLineIsCutIntoBoundedPieces_data()
    {
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("byte by byte") << 1;
        QTest::newRow("odd chunks") << 4093;
        QTest::newRow("pipe-sized chunks") << 65536;
        QTest::newRow("all at once") << 0;
    }

    // A child printing without line feeds must not grow the buffer without
    // limit; the pieces must not depend on how the pipe chunked the bytes.
    void overlongLineIsCutIntoBoundedPieces()
    {
        QFETCH(int, chunkSize);
        startWith(u"wait\n"_s);
        const qsizetype max = TunnelRunner::maxLineBytes;
        // "é" straddles the first limit, so the first piece ends before it.
        const QByteArray first = QByteArray(max - 1, 'a');
        const QByteArray second = "\xC3\xA9" + QByteArray(max - 2, 'b');
        // A byte that is no character start stands where the limit falls.
        const QByteArray third = QByteArray(max, 'c');
        const QByteArray rest = "\xA9" + QByteArray(10, 'd') + "\n" + registered(u"0"_s).toUtf8() + "\n";
        const QByteArray output = first + second + third + rest;

        const qsizetype step = chunkSize == 0 ? output.size() : chunkSize;
        for (qsizetype at = 0; at < output.size(); at += step) {
            m_runner->consume(output.mid(at, step));
        }
        QCOMPARE(logAfterStart(),
            QStringList(
                { QString::fromUtf8(first), QString::fromUtf8(second), QString::fromUtf8(third), registered(u"0"_s) }));
        QCOMPARE(m_runner->state(), TunnelState::connected(1));
    }

    void connectionLinesDriveState_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("states");

        const QString c1 = u"Connected (1 connection)"_s;
        const QString c2 = u"Connected (2 connections)"_s;
        const QString c3 = u"Connected (3 connections)"_s;
        const QString c4 = u"Connected (4 connections)"_s;
        const QString reconnecting = u"Reconnecting\u2026"_s;

        QTest::newRow("four registrations, one repeated") << QStringList(
            { registered(u"0"_s), registered(u"1"_s), registered(u"2"_s), registered(u"2"_s), registered(u"3"_s) })
                                                          << QStringList({ c1, c2, c3, c4 });
        QTest::newRow("unregistered then terminated")
            << QStringList({ registered(u"0"_s), registered(u"1"_s), unregistered(u"0"_s), terminated(u"1"_s) })
            << QStringList({ c1, c2, c1, reconnecting });
        QTest::newRow("serve error loses the connection, registration comes back") << QStringList(
            { registered(u"0"_s), serveError(u"0"_s), registered(u"0"_s) }) << QStringList({ c1, reconnecting, c1 });
        QTest::newRow("losses before any registration")
            << QStringList({ unregistered(u"0"_s), serveError(u"1"_s), startLine }) << QStringList();
        QTest::newRow("loss of an unknown or missing index") << QStringList(
            { registered(u"0"_s), unregistered(u"5"_s), u"2026-03-02T10:02:51Z WRN Connection terminated"_s })
                                                             << QStringList({ c1 });
        QTest::newRow("registrations without index count apart")
            << QStringList({ u"2026-03-02T09:14:08Z INF Registered tunnel connection"_s,
                   u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex=x"_s,
                   u"2026-03-02T09:14:08Z INF Registered tunnel connection connIndex="_s, unregistered(u"x"_s) })
            << QStringList({ c1, c2, c3 });
        QTest::newRow("leading zero is another key")
            << QStringList({ registered(u"1"_s), registered(u"01"_s), unregistered(u"1"_s) })
            << QStringList({ c1, c2, c1 });
        QTest::newRow("index in other numeric characters") << QStringList(
            { registered(u"\u0663"_s), registered(u"3"_s), registered(u"\u00B2"_s), unregistered(u"\u0663"_s) })
                                                           << QStringList({ c1, c2, c3, c2 });
        QTest::newRow("index ends at the first non-numeric character")
            << QStringList({ registered(u"12ab"_s), unregistered(u"12"_s) }) << QStringList({ c1, reconnecting });
    }

    void connectionLinesDriveState()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, states);
        startWith(u"wait\n"_s);
        QCOMPARE(m_runner->state(), TunnelState::starting());
        m_states.clear();
        m_stateCallbacks = 0;

        m_runner->consume(joined(lines));

        QCOMPARE(logAfterStart(), lines);
        // Every notification is a real change, and each one reaches both observers.
        QCOMPARE(m_states, states);
        QCOMPARE(m_stateCallbacks, states.size());
    }

    void linesAfterStopDeriveNoState()
    {
        startWith(u"on-term-print "_s + unregistered(u"0"_s) + u"\non-term exit-after 300 0\n"_s
            + printing({ registered(u"0"_s) }) + u"wait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        m_runner->stop();
        m_runner->consume(joined({ registered(u"1"_s) }));
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());
        QCOMPARE(m_runner->logLines().mid(m_runner->logLines().size() - 4),
            QStringList(
                { u"\u25A0 Stop requested"_s, registered(u"1"_s), unregistered(u"0"_s), u"\u25A0 Tunnel stopped"_s }));
        QCOMPARE(m_states,
            QStringList({ u"Connecting\u2026"_s, u"Connected (1 connection)"_s, u"Stopping\u2026"_s, u"Stopped"_s }));
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
    }

    void errorSummary_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("summary");

        QTest::newRow("quoted error text") << serveError(u"0"_s) << u"timeout: no recent network activity"_s;
        QTest::newRow("quoted text kept untrimmed")
            << u"2026-03-02T10:02:51Z ERR failed error=\" spaced \" x"_s << u" spaced "_s;
        QTest::newRow("unclosed quote runs to the end")
            << u"2026-03-02T10:02:51Z ERR failed error=\"no closing quote"_s << u"no closing quote"_s;
        QTest::newRow("empty quotes fall back to text after ERR")
            << u"2026-03-02T10:02:51Z ERR  \tCannot reach the edge error=\"\"\u00A0 "_s
            << u"Cannot reach the edge error=\"\""_s;
        QTest::newRow("empty quotes without ERR give the whole line")
            << u" \t2026-03-02T10:02:51Z WRN Retrying error=\"\" "_s
            << u"2026-03-02T10:02:51Z WRN Retrying error=\"\""_s;
        QTest::newRow("text after ERR, trimmed")
            << u"2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid.\u00A0\t"_s
            << u"Provided Tunnel token is not valid."_s;
        QTest::newRow("line starting with ERR")
            << u"ERR Provided Tunnel token is not valid. "_s << u"ERR Provided Tunnel token is not valid."_s;
        QTest::newRow("carriage return is not white space")
            << u"2026-03-02T10:05:00Z ERR Lost the edge\r"_s << u"Lost the edge\r"_s;
    }

    void errorSummary()
    {
        QFETCH(QString, line);
        QFETCH(QString, summary);
        QCOMPARE(TunnelRunner::errorSummary(line), summary);
    }

    void unexpectedExitIsFailure_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("statesBefore"); // after Connecting…
        QTest::addColumn<QString>("message");

        const QStringList none;
        const QStringList connected { u"Connected (1 connection)"_s };
        QTest::newRow("status 0") << u"exit 0\n"_s << none << u"cloudflared exited (code 0)"_s;
        QTest::newRow("status 3 after a connection")
            << printing({ registered(u"0"_s) }) + u"exit 3\n"_s << connected << u"cloudflared exited (code 3)"_s;
        QTest::newRow("after an error line")
            << printing({ startLine, u"2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid."_s })
                + u"exit 1\n"_s
            << none << u"Provided Tunnel token is not valid."_s;
        QTest::newRow("latest error line wins")
            << printing({ serveError(u"0"_s), u"2026-03-02T10:05:00Z INF token is not valid"_s }) + u"exit 1\n"_s
            << none << u"2026-03-02T10:05:00Z INF token is not valid"_s;
        QTest::newRow("registration clears the error") << printing({ serveError(u"0"_s), registered(u"0"_s) })
                + u"exit 1\n"_s << connected << u"cloudflared exited (code 1)"_s;
        QTest::newRow("registration that is an error line")
            << printing({ u"2026-03-02T09:14:08Z ERR Registered tunnel connection connIndex=0 error=\"odd\""_s })
                + u"exit 1\n"_s
            << connected << u"odd"_s;
        QTest::newRow("line starting with ERR") << printing({ u"ERR Failed to dial the edge "_s }) + u"exit 1\n"_s
                                                << none << u"ERR Failed to dial the edge"_s;
        QTest::newRow("ERR not standing alone")
            << printing({ u"2026-03-02T10:05:00Z INF XERR thing"_s, u"ERRORS 2"_s, u"x ERR"_s }) + u"exit 2\n"_s << none
            << u"cloudflared exited (code 2)"_s;
        QTest::newRow("final partial error line") << printing({ startLine })
                + u"write 2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid.\nexit 1\n"_s
                                                  << none << u"Provided Tunnel token is not valid."_s;
        // Logged, but the child has ended: no state comes from it.
        QTest::newRow("final partial registration")
            << u"write "_s + registered(u"0"_s) + u"\nexit 5\n"_s << none << u"cloudflared exited (code 5)"_s;
        QTest::newRow("final partial line of invalid UTF-8")
            << u"write ERR broken \\xC3\nexit 4\n"_s << none << u"cloudflared exited (code 4)"_s;
    }

    void unexpectedExitIsFailure()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, statesBefore);
        QFETCH(QString, message);
        startWith(script);
        QTRY_COMPARE(m_runner->state().kind(), TunnelState::Kind::Failed);
        QCOMPARE(m_runner->state(), TunnelState::failed(message));
        QCOMPARE(m_states, QStringList(u"Connecting\u2026"_s) + statesBefore + QStringList(u"Error: "_s + message));
        QCOMPARE(m_runner->logLines().last(), u"\u2716\uFE0E "_s + message);
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
    }

    // The last output and the end arrive separately; nothing printed just
    // before the exit may be lost, and a partial line ends up in the log.
    void outputJustBeforeExitIsKept()
    {
        QStringList lines;
        for (int i = 0; i < 300; ++i) {
            lines << u"2026-03-02T09:14:09Z INF Updated to new configuration version=%1"_s.arg(i);
        }
        startWith(u"write "_s + lines.join(u"\\n"_s) + u"\\nlast words\nexit 0\n"_s);
        QTRY_COMPARE(m_runner->state().kind(), TunnelState::Kind::Failed);
        QCOMPARE(
            logAfterStart(), lines + QStringList({ u"last words"_s, u"\u2716\uFE0E cloudflared exited (code 0)"_s }));
    }

    void stopWithoutChild()
    {
        m_runner->stop();
        QCOMPARE(m_runner->state(), TunnelState::stopped());
        QVERIFY(m_runner->logLines().isEmpty());
        QVERIFY(m_states.isEmpty());

        m_runner->fail(u"cloudflared was not found"_s);
        QCOMPARE(m_runner->logLines(), QStringList({ u"\u2716\uFE0E cloudflared was not found"_s }));
        m_runner->stop();
        QCOMPARE(m_runner->state(), TunnelState::stopped());
        QCOMPARE(m_runner->logLines().size(), 1);
        m_runner->stop();
        QCOMPARE(m_states, QStringList({ u"Error: cloudflared was not found"_s, u"Stopped"_s }));
    }

    void stopTwiceSignalsTwice()
    {
        const QString notice = u"2026-03-02T09:20:00Z INF Initiating graceful shutdown due to signal terminated ..."_s;
        startWith(u"on-term-print "_s + notice + u"\non-term exit-after 1500 0\n"_s + printing({ registered(u"0"_s) })
            + u"wait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        // Signals of one kind do not queue, so the second stop waits until the
        // child has taken the first.
        m_runner->stop();
        QTRY_COMPARE(m_runner->logLines().count(notice), 1);
        m_runner->stop();
        QTRY_COMPARE(m_runner->logLines().count(notice), 2);
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());
        QCOMPARE(m_runner->logLines().count(u"\u25A0 Stop requested"_s), 2);
        QCOMPARE(m_runner->logLines().last(), u"\u25A0 Tunnel stopped"_s);
        QCOMPARE(m_states.count(u"Stopping\u2026"_s), 1);
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
    }

    // The one test that waits for the kill check. The checks of a child that
    // ended in time must leave the next child of the same runner alone; the
    // check of a child that ignores SIGTERM kills it after six seconds.
    void unresponsiveChildIsKilledByItsOwnCheckOnly()
    {
        FakeCloudflared::useScriptForToken(
            u"quick"_s, u"on-term exit-after 0 0\n"_s + printing({ registered(u"0"_s) }) + u"wait\n"_s);
        FakeCloudflared::useScriptForToken(
            u"stubborn"_s, u"on-term ignore\n"_s + printing({ registered(u"0"_s) }) + u"wait\n"_s);
        m_runner->start(FakeCloudflared::path(), u"quick"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        m_runner->stop();
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());

        m_runner->start(FakeCloudflared::path(), u"stubborn"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        QTest::qWait(1000); // puts the first child's check a second ahead of the second's
        QElapsedTimer sinceStop;
        sinceStop.start();
        m_runner->stop();
        QTRY_COMPARE_WITH_TIMEOUT(m_runner->state(), TunnelState::stopped(), 10000);
        QVERIFY2(sinceStop.elapsed() >= TunnelRunner::killDelayMs, qPrintable(QString::number(sinceStop.elapsed())));
        QCOMPARE(m_runner->logLines().mid(m_runner->logLines().size() - 3),
            QStringList({ u"\u25A0 Stop requested"_s, u"\u25A0 cloudflared is not responding, killing it"_s,
                u"\u25A0 Tunnel stopped"_s }));
        QCOMPARE(m_runner->logLines().count(u"\u25A0 cloudflared is not responding, killing it"_s), 1);
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
    }

    void forceKill_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<TunnelState>("outcome");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("unasked") << false << TunnelState::failed(u"cloudflared exited (code 9)"_s)
                                 << u"\u2716\uFE0E cloudflared exited (code 9)"_s;
        QTest::newRow("after a stop request") << true << TunnelState::stopped() << u"\u25A0 Tunnel stopped"_s;
    }

    void forceKill()
    {
        QFETCH(bool, stopFirst);
        QFETCH(TunnelState, outcome);
        QFETCH(QString, lastLine);

        m_runner->forceKill();
        QVERIFY(m_runner->logLines().isEmpty());
        QCOMPARE(m_runner->state(), TunnelState::stopped());

        startWith(u"on-term ignore\n"_s + printing({ registered(u"0"_s) }) + u"wait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        if (stopFirst) {
            m_runner->stop();
        }
        const QStringList log = m_runner->logLines();
        const TunnelState before = m_runner->state();
        m_runner->forceKill();
        QCOMPARE(m_runner->logLines(), log);
        QCOMPARE(m_runner->state(), before);
        QTRY_COMPARE(m_runner->state(), outcome);
        QCOMPARE(m_runner->logLines().mid(log.size()), QStringList({ lastLine }));
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
    }

    void destroyedRunnerLeavesChildAlone()
    {
        startWith(u"on-term ignore\n"_s + printing({ registered(u"0"_s) }) + u"flood 2 "_s + startLine + u"\nwait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        const qint32 pid = m_startedPIDs.first();
        m_runner->stop();

        QElapsedTimer destruction;
        destruction.start();
        m_runner.reset();
        QVERIFY2(destruction.elapsed() < 500, qPrintable(QString::number(destruction.elapsed())));
        QVERIFY(Posix::processExists(pid));
        // It keeps running (its output still drained) until something else ends it.
        QTest::qWait(300);
        QVERIFY(Posix::processExists(pid));
        QVERIFY(m_exitedPIDs.isEmpty());
        QVERIFY(Posix::sendSignal(pid, SIGKILL));
        QTRY_VERIFY(!Posix::processExists(pid));
    }

    void logKeepsTheLatestLines()
    {
        startWith(u"wait\n"_s);
        QSignalSpy changes(m_runner.get(), &TunnelRunner::logLinesChanged);
        QStringList lines;
        for (int i = 1; i <= TunnelRunner::maxLogLines; ++i) {
            lines << u"2026-03-02T09:14:09Z INF line %1"_s.arg(i);
        }
        m_runner->consume(joined(lines));
        // With the start line, that is one line over the limit: the start line goes.
        QCOMPARE(m_runner->logLines(), lines);
        QCOMPARE(m_runner->totalLinesAppended(), qint64(TunnelRunner::maxLogLines) + 1);
        QCOMPARE(changes.size(), TunnelRunner::maxLogLines);

        m_runner->setLogLines({});
        QCOMPARE(m_runner->logReplacements(), 1);
        QCOMPARE(changes.size(), TunnelRunner::maxLogLines + 1);
        m_runner->consume("after clear\n");
        QCOMPARE(m_runner->logLines(), QStringList({ u"after clear"_s }));
        QCOMPARE(m_runner->totalLinesAppended(), qint64(TunnelRunner::maxLogLines) + 2);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelRunner)
#include "TestTunnelRunner.moc"
