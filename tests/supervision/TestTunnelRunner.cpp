/*
 * Runs a TunnelRunner against a fake cloudflared child and checks what comes out of it: states,
 * log lines and the PIDs of started and ended children. A test picks the child's script through
 * the environment, so it must do so before the runner starts the child. Launch results are checked
 * straight after start(), while output and the child's end arrive through the event loop and are
 * awaited with the QTRY macros. Some tests also hand bytes to consume() directly, which fixes
 * their place among the child's own output. A fresh runner is made for each test, and a child
 * still running at the end is killed.
 */
#include "CloudflaredLines.h"
#include "FakeCloudflared.h"
#include "TestMain.h"
#include "platform/Posix.h"
#include "supervision/OwnCloudflaredConfig.h"
#include "supervision/TunnelRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

using namespace Qt::StringLiterals;
using namespace CloudflaredLines;

namespace {

// Handed to the child in TUNNEL_TOKEN. The first test also checks that it turns up in no log line.
const QString token = u"eyJhIjoiNGQ1YzJmIiwidCI6IjZmMWMyYTBlIiwicyI6IlpqRTVOekl4In0="_s;

// Script lines printing `lines` one write each.
QString printing(const QStringList& lines)
{
    QString script;
    for (const QString& line : lines) {
        script += u"print "_s + line + u'\n';
    }
    return script;
}

// Replaces whatever the file held. A short write counts as failure, so a test cannot go on with
// half a file.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What follows the program in the child's command line.
QString arguments()
{
    // The leading space lets this be appended straight to the program's path, both for the
    // "Starting:" log line and for the command line the child records.
    return u" tunnel --no-autoupdate --config "_s + OwnCloudflaredConfig::path() + u" run"_s;
}

} // namespace

// Lets TunnelState be a column type, as the "outcome" column of forceKill_data needs.
Q_DECLARE_METATYPE(TunnelState)

char* toString(const TunnelState& state)
{
    // QCOMPARE finds this overload through the argument's type, so a mismatch prints the two
    // labels. QtTest frees the returned buffer, which is why it must come from QTest::toString and
    // not point into a temporary.
    return QTest::toString(state.label());
}

// A slot ending in _data fills the table for the slot of the same name, and init() and cleanup()
// run around every row. The object itself lives through all tests, so anything kept in its fields
// must be reset in init().
class TestTunnelRunner : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so that a test can destroy the runner while its child still runs; cleanup()
    // therefore has to expect null.
    std::unique_ptr<TunnelRunner> m_runner;
    // In order of the signals. A failed launch adds nothing here, and comparing this list with
    // m_exitedPIDs shows that each child's end was reported exactly once.
    QList<qint32> m_startedPIDs;
    QList<qint32> m_exitedPIDs;
    QStringList m_states; // label after every stateChanged

    // Starts the fake, which runs `script`.
    void startWith(const QString& script)
    {
        // The script has to come first: it reaches the child through the environment, which is
        // fixed at launch.
        FakeCloudflared::useScript(script);
        m_runner->start(FakeCloudflared::path(), token);
    }

    // Drops the "Starting:" line, which comes first only in a runner's first run; after a restart
    // the earlier log stands before it.
    QStringList logAfterStart() const { return m_runner->log().lines().mid(1); }

