#include "model/TunnelState.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

TunnelState::TunnelState(Kind kind, qint64 connections, QString message)
    : m_kind(kind)
    , m_connections(connections)
    , m_message(std::move(message))
{ }

TunnelState TunnelState::stopped()
{
    return TunnelState(Kind::Stopped, 0, QString());
}

TunnelState TunnelState::starting()
{
    return TunnelState(Kind::Starting, 0, QString());
}

TunnelState TunnelState::reconnecting()
{
    return TunnelState(Kind::Reconnecting, 0, QString());
}

TunnelState TunnelState::stopping()
{
    return TunnelState(Kind::Stopping, 0, QString());
}

TunnelState TunnelState::connected(qint64 connections)
{
    return TunnelState(Kind::Connected, connections, QString());
}

TunnelState TunnelState::failed(QString message, std::optional<PendingRestart> restart)
{
    TunnelState state(Kind::Failed, 0, std::move(message));
    state.m_restart = restart;
    return state;
}

bool TunnelState::isRunning() const
{
    switch (m_kind) {
    case Kind::Starting:
    case Kind::Connected:
    case Kind::Reconnecting:
    case Kind::Stopping:
        return true;
    case Kind::Stopped:
    case Kind::Failed:
        break;
    }
    return false;
}

QString TunnelState::label() const
{
    switch (m_kind) {
    case Kind::Stopped:
        return u"Stopped"_s;
    case Kind::Starting:
        return u"Connecting\u2026"_s;
    case Kind::Connected:
        if (m_connections == 1)
            return u"Connected (1 connection)"_s;
        return u"Connected ("_s + QString::number(m_connections) + u" connections)"_s;
    case Kind::Reconnecting:
        return u"Reconnecting\u2026"_s;
    case Kind::Stopping:
        return u"Stopping\u2026"_s;
    case Kind::Failed:
        return u"Error: "_s + m_message + restartSuffix();
    }
    return QString();
}

QString TunnelState::restartSuffix() const
{
    if (!m_restart)
        return QString();
    if (m_restart->waitsForNetwork)
        return u" \u00B7 waiting for the network"_s;
    // Whole seconds, rounded up: "in 0 s" would read as a restart that hangs.
    const qint64 seconds = std::max<qint64>(1, (m_restart->due.remainingTime() + 999) / 1000);
    return u" \u00B7 restarting in %1 s"_s.arg(seconds);
}

bool operator==(const TunnelState& a, const TunnelState& b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case TunnelState::Kind::Connected:
        return a.m_connections == b.m_connections;
    case TunnelState::Kind::Failed:
        // Canonically equivalent messages are the same text.
        return a.m_restart == b.m_restart
            && (a.m_message == b.m_message
                || a.m_message.normalized(QString::NormalizationForm_C)
                    == b.m_message.normalized(QString::NormalizationForm_C));
    default:
        return true;
    }
}
