#pragma once

#include "model/TunnelState.h"
#include "supervision/CloudflaredOutput.h"
#include "supervision/LogRing.h"
#include "supervision/TunnelKind.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QProcess;

// Supervises the cloudflared child of one tunnel: launches it as its kind
// says (TunnelKind), feeds its output to a CloudflaredOutput, the lines to the
// log and to the kind, follows the tunnel's state from what the output says,
// and stops it politely (SIGTERM, then SIGKILL after six seconds if the same
// child is still there).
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

    // Starts a child of `kind` with `secret` (see TunnelKind::launch). The
    // kind stays with the runner until the next start.
    void start(const QString& cloudflaredPath, std::unique_ptr<TunnelKind> kind,
        const std::optional<QString>& secret = std::nullopt);
    // A token tunnel with no other settings.
    void start(const QString& cloudflaredPath, const QString& token);
    // A start whose token is still being read: "starting" without a child.
    // stop() ends the wait; start() or fail() completes it.
    void beginPendingStart();
    bool isStartPending() const { return m_startPending; }
    // The latest failure came before any child ran: a start check, or a
    // launch that could not happen. What the user who started it sees at
    // once, not news.
    bool failedBeforeLaunch() const { return m_failedBeforeLaunch; }
    void stop();
    // For a child that runs but does not work: SIGTERM (SIGKILL after the
    // kill delay), and its end is an unexpected one that fails with `reason`,
    // so whoever restarts failed tunnels restarts this one with its back-off.
    void endUnresponsiveChild(const QString& reason);
    void fail(const QString& message);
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
    // logLinesChanged comes once for all the lines of a chunk.
    void consume(const QByteArray& chunk);

    // The summary of the latest error line since the last registration, while
    // a child runs: why a tunnel that keeps "Connecting…" does not connect.
    const std::optional<QString>& lastErrorSummary() const { return m_output.lastError(); }
    // Where the running child serves /ready, once its output has said.
    const std::optional<CloudflaredOutput::MetricsAddress>& metricsAddress() const { return m_output.metricsAddress(); }
    // The child that ended last would not take its options: the same
    // command line fails the same way, so it is not one to run again.
    bool refusedItsOptions() const { return m_output.refusedOptions().has_value(); }

    // The kind of the latest start (none before the first), and what it read
    // from that child's lines.
    const TunnelKind* kind() const { return m_kind.get(); }
    const TunnelKind::Facts& kindFacts() const { return m_facts; }
    // The running child's address (TunnelKind::Facts::address).
    const std::optional<QString>& address() const { return m_facts.address; }
    // Whether the network is up, asked before a hint that only holds then;
    // unset: taken as up.
    void setNetworkCheck(std::function<bool()> networkIsUp) { m_networkIsUp = std::move(networkIsUp); }
    // The hint for the user while QUIC dials keep failing with the network
    // up; none otherwise.
    std::optional<QString> hint() const;
    static QString quicBlockedHint();

Q_SIGNALS:
    void stateChanged();
    void logLinesChanged();
    // lastErrorSummary() is another, whether or not the state changed.
    void latestErrorChanged();
    // A child was launched, and the child launched earlier has ended (whatever
    // the reason); the PID is the one processStarted gave.
    void processStarted(qint32 pid);
    void processExited(qint32 pid);
    // The child ended with nobody asking it to: sent just before the runner
    // fails with the reason, for a receiver that decides on a restart.
    void endedUnexpectedly(int status, bool endedBySignal);
    // The child says a newer cloudflared is out.
    void outdatedReported(const CloudflaredOutput::Outdated& outdated);
    // kindFacts() changed; address() may be among them, then addressChanged() follows.
    void kindFactsChanged();
    void addressChanged();
    // The child asks for a login on this page (an https one) before it goes on.
    void loginPageOffered(const QUrl& page);

private:
    void enterFailure(const QString& message);
    void takeKindLine(QByteArrayView utf8);
    void setFacts(TunnelKind::Facts facts);
    void appendLog(const QString& line);
    void appendLogLine(QByteArrayView utf8);
    void announceLatestError();
    void setState(const TunnelState& state);
    void refreshRunningState();
    bool childIsRunning() const;
    void finishOutput();
    void handleFinished(int exitCode, bool endedBySignal);
    void releaseProcess();
    void killIfStillThere(qint32 pid);
    void detachProcess(QProcess* process);

    const QUuid m_tunnelID;
    TunnelState m_state;
    LogRing m_log;
    CloudflaredOutput m_output;
    std::optional<QString> m_announcedError; // the latest error the views were told of
    std::unique_ptr<TunnelKind> m_kind;
    TunnelKind::Facts m_facts;
    std::optional<QString> m_announcedAddress; // the address observers were told of
    std::function<bool()> m_networkIsUp;

    QProcess* m_process = nullptr; // owned while held; detached when the runner goes away
    qint32 m_pid = 0;
    bool m_stopRequested = false;
    std::optional<CloudflaredOutput::Outdated> m_reportedOutdated;
    std::optional<QString> m_endReason; // why the held child was ended, when it was not asked to stop
    bool m_startPending = false;
    bool m_failedBeforeLaunch = false;
    bool m_killSent = false; // to the child held now
};
