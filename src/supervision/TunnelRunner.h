#pragma once

#include "model/TunnelState.h"
#include "supervision/CloudflaredOutput.h"
#include "supervision/LogRing.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <optional>

class QProcess;

// Supervises the cloudflared child of one tunnel: launches it with the token in
// its environment, feeds its output to a CloudflaredOutput and the lines to the
// log, follows the tunnel's state from what the output says, and stops it
// politely (SIGTERM, then SIGKILL after six seconds if the same child is still
// there).
class TunnelRunner : public QObject
{
    Q_OBJECT

public:
    static constexpr int killDelayMs = 6000;

    explicit TunnelRunner(const QUuid& tunnelID, QObject* parent = nullptr);
    ~TunnelRunner() override;

    QUuid tunnelID() const { return m_tunnelID; }
    const TunnelState& state() const { return m_state; }

    const LogRing& log() const { return m_log; }
    void setLogLines(const QStringList& lines); // the log window's Clear

    void start(const QString& cloudflaredPath, const QString& token);
    // A start whose token is still being read: "starting" without a child.
    // stop() ends the wait; start() or fail() completes it.
    void beginPendingStart();
    bool isStartPending() const { return m_startPending; }
    void stop();
    void fail(const QString& message);
    // A failed runner that will be started again by its owner: the failure
    // says when, and the log gets a line with the decision. Called from a
    // receiver of endedUnexpectedly() it becomes part of that failure.
    void holdForRestart(const TunnelState::PendingRestart& restart);
    // The restart will not come after all (switched off, or quitting).
    void dropPendingRestart();
    // A line of our own in the log ("↻ Network is back: restarting now").
    void appendNote(const QString& line);
    void forceKill();
    // For the end of the program, when no later turn of the event loop will
    // report it: if the held child has been sent SIGKILL, waits for its end
    // (prompt, as SIGKILL cannot be caught) and lets go of it. Returns its PID
    // once it has ended, else 0. Changes no state and emits nothing.
    qint32 takeKilledChild();
    // A child is held and has not ended yet.
    bool hasChild() const { return childIsRunning(); }

    // The child's output path: bytes as they come off the pipe, in order.
    void consume(const QByteArray& chunk);

    // The summary of the latest error line since the last registration, while
    // a child runs: why a tunnel that keeps "Connecting…" does not connect.
    const std::optional<QString>& lastErrorSummary() const { return m_output.lastError(); }

Q_SIGNALS:
    void stateChanged();
    void logLinesChanged();
    // A child was launched, and the child launched earlier has ended (whatever
    // the reason); the PID is the one processStarted gave.
    void processStarted(qint32 pid);
    void processExited(qint32 pid);
    // The child ended with nobody asking it to: sent just before the runner
    // fails with the reason, for a receiver that decides on a restart.
    void endedUnexpectedly(int status, bool endedBySignal);

private:
    void appendLog(const QString& line);
    void appendLogLine(QByteArrayView utf8);
    void setState(const TunnelState& state);
    void refreshRunningState();
    bool childIsRunning() const;
    void handleFinished(int exitCode, bool endedBySignal);
    static QString restartNote(const TunnelState::PendingRestart& restart);
    void releaseProcess();
    void detachProcess(QProcess* process);

    const QUuid m_tunnelID;
    TunnelState m_state;
    LogRing m_log;
    CloudflaredOutput m_output;

    QProcess* m_process = nullptr; // owned while held; detached when the runner goes away
    qint32 m_pid = 0;
    bool m_stopRequested = false;
    bool m_startPending = false;
    bool m_killSent = false; // to the child held now
    bool m_endingUnexpectedly = false; // inside endedUnexpectedly()
    std::optional<TunnelState::PendingRestart> m_restartForFailure;
};
