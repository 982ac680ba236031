#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QUuid>
#include <optional>

class QTimer;
class TunnelManager;
struct TunnelConfig;

// The running Pipewick's answers to scripts (pipewick --status, --url, --start,
// --stop, handed over by SingleInstance): each query comes with a ticket and
// its answer goes out with answered(), at once or, for a quick tunnel's
// address that is not there yet, when it comes (or the wait is over). A
// failure's payload is one of the reason words below, which the asker puts
// into words in its user's language; nothing here ever carries a token.
class InstanceQueries : public QObject
{
    Q_OBJECT

public:
    // How long --url waits for a quick tunnel to be given its address.
    static constexpr int addressWaitMs = 30000;

    // Why a query failed, as the asker is told.
    static constexpr auto noSuchTunnel = "no-such-tunnel";
    static constexpr auto sharedName = "shared-name"; // two tunnels or more have that name
    static constexpr auto notQuick = "not-quick";
    static constexpr auto notStarted = "not-started";
    static constexpr auto stoppedWaiting = "stopped"; // it stopped before it had an address
    static constexpr auto noAddress = "no-address"; // none within addressWaitMs

    explicit InstanceQueries(TunnelManager& manager, QObject* parent = nullptr);
    ~InstanceQueries() override;

    void handle(quint64 ticket, const QString& query, const QString& argument);
    // Its asker has gone: a wait for it ends without an answer.
    void abandon(quint64 ticket);

    // Every tunnel in list order: "name", "kind", "state" (the state's words
    // as the menu shows them), "connections" and "address" (null where there
    // is none).
    QJsonArray status() const;

    // Waits whose answer has not gone out yet.
    int waitingCount() const { return int(m_waits.size()); }

Q_SIGNALS:
    void answered(quint64 ticket, bool succeeded, const QByteArray& payload);

private:
    struct Found
    {
        std::optional<QUuid> id;
        const char* failure = nullptr;
    };
    Found findByName(const QString& name) const;
    const TunnelConfig* configOf(const QUuid& id) const; // nullptr when not listed
    std::optional<QString> addressOf(const QUuid& id) const;
    struct Outcome
    {
        bool succeeded = false;
        QByteArray payload;
    };
    // What --url comes to for that tunnel now, `whenOff` for one that is off;
    // nothing while its address is on its way.
    std::optional<Outcome> urlOutcome(const QUuid& id, const char* whenOff) const;
    void answerUrl(quint64 ticket, const QString& name);
    void startOrStop(quint64 ticket, const QString& name, bool start);
    // Answers the waits on that tunnel that can be answered now.
    void recheckWaits(const QUuid& id);
    void recheckAllWaits();
    void finishWait(quint64 ticket, bool succeeded, const QByteArray& payload);

    struct Wait
    {
        QUuid id;
        QTimer* deadline; // child of this object
    };
    TunnelManager& m_manager;
    QHash<quint64, Wait> m_waits;
};
