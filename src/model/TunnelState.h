#pragma once

#include <QString>
#include <QtGlobal>

// The run state of one tunnel, as its runner derives it from the child process.
class TunnelState
{
public:
    enum class Kind { Stopped, Starting, Connected, Reconnecting, Stopping, Failed };

    TunnelState() = default; // stopped

    static TunnelState stopped();
    static TunnelState starting();
    static TunnelState reconnecting();
    static TunnelState stopping();
    static TunnelState connected(qint64 connections);
    static TunnelState failed(QString message);

    Kind kind() const { return m_kind; }
    qint64 connections() const { return m_connections; } // 0 unless connected
    QString message() const { return m_message; } // empty unless failed

    // Starting, connected, reconnecting and stopping count as running.
    bool isRunning() const;
    QString label() const;

    friend bool operator==(const TunnelState& a, const TunnelState& b);

private:
    TunnelState(Kind kind, qint64 connections, QString message);

    Kind m_kind = Kind::Stopped;
    qint64 m_connections = 0;
    QString m_message;
};
