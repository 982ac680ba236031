// Runs the real pipewick binary on the session's X display with its tray.

#include "FakeCloudflared.h"
#include "ProcessState.h"
#include "TestMain.h"
#include "WaitForSave.h"
#include "Written.h"
#include "supervision/Preferences.h"
#include "supervision/TunnelManager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <csignal>
#include <memory>

// Drives the built pipewick binary as a separate process and judges it from outside: by exit
// codes, standard error, X windows read with xdotool, xwininfo and xprop, the settings file, and
// the record files of the fake cloudflared. Short-lived launches go through runPipewick(), while
// the instance under test is a QProcess that a scope guard ends if a check fails. Qt Test runs the
// slots in declaration order, and that order matters: the second test expects that no Pipewick is
// left from the first, which therefore quits its own.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void secondLaunchHandsOverAndQuitStopsEverything();
    void actionWithoutARunningInstanceFailsInWords();
    void logsFromAColdStartStartsPipewickWithItsLogsWindow();
};

namespace {

// Starts from the test's own environment, so that the child shares its display and
// XDG_CONFIG_HOME. The platform is forced to xcb because the window checks need real X windows. An
// activation id inherited from the session is removed, so that a launch carries one only when
// runPipewick() is given it.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
    environment.remove(QStringLiteral("XDG_ACTIVATION_TOKEN"));
    return environment;
}

struct Run
{
    // Stays -1 when the process timed out or crashed, so that neither a check for 0 nor one for a
    // positive failure code accepts it.
    int exitCode = -1;
    QString standardError;
};

// Suits launches that hand over and exit. One that stays up as the running instance would be
// killed after 15 seconds and reported as a default Run.
Run runPipewick(const QStringList& arguments, const QString& startupID = QString())
{
    QProcess process;
    QProcessEnvironment environment = childEnvironment();
    if (!startupID.isEmpty())
        environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), startupID);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(PIPEWICK_BINARY), arguments);
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // QProcess::exitCode() means something only after a normal exit, so a crash is mapped to -1
    // here.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardError()) };
}

