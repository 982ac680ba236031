/*
 * Builds the run states of a tunnel and turns them into text for the user. The factory functions
 * fill in just the data their kind carries, so a connection count belongs to a connected state,
 * and a message and pending restart to a failed one. The label is worked out on each call, since a
 * countdown moves while the state object stays the same; untilLabelChanges() gives the time after
 * which a caller has to ask again.
 */
#include "model/TunnelState.h"

#include "model/Text.h"

#include <algorithm>
#include <limits>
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
    // The one place a restart is set, so m_restart having a value implies Kind::Failed;
    // isWaitingToRestart() and untilLabelChanges() need no check of the kind.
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
    // A failed tunnel with a restart pending is not running either; isActive() adds that case.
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
        return tr("Stopped");
    case Kind::Starting:
        return tr("Connecting…");
    case Kind::Connected:
        // The source text has one form for every count but one; a translation
        // brings the forms its language needs.
        if (m_connections == 1)
            return tr("Connected (1 connection)");
        return connectionCountLabel(m_connections);
    case Kind::Reconnecting:
        return tr("Reconnecting…");
    case Kind::Stopping:
        return tr("Stopping…");
    case Kind::Failed:
        // The suffix is appended after arg(), so a "%1" inside the message is not taken for a
        // placeholder.
        return tr("Error: %1").arg(Text::isolated(m_message)) + restartSuffix();
    }
    return QString();
}

QString TunnelState::connectionCountLabel(qint64 count)
{
    // %n takes an int; a count outside its range (which no cloudflared
    // reports) takes the form of the largest one and shows as it is.
    const bool fits = count >= 0 && count <= std::numeric_limits<int>::max();
    const int n = fits ? int(count) : std::numeric_limits<int>::max();
    // For 3000000000, tr() writes 2147483647 and those digits are then swapped for the real count.
    QString label = tr("Connected (%n connections)", nullptr, n);
    if (!fits)
        label.replace(QString::number(n), QString::number(count));
    return label;
}

QString TunnelState::restartSuffix() const
{
    if (!m_restart)
        return QString();
    // Tested first: a restart held for the network shows no countdown, though `due` still runs.
    if (m_restart->waitsForNetwork)
        return u" \u00B7 "_s + tr("waiting for the network");
    return u" \u00B7 "_s + tr("restarting in %1 s").arg(m_restart->secondsLeft());
}

std::optional<qint64> TunnelState::PendingRestart::untilSecondsChange() const
{
    if (waitsForNetwork)
        return std::nullopt;
    const qint64 seconds = secondsLeft();
    if (seconds <= 1)
        return std::nullopt;
    // With 7300 ms left the label shows 8, and 7300 - 7 * 1000 = 300 ms later it shows 7. The
    // clock is read again here, after secondsLeft(), so the difference can reach 0 or less; the
    // minimum of 1 keeps a timer from being given that.
    return std::max<qint64>(1, due.remainingTime() - (seconds - 1) * 1000);
}

std::optional<qint64> TunnelState::untilLabelChanges() const
{
    return m_restart ? m_restart->untilSecondsChange() : std::nullopt;
}

bool operator==(const TunnelState& a, const TunnelState& b)
{
    if (a.m_kind != b.m_kind)
        return false;
    switch (a.m_kind) {
    case TunnelState::Kind::Connected:
        return a.m_connections == b.m_connections;
    // Restarts compare by deadline, so the same failure with a new due time is a different state.
    // Normalizing is left for messages that differ as stored.
    case TunnelState::Kind::Failed:
        // Canonically equivalent messages are the same text.
        return a.m_restart == b.m_restart
            && (a.m_message == b.m_message
                || a.m_message.normalized(QString::NormalizationForm_C)
                    == b.m_message.normalized(QString::NormalizationForm_C));
    // The other kinds carry no data, so equal kinds are enough.
    default:
        return true;
    }
}
