#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <optional>

// The run state of one tunnel, as its runner derives it from the child process.
class TunnelState
{
    Q_DECLARE_TR_FUNCTIONS(TunnelState)

public:
    enum class Kind { Stopped, Starting, Connected, Reconnecting, Stopping, Failed };

    // A failed tunnel that will be started again by itself: when, and whether
    // it is held until the network comes back (tried at `due` all the same).
    struct PendingRestart
    {
        QDeadlineTimer due;
        bool waitsForNetwork = false;
        // Whole seconds, rounded up: "in 0 s" would read as a restart that hangs.
        qint64 secondsLeft() const { return std::max<qint64>(1, (due.remainingTime() + 999) / 1000); }
        // Milliseconds until secondsLeft() shows one less; none once it
        // stays at 1 (or while the restart waits for the network).
        std::optional<qint64> untilSecondsChange() const;
        friend bool operator==(const PendingRestart& a, const PendingRestart& b)
        {
            return a.due.deadlineNSecs() == b.due.deadlineNSecs() && a.waitsForNetwork == b.waitsForNetwork;
        }
    };

    TunnelState() = default; // stopped

    static TunnelState stopped();
    static TunnelState starting();
    static TunnelState reconnecting();
    static TunnelState stopping();
    static TunnelState connected(qint64 connections);
    static TunnelState failed(QString message, std::optional<PendingRestart> restart = std::nullopt);

    Kind kind() const { return m_kind; }
    qint64 connections() const { return m_connections; } // 0 unless connected
    QString message() const { return m_message; } // empty unless failed
    const std::optional<PendingRestart>& pendingRestart() const { return m_restart; }
    bool isWaitingToRestart() const { return m_restart.has_value(); }

    // Starting, connected, reconnecting and stopping count as running.
    bool isRunning() const;
    // Running, or waiting to be restarted: what the user sees as on, which a
    // click stops.
    bool isActive() const { return isRunning() || isWaitingToRestart(); }
    // A waiting tunnel's seconds are counted when the label is asked for. In
    // the user's language.
    QString label() const;
    // " · restarting in 8 s", " · waiting for the network", or empty.
    QString restartSuffix() const;
    // Milliseconds until label() and restartSuffix() read differently by
    // themselves (a countdown's next second); none when they never do.
    std::optional<qint64> untilLabelChanges() const;

    friend bool operator==(const TunnelState& a, const TunnelState& b);

private:
    TunnelState(Kind kind, qint64 connections, QString message);
    static QString connectionCountLabel(qint64 count);

    Kind m_kind = Kind::Stopped;
    qint64 m_connections = 0;
    QString m_message;
    std::optional<PendingRestart> m_restart; // failed only
};