private Q_SLOTS:
    void init()
    {
        m_runner = std::make_unique<TunnelRunner>(QUuid::createUuid());
        m_startedPIDs.clear();
        m_exitedPIDs.clear();
        m_states.clear();
        connect(m_runner.get(), &TunnelRunner::processStarted, this, [this](qint32 pid) { m_startedPIDs << pid; });
        connect(m_runner.get(), &TunnelRunner::processExited, this, [this](qint32 pid) { m_exitedPIDs << pid; });
        // The label is read when the signal arrives, so the list shows the states in the order a
        // listener would see them, including those that pass too quickly for a QTRY macro.
        connect(m_runner.get(), &TunnelRunner::stateChanged, this, [this] { m_states << m_runner->state().label(); });
        // The variable naming a script belongs to the process and would otherwise carry over from
        // the test before.
        FakeCloudflared::useDefaultScript();
    }

    void cleanup()
    {
        // Destroying the runner does not end its child, so a test that failed halfway would leave
        // one behind. The kill is awaited because the end is reported through the event loop.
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
        // Differs from the 2s expected below, so an inherited value that slipped through would
        // show in the record.
        qputenv("TUNNEL_GRACE_PERIOD", "30s");
        qputenv("TUNNEL_TOKEN", "inherited");
        m_runner->start(FakeCloudflared::path(), token);
        // The child has its environment once start() returns. Cleaning up before the first check
        // matters, since a failing check leaves the function and later tests would inherit these
        // values.
        qunsetenv("NO_COLOR");
        qunsetenv("TUNNEL_GRACE_PERIOD");
        qunsetenv("TUNNEL_TOKEN");

        // No waiting here: processStarted must have been emitted by the time start() returns.
        QCOMPARE(m_startedPIDs.size(), 1);
        const auto record = FakeCloudflared::waitForRecord(m_startedPIDs.first());
        QVERIFY(record);
        QCOMPARE(record->pid, m_startedPIDs.first());
        QCOMPARE(record->arguments,
            QStringList({ u"tunnel"_s, u"--no-autoupdate"_s, u"--config"_s, OwnCloudflaredConfig::path(), u"run"_s }));
        const QMap<QString, QString> expected { { u"TUNNEL_TOKEN"_s, token }, { u"NO_AUTOUPDATE"_s, u"true"_s },
            { u"TUNNEL_GRACE_PERIOD"_s, u"2s"_s }, { u"NO_COLOR"_s, u"1"_s } };
        // Compares the whole map, so an extra recorded variable fails the test just as a missing
        // one does.
        QCOMPARE(record->environment, expected);
        QCOMPARE(record->standardInput, u"/dev/null"_s);
        QCOMPARE(record->executable, FakeCloudflared::path());
        QCOMPARE(record->commandLine, FakeCloudflared::path() + arguments());

        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        QCOMPARE(m_runner->log().lines().first(), u"\u25B6\uFE0E Starting: "_s + FakeCloudflared::path() + arguments());
        m_runner->stop();
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());
        // Checked after the stop, so the lines written while the child shuts down are covered too.
        for (const QString& line : m_runner->log().lines()) {
            QVERIFY2(!line.contains(token), qPrintable(line));
        }
    }

    void ownConfigIsPutRightBeforeEachLaunch_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("starts");
        QTest::newRow("missing") << u"missing"_s << true;
        QTest::newRow("changed") << u"changed"_s << true;
        QTest::newRow("a link to another file") << u"link"_s << true;
        QTest::newRow("writable by others") << u"open"_s << true;
        // The one row in which the launch is refused. A bad file is simply replaced, but a folder
        // others can write to is left as it is and reported.
        QTest::newRow("its folder writable by others") << u"open folder"_s << false;
    }

    // cloudflared reads a config.yml of the user's unless given one: the one
    // it is given must be Pipewick's and say nothing, whatever became of it.
    void ownConfigIsPutRightBeforeEachLaunch()
    {
        QFETCH(QString, before);
        QFETCH(bool, starts);
        const QString path = OwnCloudflaredConfig::path();
        const QString folder = QFileInfo(path).absolutePath();
        QVERIFY(QDir().mkpath(folder));
        // The rows share this path, so the file of the row before must go. For a link this removes
        // the link and not its target.
        QFile::remove(path);
        QTemporaryDir elsewhere;
        // Target of the link row. It is read back at the end to show that the link was replaced
        // and not written through.
        const QString other = elsewhere.filePath(u"config.yml"_s);
        QVERIFY(writeFile(other, "metrics: 127.0.0.1:20250\n"));
        // "missing" matches no branch, which leaves the path without a file.
        if (before == u"changed"_s) {
            QVERIFY(writeFile(path, "loglevel: debug\n"));
        } else if (before == u"link"_s) {
            QVERIFY(QFile::link(other, path));
        } else if (before == u"open"_s) {
            QVERIFY(writeFile(path, "{}\n"));
            QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOther));
        } else if (before == u"open folder"_s) {
            QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFileDevice::WriteOther));
        }

        m_runner->start(FakeCloudflared::path(), token);
        // Undone before any check can return, because later launches use the same folder and would
        // be refused as well.
        QFile::setPermissions(folder, QFile::permissions(folder) & ~QFileDevice::WriteOther);

        if (!starts) {
            QVERIFY(m_startedPIDs.isEmpty());
            // The state carries only the general message; which folder is at fault is told by the
            // log line.
            QCOMPARE(m_runner->state(), TunnelState::failed(u"cloudflared could not be started"_s));
            QCOMPARE(m_runner->log().lines().last(),
                u"\u2716\uFE0E Could not start cloudflared: The folder "_s + folder
                    + u" may be changed by other users"_s);
            return;
        }
        QCOMPARE(m_startedPIDs.size(), 1);
        const auto record = FakeCloudflared::waitForRecord(m_startedPIDs.first());
        QVERIFY(record);
        // indexOf gives -1 if the option is absent. The check below rules that out, and also makes
        // sure a value follows before it is read at index at + 1.
        const qsizetype at = record->arguments.indexOf(u"--config"_s);
        QVERIFY(at > 0 && at + 1 < record->arguments.size());
        const QFileInfo given(record->arguments[at + 1]);
        QCOMPARE(given.absoluteFilePath(), path);
        QVERIFY(!given.isSymLink());
        // Masks out everything but write access for group and others; the empty flag set means
        // neither has it.
        QCOMPARE(given.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), QFileDevice::Permissions());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // An empty YAML mapping: a valid config that sets nothing, so neither the debug level of
        // the "changed" row nor the metrics address of the link row may survive.
        QCOMPARE(file.readAll(), "{}\n");
        QFile untouched(other);
        QVERIFY(untouched.open(QIODevice::ReadOnly));
        QCOMPARE(untouched.readAll(), "metrics: 127.0.0.1:20250\n");
    }

    void relativePathIsResolvedAgainstWorkingDirectory_data()
    {
        QTest::addColumn<bool>("fromFakeFolder");
        QTest::addColumn<bool>("starts");
        QTest::newRow("in the working directory") << true << true;
        // The program would be found if PATH were searched, so this row fails as soon as the
        // runner falls back to such a lookup.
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
        // PATH holds the fake's folder in both rows; only the working directory differs, so it
        // alone decides whether the launch works.
        qputenv("PATH", fakeFolder.toUtf8() + ':' + previousPath);
        m_runner->start(u"cloudflared"_s, token);
        // Both settings are process-wide and are put back before the checks, which may leave the
        // function early.
        QDir::setCurrent(previousFolder);
        qputenv("PATH", previousPath);

        QCOMPARE(m_startedPIDs.size(), starts ? 1 : 0);
        QCOMPARE(m_runner->log().lines().first(), u"\u25B6\uFE0E Starting: cloudflared"_s + arguments());
        if (starts) {
            const auto record = FakeCloudflared::waitForRecord(m_startedPIDs.first());
            QVERIFY(record);
            // The log shows the name as it was given, while the child is run by its absolute path.
            QCOMPARE(record->commandLine, FakeCloudflared::path() + arguments());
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
        // "missing" needs no branch: the temporary folder is new, so nothing exists at the path.
        if (kind == u"plain"_s) {
            // QFile creates files without execute permission, which is all this row needs. The
            // file is closed at the end of the block, before the launch.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n");
        } else if (kind == u"directory"_s) {
            QVERIFY(QDir().mkpath(path));
        }

        m_runner->start(path, token);

        // Exactly the start line and the reason, both there without waiting.
        QCOMPARE(m_runner->log().lines().size(), 2);
        QCOMPARE(m_runner->log().lines()[0], u"\u25B6\uFE0E Starting: "_s + path + arguments());
        const QString prefix = u"\u2716\uFE0E Could not start cloudflared: "_s;
        // The reason differs with the kind of failure and the system, so only its presence after
        // the prefix is checked.
        QVERIFY2(m_runner->log().lines()[1].startsWith(prefix) && m_runner->log().lines()[1].size() > prefix.size(),
            qPrintable(m_runner->log().lines()[1]));
        QCOMPARE(m_runner->state(), TunnelState::failed(u"cloudflared could not be started"_s));
        // Connecting… is announced even though no child came to life, and the failure follows
        // within the same start() call.
        QCOMPARE(m_states, QStringList({ u"Connecting\u2026"_s, u"Error: cloudflared could not be started"_s }));
        QVERIFY(m_startedPIDs.isEmpty());

        // Still startable.
        m_runner->start(FakeCloudflared::path(), token);
        QCOMPARE(m_startedPIDs.size(), 1);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
    }

    void startIsIgnoredWhileRunning()
    {
        // Exiting only 500 ms after SIGTERM keeps the runner in Stopping… long enough to try a
        // start in that state as well.
        startWith(u"on-term-print 2026-03-02T09:20:00Z INF Initiating graceful shutdown\n"_s
                  u"on-term exit-after 500 0\n"_s
            + printing({ registered(u"0"_s) }) + u"wait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        const QStringList log = m_runner->log().lines();
        m_runner->start(FakeCloudflared::path(), token);
        // An ignored start leaves no trace, not even a "Starting:" line.
        QCOMPARE(m_runner->log().lines(), log);
        QCOMPARE(m_startedPIDs.size(), 1);

        m_runner->stop();
        const QStringList stoppingLog = m_runner->log().lines();
        m_runner->start(FakeCloudflared::path(), token);
        QCOMPARE(m_runner->log().lines(), stoppingLog);
        QCOMPARE(m_runner->state(), TunnelState::stopping());
        QCOMPARE(m_startedPIDs.size(), 1);
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());
    }

    // Everything a run leaves behind (connections, the error summary, bytes of
    // an unfinished line) must not leak into the next run; the log stays.
    void restartAfterFailureKeepsLogButNotRunState()
    {
        // Scripts are tied to tokens, so the same program acts differently in the two runs.
        const QString first = u"first-run-token"_s;
        const QString second = u"second-run-token"_s;
        // Leaves two connections, an error summary and an unfinished line behind. Its last byte,
        // C3, is the first half of a two-byte UTF-8 character.
        FakeCloudflared::useScriptForToken(first,
            printing({ registered(u"0"_s), registered(u"1"_s), serveError(u"0"_s) }) + u"write caf\\xC3\nexit 1\n"_s);
        // A9 would complete the C3 of the first run: if those bytes were kept, a valid line "café
        // tail" would show up in the log. On its own the line is invalid UTF-8 and is not logged.
        // The pause before the exit gives the runner time to read the output while the child
        // lives, when a wrong state change would still show.
        FakeCloudflared::useScriptForToken(
            second, u"print \\xA9 tail\n"_s + printing({ unregistered(u"7"_s) }) + u"sleep 100\nexit 0\n"_s);

        m_runner->start(FakeCloudflared::path(), first);
        // The text is the value of error= in the serveError line, which takes precedence over the
        // exit code.
        QTRY_COMPARE(m_runner->state(), TunnelState::failed(u"timeout: no recent network activity"_s));
        const QStringList firstLog = m_runner->log().lines();
        m_states.clear();

        m_runner->start(FakeCloudflared::path(), second);
        QTRY_COMPARE(m_runner->state(), TunnelState::failed(u"cloudflared exited (code 0)"_s));
        QCOMPARE(m_runner->log().lines().mid(0, firstLog.size()), firstLog);
        // The second run fails with its exit code, as the first run's error summary must be gone.
        QCOMPARE(m_runner->log().lines().mid(firstLog.size()),
            QStringList({ u"\u25B6\uFE0E Starting: "_s + FakeCloudflared::path() + arguments(), unregistered(u"7"_s),
                u"\u2716\uFE0E cloudflared exited (code 0)"_s }));
        // Not reconnecting: the first run's connections do not count for this one.
        QCOMPARE(m_states, QStringList({ u"Connecting\u2026"_s, u"Error: cloudflared exited (code 0)"_s }));
    }

    void aPendingStartShowsNoErrorOfTheChildBefore()
    {
        startWith(printing({ serveError(u"0"_s) }) + u"exit 1\n"_s);
        QTRY_COMPARE(m_runner->state().kind(), TunnelState::Kind::Failed);
        QVERIFY(m_runner->lastErrorSummary());

        m_states.clear();
        // Shows Connecting… while there is no child yet. The old summary has to go in the same
        // step, or it would be shown beside the new state.
        m_runner->beginPendingStart();
        QCOMPARE(m_states, QStringList({ u"Connecting\u2026"_s }));
        QVERIFY(!m_runner->lastErrorSummary());
        FakeCloudflared::useDefaultScript();
        m_runner->start(FakeCloudflared::path(), token);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
    }

    // What the output says reaches the runner's state and log, one
    // notification per real change (the reading itself has its own tables).
    void outputDrivesStateAndLog()
    {
        // left(20) is exactly the timestamp, so the unregistered line arrives in two pieces 50 ms
        // apart and has to be put together again. The first piece shares a write with the end of
        // registered 1, so one chunk holds a whole line and part of the next.
        startWith(printing({ registered(u"0"_s) }) + u"write "_s + registered(u"1"_s) + u"\\n"_s
            + unregistered(u"0"_s).left(20) + u"\nsleep 50\nprint "_s + unregistered(u"0"_s).mid(20) + u"\nwait\n"_s);
        // Four lines are the start line and the three printed ones; the split line must count
        // once.
        QTRY_COMPARE(m_runner->log().count(), 4);
        QCOMPARE(logAfterStart(), QStringList({ registered(u"0"_s), registered(u"1"_s), unregistered(u"0"_s) }));
        QCOMPARE(m_runner->state(), TunnelState::connected(1));
        QCOMPARE(m_states,
            QStringList({ u"Connecting\u2026"_s, u"Connected (1 connection)"_s, u"Connected (2 connections)"_s,
                u"Connected (1 connection)"_s }));

        m_states.clear();
        // Connection 0 is already unregistered, so losing connection 1 leaves none: the state
        // becomes Reconnecting… and not Connected with zero.
        m_runner->consume(joined({ terminated(u"1"_s) }));
        QCOMPARE(m_states, QStringList({ u"Reconnecting\u2026"_s }));
    }

    void linesAfterStopDeriveNoState()
    {
        // The child answers SIGTERM with an unregistered line and lives another 300 ms, so that
        // line is read while the runner is stopping.
        startWith(u"on-term-print "_s + unregistered(u"0"_s) + u"\non-term exit-after 300 0\n"_s
            + printing({ registered(u"0"_s) }) + u"wait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        m_runner->stop();
        // Fed in directly so that it is logged before the child's own answer, which needs the
        // event loop to arrive.
        m_runner->consume(joined({ registered(u"1"_s) }));
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());
        QCOMPARE(m_runner->log().lines().mid(m_runner->log().lines().size() - 4),
            QStringList(
                { u"\u25A0 Stop requested"_s, registered(u"1"_s), unregistered(u"0"_s), u"\u25A0 Tunnel stopped"_s }));
        // Neither a second connection nor Reconnecting… appears, although both lines reached the
        // log.
        QCOMPARE(m_states,
            QStringList({ u"Connecting\u2026"_s, u"Connected (1 connection)"_s, u"Stopping\u2026"_s, u"Stopped"_s }));
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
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
        // The message is the text behind ERR; timestamp and level are cut off.
        QTest::newRow("after an error line")
            << printing({ startLine, u"2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid."_s })
                + u"exit 1\n"_s
            << none << u"Provided Tunnel token is not valid."_s;
        // A line can count as an error without ERR in it. There is nothing to cut at then, so the
        // whole line, timestamp included, becomes the message.
        QTest::newRow("latest error line wins")
            << printing({ serveError(u"0"_s), u"2026-03-02T10:05:00Z INF token is not valid"_s }) + u"exit 1\n"_s
            << none << u"2026-03-02T10:05:00Z INF token is not valid"_s;
        // Once a connection is registered the earlier error no longer explains the exit, so the
        // message falls back to the exit code.
        QTest::newRow("registration clears the error") << printing({ serveError(u"0"_s), registered(u"0"_s) })
                + u"exit 1\n"_s << connected << u"cloudflared exited (code 1)"_s;
        // One line playing both parts: it counts as a connection, and its error= value still ends
        // up as the message, so the clearing by a registration must not wipe the error of the same
        // line.
        QTest::newRow("registration that is an error line")
            << printing({ u"2026-03-02T09:14:08Z ERR Registered tunnel connection connIndex=0 error=\"odd\""_s })
                + u"exit 1\n"_s
            << connected << u"odd"_s;
        // With ERR at the very start the line is kept whole, apart from the trailing space.
        QTest::newRow("line starting with ERR") << printing({ u"ERR Failed to dial the edge "_s }) + u"exit 1\n"_s
                                                << none << u"ERR Failed to dial the edge"_s;
        // ERR inside a longer word, or as the last word with no text after it, is not an error
        // line.
        QTest::newRow("ERR not standing alone")
            << printing({ u"2026-03-02T10:05:00Z INF XERR thing"_s, u"ERRORS 2"_s, u"x ERR"_s }) + u"exit 2\n"_s << none
            << u"cloudflared exited (code 2)"_s;
        // A last line without a newline is still searched for an error when the child ends.
        QTest::newRow("final partial error line") << printing({ startLine })
                + u"write 2026-03-02T10:05:00Z ERR Provided Tunnel token is not valid.\nexit 1\n"_s
                                                  << none << u"Provided Tunnel token is not valid."_s;
        // Logged, but the child has ended: no state comes from it.
        QTest::newRow("final partial registration")
            << u"write "_s + registered(u"0"_s) + u"\nexit 5\n"_s << none << u"cloudflared exited (code 5)"_s;
        // The line would qualify as an error, but it breaks off inside a UTF-8 character and is
        // dropped, which leaves the exit code.
        QTest::newRow("final partial line of invalid UTF-8")
            << u"write ERR broken \\xC3\nexit 4\n"_s << none << u"cloudflared exited (code 4)"_s;
    }

    void unexpectedExitIsFailure()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, statesBefore);
        QFETCH(QString, message);
        startWith(script);
        // Waits for any failure first, so a wrong message is reported at once instead of after the
        // full timeout.
        QTRY_COMPARE(m_runner->state().kind(), TunnelState::Kind::Failed);
        QCOMPARE(m_runner->state(), TunnelState::failed(message));
        // The complete list, so an extra or repeated notification fails too.
        QCOMPARE(m_states, QStringList(u"Connecting\u2026"_s) + statesBefore + QStringList(u"Error: "_s + message));
        QCOMPARE(m_runner->log().lines().last(), u"\u2716\uFE0E "_s + message);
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
        // One write holds all 300 lines and the unfinished "last words", and the exit follows at
        // once, so the end can be noticed while output is still unread.
        startWith(u"write "_s + lines.join(u"\\n"_s) + u"\\nlast words\nexit 0\n"_s);
        QTRY_COMPARE(m_runner->state().kind(), TunnelState::Kind::Failed);
        QCOMPARE(
            logAfterStart(), lines + QStringList({ u"last words"_s, u"\u2716\uFE0E cloudflared exited (code 0)"_s }));
    }

    void stopWithoutChild()
    {
        // With no child and nothing failed, a stop neither logs nor announces anything.
        m_runner->stop();
        QCOMPARE(m_runner->state(), TunnelState::stopped());
        QVERIFY(m_runner->log().lines().isEmpty());
        QVERIFY(m_states.isEmpty());

        m_runner->fail(u"cloudflared was not found"_s);
        QCOMPARE(m_runner->log().lines(), QStringList({ u"\u2716\uFE0E cloudflared was not found"_s }));
        // After a failure a stop does change the state: it takes the error away, but logs nothing,
        // as there was no child to stop.
        m_runner->stop();
        QCOMPARE(m_runner->state(), TunnelState::stopped());
        QCOMPARE(m_runner->log().lines().size(), 1);
        m_runner->stop();
        QCOMPARE(m_states, QStringList({ u"Error: cloudflared was not found"_s, u"Stopped"_s }));
    }

    void stopTwiceSignalsTwice()
    {
        const QString notice = u"2026-03-02T09:20:00Z INF Initiating graceful shutdown due to signal terminated ..."_s;
        // The child lives on for 1500 ms after the signal, which leaves time for a second one, and
        // prints the notice for each signal it takes.
        startWith(u"on-term-print "_s + notice + u"\non-term exit-after 1500 0\n"_s + printing({ registered(u"0"_s) })
            + u"wait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        // Signals of one kind do not queue, so the second stop waits until the
        // child has taken the first.
        m_runner->stop();
        QTRY_COMPARE(m_runner->log().lines().count(notice), 1);
        m_runner->stop();
        QTRY_COMPARE(m_runner->log().lines().count(notice), 2);
        QTRY_COMPARE(m_runner->state(), TunnelState::stopped());
        QCOMPARE(m_runner->log().lines().count(u"\u25A0 Stop requested"_s), 2);
        QCOMPARE(m_runner->log().lines().last(), u"\u25A0 Tunnel stopped"_s);
        // Both requests are logged, but the second does not change the state and so must not
        // announce it again.
        QCOMPARE(m_states.count(u"Stopping\u2026"_s), 1);
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
    }

    // The one test that waits for the kill check. The checks of a child that
    // ended in time must leave the next child of the same runner alone; the
    // check of a child that ignores SIGTERM kills it after six seconds.
    void unresponsiveChildIsKilledByItsOwnCheckOnly()
    {
        // Ends at once on SIGTERM, so its kill check is still pending when the second child
        // starts.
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
        // Started before stop(), so the measured time cannot come out shorter than the runner's
        // own delay.
        sinceStop.start();
        m_runner->stop();
        // The default timeout of the QTRY macros is five seconds, less than the kill delay.
        QTRY_COMPARE_WITH_TIMEOUT(m_runner->state(), TunnelState::stopped(), 10000);
        // Tells the two checks apart: the first child's falls due at least a second earlier, so if
        // it killed the second child, only about five of the six seconds would have passed.
        QVERIFY2(sinceStop.elapsed() >= TunnelRunner::killDelayMs, qPrintable(QString::number(sinceStop.elapsed())));
        QCOMPARE(m_runner->log().lines().mid(m_runner->log().lines().size() - 3),
            QStringList({ u"\u25A0 Stop requested"_s, u"\u25A0 cloudflared is not responding, killing it"_s,
                u"\u25A0 Tunnel stopped"_s }));
        // Counted over the whole log, so a kill notice for the quick child would show as well.
        QCOMPARE(m_runner->log().lines().count(u"\u25A0 cloudflared is not responding, killing it"_s), 1);
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
    }

    void forceKill_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::addColumn<TunnelState>("outcome");
        QTest::addColumn<QString>("lastLine");
        // A kill without a stop request counts as an unexpected end. The 9 is the number of
        // SIGKILL.
        QTest::newRow("unasked") << false << TunnelState::failed(u"cloudflared exited (code 9)"_s)
                                 << u"\u2716\uFE0E cloudflared exited (code 9)"_s;
        QTest::newRow("after a stop request") << true << TunnelState::stopped() << u"\u25A0 Tunnel stopped"_s;
    }

    void forceKill()
    {
        QFETCH(bool, stopFirst);
        QFETCH(TunnelState, outcome);
        QFETCH(QString, lastLine);

        // Without a child this must do nothing at all.
        m_runner->forceKill();
        QVERIFY(m_runner->log().lines().isEmpty());
        QCOMPARE(m_runner->state(), TunnelState::stopped());

        startWith(u"on-term ignore\n"_s + printing({ registered(u"0"_s) }) + u"wait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        if (stopFirst) {
            m_runner->stop();
        }
        // The kill itself must change neither log nor state; both move only when the child's end
        // is noticed, which adds the single line checked below.
        const QStringList log = m_runner->log().lines();
        const TunnelState before = m_runner->state();
        m_runner->forceKill();
        QCOMPARE(m_runner->log().lines(), log);
        QCOMPARE(m_runner->state(), before);
        QTRY_COMPARE(m_runner->state(), outcome);
        QCOMPARE(m_runner->log().lines().mid(log.size()), QStringList({ lastLine }));
        QCOMPARE(m_exitedPIDs, m_startedPIDs);
    }

    void destroyedRunnerLeavesChildAlone()
    {
        // Ignoring SIGTERM keeps the child alive through the stop() below, and the flood keeps it
        // writing after the runner is gone.
        startWith(u"on-term ignore\n"_s + printing({ registered(u"0"_s) }) + u"flood 2 "_s + startLine + u"\nwait\n"_s);
        QTRY_COMPARE(m_runner->state(), TunnelState::connected(1));
        const qint32 pid = m_startedPIDs.first();
        m_runner->stop();

        QElapsedTimer destruction;
        destruction.start();
        m_runner.reset();
        // The destructor must not wait for the child, which would not end by itself.
        QVERIFY2(destruction.elapsed() < 500, qPrintable(QString::number(destruction.elapsed())));
        QVERIFY(Posix::processExists(pid));
        // It keeps running (its output still drained) until something else ends it.
        QTest::qWait(300);
        QVERIFY(Posix::processExists(pid));
        QVERIFY(m_exitedPIDs.isEmpty());
        // No runner is left that could end the child, and cleanup() skips a null one, so the test
        // has to do it.
        QVERIFY(Posix::sendSignal(pid, SIGKILL));
        QTRY_VERIFY(!Posix::processExists(pid));
    }

    // The ring itself has its own tests; the runner tells of every line and of a Clear.
    void logChangesAreAnnounced()
    {
        startWith(u"wait\n"_s);
        // Created after the start, so the announcement of the start line is not counted.
        QSignalSpy changes(m_runner.get(), &TunnelRunner::logLinesChanged);
        QStringList lines;
        for (int i = 1; i <= LogRing::maxLines; ++i) {
            lines << u"2026-03-02T09:14:09Z INF line %1"_s.arg(i);
        }
        m_runner->consume(joined(lines));
        // With the start line, that is one line over the limit: the start line goes.
        QCOMPARE(m_runner->log().lines(), lines);
        // Once for the whole chunk, not once a line.
        QCOMPARE(changes.size(), 1);
        // A chunk that ends in the middle of a line brings no line and no news.
        m_runner->consume("half a li");
        QCOMPARE(changes.size(), 1);

        // Stands for a Clear: replacing the lines counts as one replacement and one announcement.
        m_runner->setLogLines({});
        QCOMPARE(m_runner->log().replacements(), 1);
        QCOMPARE(changes.size(), 2);
        // The start of the line was received before the clear but was not in the log yet, so it
        // must survive and be completed here.
        m_runner->consume("ne\nafter clear\n");
        QCOMPARE(changes.size(), 3);
        QCOMPARE(m_runner->log().lines(), QStringList({ u"half a line"_s, u"after clear"_s }));
        // The total is not reset by a clear or by dropped lines: the start line, maxLines lines,
        // and the two after the clear.
        QCOMPARE(m_runner->log().totalAppended(), qint64(LogRing::maxLines) + 3);
    }
};

PIPEWICK_TEST_MAIN_CORE(TestTunnelRunner)
#include "TestTunnelRunner.moc"
