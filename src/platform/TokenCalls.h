#pragma once

#include "platform/TokenStore.h"

#include <QHash>
#include <QObject>
#include <QThreadPool>
#include <QUuid>
#include <deque>
#include <functional>

// How the manager reaches its token store: each call on a worker thread, so
// that a keyring that is slow or never answers freezes nothing
// (Calls::Background, for a store whose calls may run on any thread, as
// SecretStore's do), or at once on the calling thread (Calls::Blocking, for
// tools, tests and stores that are not thread-safe). Calls for one tunnel
// run one after another in the order they were made, so a read after a write
// sees what was written; calls for different tunnels run side by side. Each
// result is handed to its callback on the thread of this object, unless the
// context object has gone by then.
class TokenCalls : public QObject
{
    Q_OBJECT

public:
    enum class Calls { Blocking, Background };

    TokenCalls(TokenStore& store, Calls calls, QObject* parent = nullptr);
    ~TokenCalls() override; // waits for calls under way, each bounded

    using LookupDone = std::function<void(const TokenLookup& lookup)>;
    // An empty error means success.
    using WriteDone = std::function<void(const QString& error)>;

    void lookup(const QUuid& tunnelID, QObject* context, LookupDone done);
    void store(const QString& token, const QUuid& tunnelID, QObject* context, WriteDone done);
    void erase(const QUuid& tunnelID, QObject* context, WriteDone done);

private:
    // Runs off the main thread; returns what is to happen back on it.
    using Work = std::function<std::function<void()>()>;
    void submit(const QUuid& tunnelID, Work work);
    void runNext(const QUuid& tunnelID);
    void finished(const QUuid& tunnelID);

    TokenStore& m_store;
    const Calls m_calls;
    QThreadPool m_pool;
    QHash<QUuid, std::deque<Work>> m_queues; // the running call first
};
