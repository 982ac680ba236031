#pragma once

#include "platform/TokenStore.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QUuid>
#include <deque>
#include <functional>

// How the manager reaches its token store: each call on a worker thread, so
// that a keyring that is slow or never answers freezes nothing. Calls for one
// tunnel run one after another in the order they were made, so a read after a
// write sees what was written; calls for different tunnels run side by side.
// Each result is handed to its callback on a later turn of this object's
// event loop, never inside the call, unless the context object has gone by
// then or the read was withdrawn.
class TokenCalls : public QObject
{
    Q_OBJECT

public:
    explicit TokenCalls(TokenStore& store, QObject* parent = nullptr);
    // Reads are abandoned; writes under way or queued still reach the store
    // (each bounded by the store), and nobody hears how they went.
    ~TokenCalls() override;

    using Ticket = quint64; // names one read, never 0
    using LookupDone = std::function<void(const TokenLookup& lookup)>;
    // The reason when the write failed.
    using WriteDone = std::function<void(const std::optional<QString>& error)>;

    Ticket lookup(const QUuid& tunnelID, QObject* context, LookupDone done);
    void store(const QString& token, const QUuid& tunnelID, QObject* context, WriteDone done);
    void erase(const QUuid& tunnelID, QObject* context, WriteDone done);

    // Its answer is never delivered, and a read still queued never runs.
    void withdraw(Ticket read);
    // For the quit: queued reads are dropped, those under way are abandoned
    // (the store ends them, and their answers are never delivered), and later
    // reads neither run nor answer. Writes still run.
    void abandonReads();

private:
    // Runs off the main thread; returns what is to happen back on it.
    using Work = std::function<std::function<void()>()>;
    struct Call
    {
        Ticket read = 0; // 0 for a write
        Work work;
        bool withdrawn = false; // for a read under way: its answer is dropped
    };
    void submit(const QUuid& tunnelID, Call call);
    void runNext(const QUuid& tunnelID);
    void finished(const QUuid& tunnelID);

    TokenStore& m_store;
    QThreadPool m_pool;
    QHash<QUuid, std::deque<Call>> m_queues; // the call under way first
    Ticket m_lastTicket = 0;
    bool m_readsAbandoned = false;
};
