#include "supervision/TunnelRunner.h"

#include "platform/Posix.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Pipewick's own lines in the log start with a glyph; their words are translated.
const QString startingPrefix = u"\u25B6\uFE0E "_s;
const QString failurePrefix = u"\u2716\uFE0E "_s;
const QString stopPrefix = u"\u25A0 "_s;
const QString restartPrefix = u"\u21BB "_s;

} // namespace

TunnelRunner::TunnelRunner(const QUuid& tunnelID, QObject* parent)
    : QObject(parent)
    , m_tunnelID(tunnelID)
    , m_output([this](QByteArrayView utf8) {
        appendLogLine(utf8);
        refreshRunningState();
    })
{ }

TunnelRunner::~TunnelRunner()
{
    // QProcess's destructor would SIGKILL the child and wait for it; the child
    // of a removed tunnel has been asked to stop and must be left to do so.
    if (m_process) {
        detachProcess(m_process);
        m_process = nullptr;
    }
}

void TunnelRunner::setLogLines(const QStringList& lines)
{
    m_log.replace(lines);
    Q_EMIT logLinesChanged();
}

void TunnelRunner::appendLog(const QString& line)
{
    appendLogLine(line.toUtf8());
}

void TunnelRunner::appendLogLine(QByteArrayView utf8)
{
    m_log.append(utf8);
    Q_EMIT logLinesChanged();
}

void TunnelRunner::setState(const TunnelState& state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    Q_EMIT stateChanged();
}

void TunnelRunner::beginPendingStart()
{
    if (m_state.isRunning()) {
        return;
    }
    m_startPending = true;
    setState(TunnelState::starting());
}

void TunnelRunner::start(const QString& cloudflaredPath, const QString& token)
{
    if (m_state.isRunning() && !std::exchange(m_startPending, false)) {
        return;
    }
    m_output.reset();
    m_stopRequested = false;
    m_killSent = false;

    auto* process = new QProcess(this);
    // A path is a file, never a name to look up on the search path.
    process->setProgram(cloudflaredPath.isEmpty() ? QString() : QDir::current().absoluteFilePath(cloudflaredPath));
    process->setArguments({ u"tunnel"_s, u"run"_s });
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TUNNEL_TOKEN"_s, token);
    environment.insert(u"NO_AUTOUPDATE"_s, u"true"_s);
    environment.insert(u"TUNNEL_GRACE_PERIOD"_s, u"2s"_s);
    environment.insert(u"NO_COLOR"_s, u"1"_s);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    // A tunnel must not outlive Pipewick, however Pipewick ends. The tie is
    // to the forking thread: children are started on the main thread only.
    process->setChildProcessModifier([parent = Posix::currentProcessId()] { Posix::endWithParent(parent); });
    connect(process, &QProcess::readyReadStandardOutput, this,
        [this, process] { consume(process->readAllStandardOutput()); });
    connect(process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus exitStatus) {
        handleFinished(exitCode, exitStatus == QProcess::CrashExit);
    });

    appendLog(startingPrefix + tr("Starting: %1").arg(cloudflaredPath + u" tunnel run"_s));
    setState(TunnelState::starting());

    process->start();
    // The one blocking wait: it returns as soon as the child has exec'd (or
    // could not), and the caller wants the PID or the failure at once.
    if (!process->waitForStarted()) {
        const QString error = process->errorString();
        process->disconnect(this);
        delete process; // never ran, so nothing to kill or wait for
        appendLog(failurePrefix + tr("Could not start cloudflared: %1").arg(error));
        setState(TunnelState::failed(tr("cloudflared could not be started")));
        return;
    }
    m_process = process;
    m_pid = static_cast<qint32>(process->processId());
    Q_EMIT processStarted(m_pid);
}

void TunnelRunner::stop()
{
    if (std::exchange(m_startPending, false)) {
        setState(TunnelState::stopped());
        return;
    }
    if (!childIsRunning()) {
        if (m_state.kind() == TunnelState::Kind::Failed) {
            setState(TunnelState::stopped());
        }
        return;
    }
    m_stopRequested = true;
    setState(TunnelState::stopping());
    appendLog(stopPrefix + tr("Stop requested"));
    const qint32 pid = m_pid;
    Posix::sendSignal(pid, SIGTERM);
    // Each stop checks on the child it signalled; a later child of this runner
    // has another PID and is left alone.
    QTimer::singleShot(killDelayMs, Qt::PreciseTimer, this, [this, pid] {
        if (childIsRunning() && m_pid == pid) {
            appendLog(stopPrefix + tr("cloudflared is not responding, killing it"));
            m_killSent = true;
            Posix::sendSignal(pid, SIGKILL);
        }
    });
}