// Takes the program as the first element, so the list must not be empty. A tool that is missing or
// finds nothing gives an empty string, which callers read as "no match".
QString tool(const QStringList& arguments)
{
    QProcess process;
    process.start(arguments.first(), arguments.mid(1));
    process.waitForFinished(5000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Returns window ids in decimal, as xdotool prints them. Without a name it includes hidden
// windows, which trayIconDocked() relies on. The name is a regular expression, hence the ^ and $
// in the callers.
QStringList windowsOf(qint64 pid, const QString& name = QString())
{
    QStringList arguments { QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--pid"),
        QString::number(pid) };
    // Without --all, xdotool accepts a window that meets any one of the conditions, so another
    // program's window with the same title would count.
    if (!name.isEmpty())
        arguments << QStringLiteral("--all") << QStringLiteral("--onlyvisible") << QStringLiteral("--name") << name;
    return tool(arguments).split(u'\n', Qt::SkipEmptyParts);
}

// Waits until `pid` shows exactly one window of that name and returns it, or
// "" on time-out. xdotool gives up with nothing when a window goes away while
// it walks the tree (Qt makes and drops helper windows as a window opens), so
// a later empty answer does not undo one that was seen.
QString waitForWindow(qint64 pid, const QString& name, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    do {
        const QStringList found = windowsOf(pid, name);
        if (found.size() == 1)
            return found.first();
        // Keeps the test's event loop running between two polls; the loop asks at least once, even
        // with a time-out of 0.
        QTest::qWait(50);
    } while (!deadline.hasExpired());
    return QString();
}

// True when one of the windows of `pid` sits inside trayer's panel.
bool trayIconDocked(qint64 pid)
{
    const QStringList panels = tool(
        { QStringLiteral("xdotool"), QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer") })
                                   .split(u'\n', Qt::SkipEmptyParts);
    const QStringList ours = windowsOf(pid);
    for (const QString& panel : panels) {
        const QString tree
            = tool({ QStringLiteral("xwininfo"), QStringLiteral("-id"), panel, QStringLiteral("-tree") });
        // The multiline option lets ^ match at the start of each line of the tree, where xwininfo
        // puts the id of a child window.
        static const QRegularExpression idPattern(
            QStringLiteral("^\\s+(0x[0-9a-f]+)"), QRegularExpression::MultilineOption);
        for (auto match = idPattern.globalMatch(tree); match.hasNext();) {
            // xwininfo prints ids in hexadecimal and xdotool in decimal, so they are compared as
            // decimal text: 0x1a00003 becomes 27262979.
            if (ours.contains(QString::number(match.next().captured(1).toULongLong(nullptr, 16))))
                return true;
        }
    }
    return false;
}

using ProcessState::isAlive;

// A file that cannot be opened gives an empty array, so a polling check simply tries again.
QByteArray settingsFile()
{
    QFile file(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("Pipewick/Pipewick.conf")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestEndToEnd::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs the X display and tray of tests/support/run-session --display");
    // A skip in initTestCase() skips the whole test class, so a missing tool does not show up as a
    // failed window check.
    for (const char* name : { "xdotool", "xwininfo", "xprop" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(name))));
    }
}

void TestEndToEnd::secondLaunchHandsOverAndQuitStopsEverything()
{
    // One tunnel that starts with Pipewick, and no task-bar entry: with a tray
    // there, no window opens at launch.
    {
        // Lives only in this block, so the test's own manager is gone before the binary is
        // launched.
        TunnelManager store;
        expectWritten(store.preferences().setCloudflaredPath(FakeCloudflared::path()));
        expectWritten(store.preferences().setShowInTaskBar(false));
        TunnelConfig tunnel;
        tunnel.id = QUuid::createUuid();
        tunnel.name = QStringLiteral("web");
        tunnel.startOnLaunch = true;
        // Registered before the launch, because the tunnel starts with Pipewick and no later step
        // of this test starts it.
        FakeCloudflared::useScriptForToken(QStringLiteral("end-to-end-token"),
            QStringLiteral("print 2026-03-02T09:14:07Z INF Starting tunnel\nwait\n"));
        expectWritten(WaitForSave::add(store, tunnel, QStringLiteral("end-to-end-token")));
    }

    QProcess first;
    first.setProcessEnvironment(childEnvironment());
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QStringLiteral(PIPEWICK_BINARY), QStringList());
    QVERIFY(first.waitForStarted());
    // Captured by reference, so the guard below sees the PID once it is known.
    qint64 child = 0;
    // A failed check leaves neither Pipewick nor its cloudflared behind.
    const auto cleanUp = qScopeGuard([&] {
        if (first.state() != QProcess::NotRunning) {
            first.kill();
            first.waitForFinished();
        }
        // The check for a positive PID matters: kill() with 0 would signal the test's own process
        // group.
        if (child > 0 && isAlive(child))
            ::kill(pid_t(child), SIGKILL);
    });
    const qint64 pid = first.processId();

    bool docked = false; // once seen, see waitForWindow
    // QTRY macros evaluate their condition again after the wait, so the flag also keeps a second,
    // possibly empty, tree walk from undoing the success.
    QTRY_VERIFY_WITH_TIMEOUT(docked || (docked = trayIconDocked(pid)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        QDir(FakeCloudflared::recordDir()).entryList({ QStringLiteral("*.record") }).size(), 1, 10000);
    // A record is named after the PID of its process: "4711.record" gives 4711.
    child = QDir(FakeCloudflared::recordDir())
                .entryList({ QStringLiteral("*.record") })
                .first()
                .section(u'.', 0, 0)
                .toLongLong();
    QVERIFY(isAlive(child));
    // The ledger may be written after the child has started. Waiting for it here also puts it into
    // the settingsBefore snapshot, which would otherwise differ later for a harmless reason.
    QTRY_VERIFY(settingsFile().contains("childPIDs"));
    QVERIFY2(windowsOf(pid, QStringLiteral("^Pipewick Settings$")).isEmpty(), "no window at launch");

    // A second launch hands over "reopen" and leaves the running one's
    // children and ledger alone.
    const QByteArray settingsBefore = settingsFile();
    // As a launcher starts it, with a startup-notification id for the window
    // manager to match the raised window with.
    const QString startupID = QStringLiteral("launcher-42-host-pipewick-0_TIME12345");
    QCOMPARE(runPipewick({}, startupID).exitCode, 0);
    const QString settingsWindow = waitForWindow(pid, QStringLiteral("^Pipewick Settings$"));
    QVERIFY2(!settingsWindow.isEmpty(), "the Settings window after a second launch");
    QVERIFY(tool({ QStringLiteral("xprop"), QStringLiteral("-id"), settingsWindow, QStringLiteral("_NET_STARTUP_ID") })
                .contains(startupID));
    // Compared byte for byte, so a second launch that cleared or rewrote childPIDs would be
    // noticed.
    QCOMPARE(settingsFile(), settingsBefore);
    QVERIFY(isAlive(child));
    QCOMPARE(first.state(), QProcess::Running);

    // Without a task-bar entry the window keeps out of the task bar and pager.
    const QString state
        = tool({ QStringLiteral("xprop"), QStringLiteral("-id"), settingsWindow, QStringLiteral("_NET_WM_STATE") });
    QVERIFY2(state.contains(QLatin1String("_NET_WM_STATE_SKIP_TASKBAR"))
            && state.contains(QLatin1String("_NET_WM_STATE_SKIP_PAGER")),
        qPrintable(state));

    QCOMPARE(runPipewick({ QStringLiteral("--logs") }).exitCode, 0);
    QVERIFY2(!waitForWindow(pid, QStringLiteral("^Tunnel Logs$")).isEmpty(), "the logs window after --logs");
    QCOMPARE(runPipewick({ QStringLiteral("--stop-all") }).exitCode, 0);
    // The command's own exit does not prove that the child has ended, so that is polled
    // separately; Pipewick itself must survive --stop-all.
    QTRY_VERIFY_WITH_TIMEOUT(!isAlive(child), 10000);
    QCOMPARE(first.state(), QProcess::Running);

    QCOMPARE(runPipewick({ QStringLiteral("--quit") }).exitCode, 0);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

void TestEndToEnd::actionWithoutARunningInstanceFailsInWords()
{
    // Needs the previous test to have ended its Pipewick; otherwise this would be handed over to
    // it.
    const Run run = runPipewick({ QStringLiteral("--stop-all") });
    QVERIFY(run.exitCode > 0);
    QVERIFY2(run.standardError.contains(QLatin1String("Pipewick is not running")), qPrintable(run.standardError));
}

void TestEndToEnd::logsFromAColdStartStartsPipewickWithItsLogsWindow()
{
    // The desktop entry's "Log…" with no Pipewick running.
    QProcess pipewick;
    pipewick.setProcessEnvironment(childEnvironment());
    pipewick.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    pipewick.start(QStringLiteral(PIPEWICK_BINARY), { QStringLiteral("--logs") });
    QVERIFY(pipewick.waitForStarted());
    const auto cleanUp = qScopeGuard([&] {
        if (pipewick.state() != QProcess::NotRunning) {
            pipewick.kill();
            pipewick.waitForFinished();
        }
    });
    // Searches by the PID of the process started here, so a window opened by some other instance
    // would not pass.
    QVERIFY2(!waitForWindow(pipewick.processId(), QStringLiteral("^Tunnel Logs$")).isEmpty(),
        "the logs window of a Pipewick started by --logs");
    QCOMPARE(pipewick.state(), QProcess::Running); // it is the running Pipewick now
    // The quit request comes from a second process, which also shows that the cold-started one
    // accepts commands like a normal launch.
    QCOMPARE(runPipewick({ QStringLiteral("--quit") }).exitCode, 0);
    QVERIFY(pipewick.waitForFinished(10000));
    QCOMPARE(pipewick.exitCode(), 0);
}

PIPEWICK_TEST_MAIN_CORE(TestEndToEnd)
#include "TestEndToEnd.moc"
