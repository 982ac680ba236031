/*
 * Answers scripts' queries from the tunnel manager's present state. Answers go out before handle()
 * returns, except for a url query about a quick tunnel that is on but has no address yet: its
 * ticket goes into m_waits with a deadline timer. From then on the manager's signals recheck it,
 * and finishWait() answers it on the first outcome, be it an address, a stop, a change to the
 * tunnel or the deadline, unless abandon() drops it first.
 */
#include "app/InstanceQueries.h"

#include "model/TunnelConfig.h"
#include "model/TunnelState.h"
#include "supervision/TunnelManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QTimer>
#include <algorithm>

using namespace Qt::StringLiterals;

InstanceQueries::InstanceQueries(TunnelManager& manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
{
    // A wait can end either way here: with the address, or with the stopped reason once the tunnel
    // is off.
    connect(&m_manager, &TunnelManager::tunnelStateChanged, this, &InstanceQueries::recheckWaits);
    connect(&m_manager, &TunnelManager::addressChanged, this, &InstanceQueries::recheckWaits);
    // A tunnel removed, renamed or changed in kind while its address is awaited.
    connect(&m_manager, &TunnelManager::tunnelsChanged, this, &InstanceQueries::recheckAllWaits);
}

InstanceQueries::~InstanceQueries() = default;

void InstanceQueries::handle(quint64 ticket, const QString& query, const QString& argument)
{
    if (query == u"status"_s)
        Q_EMIT answered(ticket, true, QJsonDocument(status()).toJson(QJsonDocument::Compact));
    else if (query == u"url"_s)
        answerUrl(ticket, argument);
    else if (query == u"start"_s || query == u"stop"_s)
        startOrStop(ticket, argument, query == u"start"_s);
    else
        Q_EMIT answered(ticket, false, QByteArray());
}

QJsonArray InstanceQueries::status() const
{
    QJsonArray tunnels;
    for (const TunnelConfig& tunnel : m_manager.tunnels()) {
        const TunnelState state = m_manager.state(tunnel.id);
        const std::optional<QString> address = addressOf(tunnel.id);
        tunnels.append(QJsonObject {
            { u"name"_s, tunnel.name },
            { u"kind"_s, tunnel.kindName() },
            { u"state"_s, state.label() },
            { u"connections"_s, state.connections() },
            { u"address"_s, address ? QJsonValue(*address) : QJsonValue(QJsonValue::Null) },
        });
    }
    return tunnels;
}

InstanceQueries::Found InstanceQueries::findByName(const QString& name) const
{
    // Names are the same when they read the same (canonically equivalent).
    const QString wanted = name.normalized(QString::NormalizationForm_C);
    Found found;
    for (const TunnelConfig& tunnel : m_manager.tunnels()) {
        if (tunnel.name.normalized(QString::NormalizationForm_C) != wanted)
            continue;
        // A second match gives up the id already found, so a query never acts on whichever of two
        // tunnels comes first. A name stored as e plus a combining accent and one stored as the
        // single letter é count as two matches.
        if (found.id)
            return { std::nullopt, sharedName };
        found.id = tunnel.id;
    }
    if (!found.id)
        found.failure = noSuchTunnel;
    return found;
}

std::optional<QString> InstanceQueries::addressOf(const QUuid& id) const
{
    return m_manager.address(id);
}

void InstanceQueries::startOrStop(quint64 ticket, const QString& name, bool start)
{
    const Found found = findByName(name);
    if (!found.id) {
        Q_EMIT answered(ticket, false, found.failure);
        return;
    }
    // As the menu does, except that an order to start a tunnel already on (or
    // to stop one that is off) leaves it as it is.
    if (start && !m_manager.state(*found.id).isActive())
        m_manager.start(*found.id);
    else if (!start && m_manager.state(*found.id).isActive())
        m_manager.stop(*found.id);
    // Success means that the order was given or was not needed; nothing here waits for the tunnel
    // to connect or to end.
    Q_EMIT answered(ticket, true, QByteArray());
}

// The pointer goes into the manager's list, so it is good only until that list changes;
// urlOutcome() uses it at once and does not keep it.
const TunnelConfig* InstanceQueries::configOf(const QUuid& id) const
{
    const auto found = std::find_if(m_manager.tunnels().cbegin(), m_manager.tunnels().cend(),
        [&](const TunnelConfig& tunnel) { return tunnel.id == id; });
    return found != m_manager.tunnels().cend() ? &*found : nullptr;
}

std::optional<InstanceQueries::Outcome> InstanceQueries::urlOutcome(const QUuid& id, const char* whenOff) const
{
    const TunnelConfig* config = configOf(id);
    if (!config)
        return Outcome { false, noSuchTunnel };
    if (config->kindName() != QStringView(TunnelConfig::quickKind))
        return Outcome { false, notQuick };
    if (const std::optional<QString> address = addressOf(id))
        return Outcome { true, address->toUtf8() };
    // A tunnel waiting to be restarted is on: it is given an address again.
    if (!m_manager.state(id).isActive())
        return Outcome { false, whenOff };
    return std::nullopt; // on its way
}

void InstanceQueries::answerUrl(quint64 ticket, const QString& name)
{
    const Found found = findByName(name);
    if (!found.id) {
        Q_EMIT answered(ticket, false, found.failure);
        return;
    }
    if (const std::optional<Outcome> outcome = urlOutcome(*found.id, notStarted)) {
        Q_EMIT answered(ticket, outcome->succeeded, outcome->payload);
        return;
    }
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, ticket] { finishWait(ticket, false, noAddress); });
    deadline->start(addressWaitMs);
    m_waits.insert(ticket, Wait { *found.id, deadline });
}

void InstanceQueries::recheckWaits(const QUuid& id)
{
    // The tickets are gathered first because finishWait() erases from m_waits, which must not
    // happen while iterating over it. Several askers may wait on one tunnel, and they get the same
    // outcome.
    QList<quint64> tickets;
    for (auto it = m_waits.cbegin(); it != m_waits.cend(); ++it) {
        if (it->id == id)
            tickets.append(it.key());
    }
    if (tickets.isEmpty())
        return;
    if (const std::optional<Outcome> outcome = urlOutcome(id, stoppedWaiting)) {
        for (const quint64 ticket : std::as_const(tickets))
            finishWait(ticket, outcome->succeeded, outcome->payload);
    }
}

void InstanceQueries::recheckAllWaits()
{
    // A set, so that three waits on one tunnel cost one recheck, and a copy, because
    // recheckWaits() can remove entries from m_waits.
    QSet<QUuid> ids;
    for (const Wait& wait : std::as_const(m_waits))
        ids.insert(wait.id);
    for (const QUuid& id : std::as_const(ids))
        recheckWaits(id);
}

void InstanceQueries::abandon(quint64 ticket)
{
    // The timer is not stopped here; should it still fire before it is deleted, finishWait() finds
    // no such ticket and emits nothing.
    if (const auto wait = m_waits.constFind(ticket); wait != m_waits.cend()) {
        wait->deadline->deleteLater();
        m_waits.erase(wait);
    }
}

void InstanceQueries::finishWait(quint64 ticket, bool succeeded, const QByteArray& payload)
{
    const auto wait = m_waits.constFind(ticket);
    if (wait == m_waits.cend())
        return;
    wait->deadline->stop();
    // Not a plain delete, as this may run inside the timer's own timeout. The entry is erased
    // before answered() goes out, so a slot that calls back in finds the wait over.
    wait->deadline->deleteLater();
    m_waits.erase(wait);
    Q_EMIT answered(ticket, succeeded, payload);
}