void TunnelRunner::fail(const QString& message)
{
    m_startPending = false;
    const std::optional<TunnelState::PendingRestart> restart = std::exchange(m_restartForFailure, std::nullopt);
    appendLog(failurePrefix + message);
    if (restart)
        appendLog(restartNote(*restart));
    setState(TunnelState::failed(message, restart));
}

void TunnelRunner::holdForRestart(const TunnelState::PendingRestart& restart)
{
    if (m_endingUnexpectedly) {
        m_restartForFailure = restart;
        return;
    }
    if (m_state.kind() != TunnelState::Kind::Failed)
        return;
    appendLog(restartNote(restart));
    setState(TunnelState::failed(m_state.message(), restart));
}

void TunnelRunner::dropPendingRestart()
{
    m_restartForFailure.reset();
    if (m_state.isWaitingToRestart())
        setState(TunnelState::failed(m_state.message()));
}

void TunnelRunner::appendNote(const QString& line)
{
    appendLog(line);
}

QString TunnelRunner::restartNote(const TunnelState::PendingRestart& restart)
{
    const qint64 seconds = std::max<qint64>(1, (restart.due.remainingTime() + 999) / 1000);
    if (restart.waitsForNetwork)
        return restartPrefix + tr("No network: restarting when it is back (next try in %1 s)").arg(seconds);
    return restartPrefix + tr("Restarting in %1 s").arg(seconds);
}

void TunnelRunner::forceKill()
{
    if (childIsRunning()) {
        m_killSent = true;
        Posix::sendSignal(m_pid, SIGKILL);
    }
}

qint32 TunnelRunner::takeKilledChild()
{
    if (!m_process || !m_killSent) {
        return 0;
    }
    m_process->disconnect(this);
    // A child stuck in the kernel keeps its ledger entry for the next launch.
    if (m_process->state() != QProcess::NotRunning && !m_process->waitForFinished(1000)) {
        return 0;
    }
    delete std::exchange(m_process, nullptr);
    return m_pid;
}

bool TunnelRunner::childIsRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

void TunnelRunner::consume(const QByteArray& chunk)
{
    m_output.consume(chunk);
}

void TunnelRunner::refreshRunningState()
{
    if (m_stopRequested || !childIsRunning()) {
        return;
    }
    setState(m_output.runningState());
}

void TunnelRunner::handleFinished(int exitCode, bool endedBySignal)
{
    // Output still buffered in the process object belongs before the end.
    if (m_process) {
        consume(m_process->readAllStandardOutput());
    }
    m_output.finish();
    const qint32 pid = m_pid;
    releaseProcess();
    Q_EMIT processExited(pid);
    if (m_stopRequested) {
        appendLog(stopPrefix + tr("Tunnel stopped"));
        setState(TunnelState::stopped());
        return;
    }
    // For a child ended by a signal, QProcess reports the signal number as
    // the exit code, which is the status the message uses.
    const QString message = m_output.lastError().value_or(tr("cloudflared exited (code %1)").arg(exitCode));
    m_endingUnexpectedly = true;
    Q_EMIT endedUnexpectedly(exitCode, endedBySignal);
    m_endingUnexpectedly = false;
    fail(message);
}

void TunnelRunner::releaseProcess()
{
    if (!m_process) {
        return;
    }
    m_process->disconnect(this);
    // We are inside one of its signals, so it goes on a later turn.
    m_process->deleteLater();
    m_process = nullptr;
}

void TunnelRunner::detachProcess(QProcess* process)
{
    process->disconnect(this);
    process->setParent(nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Keep draining the pipe, so that a chatty child does not block on a
    // full pipe, and let go of the object once the child has ended.
    connect(process, &QProcess::readyReadStandardOutput, process, [process] { process->readAllStandardOutput(); });
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
}
