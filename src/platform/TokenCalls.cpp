#include "platform/TokenCalls.h"

#include <QPointer>
#include <algorithm>

namespace {

// Enough for a launch's tunnels to be read side by side when the keyring
// hangs, each read on its own 5-second bound.
constexpr int maxThreads = 8;
// A worker thread ends this long after its last call: the calls come in
// bursts (a launch, a start, a save), and a tray that sits idle all day
// keeps no thread, and no stack, for them.
constexpr int idleThreadMs = 2000;

} // namespace

TokenCalls::TokenCalls(TokenStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    m_pool.setMaxThreadCount(maxThreads);
    m_pool.setExpiryTimeout(idleThreadMs);
}

TokenCalls::~TokenCalls()
{
    abandonReads();
    // What is under way, and what the pool has not begun yet: writes, and
    // reads that the store now ends at once.
    m_pool.waitForDone();
    // The writes queued behind them, still in order for each tunnel: a token
    // the user saved or removed just before the end still reaches the keyring.
    for (std::deque<Call>& queue : m_queues) {
        queue.pop_front(); // has run
        if (queue.empty())
            continue;
        m_pool.start([writes = std::move(queue)] {
            for (const Call& call : writes)
                call.work();
        });
    }
    m_pool.waitForDone();
}

TokenCalls::Ticket TokenCalls::lookup(const QUuid& tunnelID, QObject* context, LookupDone done)
{
    const Ticket read = ++m_lastTicket;
    if (m_readsAbandoned)
        return read;
    const QPointer<QObject> receiver(context);
    submit(tunnelID, { read, [this, tunnelID, receiver, done = std::move(done)]() -> std::function<void()> {
                          const TokenLookup found = m_store.lookup(tunnelID);
                          return [receiver, done, found] {
                              if (receiver)
                                  done(found);
                          };
                      } });
    return read;
}

void TokenCalls::store(const QString& token, const QUuid& tunnelID, QObject* context, WriteDone done)
{
    const QPointer<QObject> receiver(context);
    submit(tunnelID, { 0, [this, token, tunnelID, receiver, done = std::move(done)]() -> std::function<void()> {
                          const std::optional<QString> error = m_store.store(token, tunnelID);
                          return [receiver, done, error] {
                              if (receiver && done)
                                  done(error);
                          };
                      } });
}

void TokenCalls::erase(const QUuid& tunnelID, QObject* context, WriteDone done)
{
    const QPointer<QObject> receiver(context);
    submit(tunnelID, { 0, [this, tunnelID, receiver, done = std::move(done)]() -> std::function<void()> {
                          const std::optional<QString> error = m_store.erase(tunnelID);
                          return [receiver, done, error] {
                              if (receiver && done)
                                  done(error);
                          };
                      } });
}

void TokenCalls::withdraw(Ticket read)
{
    if (read == 0)
        return;
    for (std::deque<Call>& queue : m_queues) {
        const auto found
            = std::find_if(queue.begin(), queue.end(), [read](const Call& call) { return call.read == read; });
        if (found == queue.end())
            continue;
        if (found == queue.begin())
            found->withdrawn = true; // under way: it ends by itself, unheard
        else
            queue.erase(found);
        return;
    }
}

void TokenCalls::abandonReads()
{
    m_readsAbandoned = true;
    for (std::deque<Call>& queue : m_queues) {
        Call& running = queue.front();
        if (running.read != 0)
            running.withdrawn = true;
        queue.erase(std::remove_if(queue.begin() + 1, queue.end(), [](const Call& call) { return call.read != 0; }),
            queue.end());
    }
    m_store.abandonReads();
}

void TokenCalls::submit(const QUuid& tunnelID, Call call)
{
    std::deque<Call>& queue = m_queues[tunnelID];
    queue.push_back(std::move(call));
    if (queue.size() == 1)
        runNext(tunnelID);
}

void TokenCalls::runNext(const QUuid& tunnelID)
{
    m_pool.start([this, tunnelID, work = m_queues.find(tunnelID)->front().work] {
        std::function<void()> deliver = work();
        // Queued to this object: dropped if it goes first (it waits for us).
        QMetaObject::invokeMethod(
            this,
            [this, tunnelID, deliver = std::move(deliver)] {
                const auto found = m_queues.constFind(tunnelID);
                if (found != m_queues.cend() && !found->front().withdrawn)
                    deliver();
                finished(tunnelID);
            },
            Qt::QueuedConnection);
    });
}

void TokenCalls::finished(const QUuid& tunnelID)
{
    auto found = m_queues.find(tunnelID);
    if (found == m_queues.end())
        return;
    found->pop_front();
    if (found->empty())
        m_queues.erase(found);
    else
        runNext(tunnelID);
}
