#pragma once

#include "model/TunnelState.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>
#include <vector>

class QProcess;

// Supervises the cloudflared child of one tunnel: launches it with the token in
// its environment, keeps a bounded log of its output and of our own lines,
// derives the tunnel's state from that output, and stops it politely (SIGTERM,
// then SIGKILL after six seconds if the same child is still there).
class TunnelRunner : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxLogLines = 2000;
    // An unfinished line is handled as a line once it holds this many bytes, so
    // that memory stays bounded whatever a child prints.
    static constexpr qsizetype maxLineBytes = 16 * 1024;
    static constexpr int killDelayMs = 6000;

    explicit TunnelRunner(const QUuid& tunnelID, QObject* parent = nullptr);
    ~TunnelRunner() override;

    QUuid tunnelID() const { return m_tunnelID; }
    const TunnelState& state() const { return m_state; }

    // The log is kept as UTF-8 (most of it is ASCII: half the memory of
    // QString's UTF-16); lines are decoded when asked for.
    QStringList logLines() const;
    qsizetype logLineCount() const { return qsizetype(m_log.size()); }
    QString logLine(qsizetype index) const; // 0 is the oldest
    void setLogLines(const QStringList& lines); // the log window's Clear
    // How many lines were ever appended, and how many times the log was
    // replaced wholesale: a view follows the log from these without diffing.
    qint64 totalLinesAppended() const { return m_totalLinesAppended; }
    int logReplacements() const { return m_logReplacements; }

    std::function<void()> onStateChange;
    std::function<void(qint32 pid)> onProcessStarted;
    std::function<void(qint32 pid)> onProcessExited;

    void start(const QString& cloudflaredPath, const QString& token);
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
    // once it has ended, else 0. Changes no state and calls no callback.
    qint32 takeKilledChild();

    // The child's output path: bytes as they come off the pipe, in order.
    void consume(const QByteArray& chunk);

    static QString errorSummary(const QString& line);
    // The summary of the latest error line since the last registration, while
    // a child runs: why a tunnel that keeps "Connecting…" does not connect.
    const std::optional<QString>& lastErrorSummary() const { return m_lastErrorLine; }

Q_SIGNALS:
    void stateChanged();
    void logLinesChanged();
    // The child ended with nobody asking it to: sent just before the runner
    // fails with the reason, for a receiver that decides on a restart.
    void endedUnexpectedly(int status, bool endedBySignal);

private:
    void appendLog(const QString& line);
    void appendLogBytes(QByteArrayView utf8);
    void setState(const TunnelState& state);
    void handleLine(const QString& line);
    // Which markers a line carries, found while its bytes are first looked at.
    struct LineMarks
    {
        bool registered = false; // a connection came up
        bool lost = false; // a connection went away
        bool error = false; // an error line
    };
    // `utf8` is a whole line, valid UTF-8.
    void handleLine(QByteArrayView utf8, const LineMarks& marks);
    void refreshRunningState();
    void handleTermination(int status, qint32 pid, bool endedBySignal = false);
    bool childIsRunning() const;
    void releaseProcess();
    void handleFinished(int exitCode, int exitStatus);
    static QString restartNote(const TunnelState::PendingRestart& restart);
    // Handles the complete lines (and overlong pieces) at the front of
    // `bytes`; returns where the unfinished rest begins.
    qsizetype handleLines(QByteArrayView bytes);
    void handleRawLine(QByteArrayView bytes);
    static qsizetype overlongLineCut(QByteArrayView piece);
    void detachProcess(QProcess* process);

    const QUuid m_tunnelID;
    TunnelState m_state;
    // Oldest line at m_logStart once the log is full; a ring from then on, so
    // that dropping the oldest line moves nothing.
    std::vector<QByteArray> m_log;
    qsizetype m_logStart = 0;
    qint64 m_totalLinesAppended = 0;
    int m_logReplacements = 0;

    QProcess* m_process = nullptr; // owned while held; detached when the runner goes away
    qint32 m_pid = 0;
    QByteArray m_pendingOutput;
    QSet<QString> m_activeConnections;
    bool m_hasEverConnected = false;
    bool m_stopRequested = false;
    bool m_killSent = false; // to the child held now
    std::optional<QString> m_lastErrorLine;
    bool m_endingUnexpectedly = false; // inside endedUnexpectedly()
    std::optional<TunnelState::PendingRestart> m_restartForFailure;
};
