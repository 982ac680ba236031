#include "supervision/TunnelRunner.h"

#include "platform/Posix.h"
#include "supervision/TokenKind.h"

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

} // namespace

TunnelRunner::TunnelRunner(const QUuid& tunnelID, QObject* parent)
    : QObject(parent)
    , m_tunnelID(tunnelID)
    , m_output([this](QByteArrayView utf8) {
        // The views hear of the chunk's lines once, when it has been read.
        m_log.append(utf8);
        takeKindLine(utf8);
        refreshRunningState();
        if (m_output.outdated() && m_output.outdated() != m_reportedOutdated) {
            m_reportedOutdated = m_output.outdated();
            Q_EMIT outdatedReported(*m_reportedOutdated);
        }
        announceLatestError();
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

void TunnelRunner::announceLatestError()
{
    // The state stays "Connecting…" while the reason it does not connect
    // changes: the views must hear of the new reason all the same.
    if (m_output.lastError() == m_announcedError)
        return;
    m_announcedError = m_output.lastError();
    Q_EMIT latestErrorChanged();
}

void TunnelRunner::beginPendingStart()
{
    if (m_state.isRunning()) {
        return;
    }
    m_startPending = true;
    // The previous child's error must not show beside the new start, and
    // start() later finds the state already starting and announces nothing.
    m_output.reset();
    setState(TunnelState::starting());
    announceLatestError();
}

void TunnelRunner::start(const QString& cloudflaredPath, const QString& token)
{
    start(
        cloudflaredPath, std::make_unique<TokenKind>(TunnelConfig { m_tunnelID, QString(), QString(), false }), token);
}

void TunnelRunner::start(
    const QString& cloudflaredPath, std::unique_ptr<TunnelKind> kind, const std::optional<QString>& secret)
{
    if (m_state.isRunning() && !std::exchange(m_startPending, false)) {
        return;
    }
    m_output.reset();
    m_stopRequested = false;
    m_endReason.reset();
    m_killSent = false;
    m_kind = std::move(kind);
    setFacts({});

    const TunnelKind::Launch launch = m_kind->launch(secret);
    if (launch.refusal) {
        fail(*launch.refusal);
        return;
    }
    if (launch.cannotStart) {
        appendLog(failurePrefix + tr("Could not start cloudflared: %1").arg(*launch.cannotStart));
        m_failedBeforeLaunch = true;
        setState(TunnelState::failed(tr("cloudflared could not be started")));
        return;
    }
    const QStringList& arguments = launch.arguments;
    auto* process = new QProcess(this);
    // A path is a file, never a name to look up on the search path.
    process->setProgram(cloudflaredPath.isEmpty() ? QString() : QDir::current().absoluteFilePath(cloudflaredPath));
    process->setArguments(arguments);
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    // Secrets of the user's own environment are no tunnel's: each kind sets its own.
    for (const QString& name : { u"TUNNEL_TOKEN"_s, u"TUNNEL_SERVICE_TOKEN_ID"_s, u"TUNNEL_SERVICE_TOKEN_SECRET"_s })
        childEnvironment.remove(name);
    for (const auto& [name, value] : launch.environment)
        childEnvironment.insert(name, value);
    childEnvironment.insert(u"NO_AUTOUPDATE"_s, u"true"_s);
    childEnvironment.insert(u"TUNNEL_GRACE_PERIOD"_s, u"2s"_s);
    childEnvironment.insert(u"NO_COLOR"_s, u"1"_s);
    process->setProcessEnvironment(childEnvironment);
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

    announceLatestError();
    appendLog(startingPrefix + tr("Starting: %1").arg((QStringList { cloudflaredPath } + arguments).join(u' ')));
    setState(TunnelState::starting());

    process->start();
    // The one blocking wait: it returns as soon as the child has exec'd (or
    // could not), and the caller wants the PID or the failure at once.
    if (!process->waitForStarted()) {
        const QString error = process->errorString();
        process->disconnect(this);
        delete process; // never ran, so nothing to kill or wait for
        appendLog(failurePrefix + tr("Could not start cloudflared: %1").arg(error));
        m_failedBeforeLaunch = true;
        setState(TunnelState::failed(tr("cloudflared could not be started")));
        return;
    }
    m_process = process;
    m_failedBeforeLaunch = false;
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
    Posix::sendSignal(m_pid, SIGTERM);
    killIfStillThere(m_pid);
}

void TunnelRunner::endUnresponsiveChild(const QString& reason)
{
    if (!childIsRunning() || m_stopRequested || m_endReason)
        return;
    m_endReason = reason;
    Posix::sendSignal(m_pid, SIGTERM);
    killIfStillThere(m_pid);
}

void TunnelRunner::killIfStillThere(qint32 pid)
{
    // Each end checks on the child it signalled; a later child of this runner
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
    m_failedBeforeLaunch = true;
    enterFailure(message);
}

void TunnelRunner::enterFailure(const QString& message)
{
    m_startPending = false;
    appendLog(failurePrefix + message);
    setState(TunnelState::failed(message));
}

void TunnelRunner::appendNote(const QString& line)
{
    appendLog(line);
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
    const qint64 appended = m_log.totalAppended();
    m_output.consume(chunk);
    if (m_log.totalAppended() != appended) {
        Q_EMIT logLinesChanged();
    }
}

void TunnelRunner::finishOutput()
{
    const qint64 appended = m_log.totalAppended();
    m_output.finish();
    if (m_log.totalAppended() != appended) {
        Q_EMIT logLinesChanged();
    }
}

void TunnelRunner::refreshRunningState()
{
    // A listener (a forward) has no connections of its own to count: it is
    // up while it listens.
    const bool listening = m_facts.listening;
    const TunnelState::Kind kind = listening ? TunnelState::Kind::Connected : m_output.runningKind();
    const qint64 connections = listening ? 1 : m_output.connectionCount();
    // Nearly every line leaves the state as it is: it is built anew (and
    // compared whole) only when its kind or count is not the output's.
    if (m_state.kind() == kind && m_state.connections() == connections) {
        return;
    }
    if (m_stopRequested || !childIsRunning()) {
        return;
    }
    setState(listening ? TunnelState::connected(1) : m_output.runningState());
}

void TunnelRunner::handleFinished(int exitCode, bool endedBySignal)
{
    // Output still buffered in the process object belongs before the end.
    if (m_process) {
        consume(m_process->readAllStandardOutput());
    }
    finishOutput();
    const qint32 pid = m_pid;
    releaseProcess();
    // What the child served is gone with it.
    TunnelKind::Facts ended = m_facts;
    ended.address.reset();
    ended.listening = false;
    ended.loginUrl.reset();
    setFacts(std::move(ended));
    Q_EMIT processExited(pid);
    if (m_stopRequested) {
        // cloudflared's `tunnel` exits by itself on SIGTERM; killed by it, it
        // was cut short in its shutdown (a second signal, say).
        const bool cutShort = endedBySignal && exitCode == SIGTERM && !(m_kind && m_kind->stopsBySignal());
        appendLog(stopPrefix + (cutShort ? tr("Tunnel stopped (its shutdown cut short)") : tr("Tunnel stopped")));
        setState(TunnelState::stopped());
        return;
    }
    // For a child ended by a signal, QProcess reports the signal number as
    // the exit code, which is the status the message uses.
    QString message = std::exchange(m_endReason, std::nullopt)
                          .value_or(m_facts.failure.value_or(
                              m_output.lastError().value_or(tr("cloudflared exited (code %1)").arg(exitCode))));
    if (m_output.refusedOptions())
        message = tr("cloudflared refused its options: %1").arg(*m_output.refusedOptions());
    Q_EMIT endedUnexpectedly(exitCode, endedBySignal);
    enterFailure(message);
}

void TunnelRunner::takeKindLine(QByteArrayView utf8)
{
    if (!m_kind)
        return;
    // Most lines change nothing: nothing is copied before the kind says so.
    const bool quicWasFailing = m_facts.quicDialsFailing;
    const std::optional<QUrl> loginPageBefore = m_facts.loginUrl;
    if (!m_kind->takeLine(utf8, m_facts))
        return;
    if (m_facts.quicDialsFailing && !quicWasFailing && (!m_networkIsUp || m_networkIsUp()))
        appendLog(failurePrefix + quicBlockedHint());
    Q_EMIT kindFactsChanged();
    if (m_facts.address != m_announcedAddress) {
        m_announcedAddress = m_facts.address;
        Q_EMIT addressChanged();
    }
    if (m_facts.loginUrl && m_facts.loginUrl != loginPageBefore)
        Q_EMIT loginPageOffered(*m_facts.loginUrl);
}

void TunnelRunner::setFacts(TunnelKind::Facts facts)
{
    if (facts == m_facts)
        return;
    m_facts = std::move(facts);
    Q_EMIT kindFactsChanged();
    if (m_facts.address != m_announcedAddress) {
        m_announcedAddress = m_facts.address;
        Q_EMIT addressChanged();
    }
}

std::optional<QString> TunnelRunner::hint() const
{
    if (!m_facts.quicDialsFailing || !childIsRunning() || (m_networkIsUp && !m_networkIsUp()))
        return std::nullopt;
    return quicBlockedHint();
}

QString TunnelRunner::quicBlockedHint()
{
    return tr("UDP may be blocked here: try HTTP/2 in its settings");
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
