#include "platform/TokenCalls.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Enough for a launch's tunnels to be read side by side when the keyring
// hangs, each read on its own 5-second bound.
constexpr int maxThreads = 8;

} // namespace

TokenCalls::TokenCalls(TokenStore& store, Calls calls, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_calls(calls)
{
    m_pool.setMaxThreadCount(maxThreads);
}

TokenCalls::~TokenCalls()
{
    m_pool.waitForDone();
}

void TokenCalls::lookup(const QUuid& tunnelID, QObject* context, LookupDone done)
{
    const QPointer<QObject> receiver(context);
    submit(tunnelID, [this, tunnelID, receiver, done = std::move(done)]() -> std::function<void()> {
        const TokenLookup found = m_store.lookup(tunnelID);
        return [receiver, done, found] {
            if (receiver)
                done(found);
        };
    });
}

void TokenCalls::store(const QString& token, const QUuid& tunnelID, QObject* context, WriteDone done)
{
    const QPointer<QObject> receiver(context);
    submit(tunnelID, [this, token, tunnelID, receiver, done = std::move(done)]() -> std::function<void()> {
        QString error;
        if (!m_store.store(token, tunnelID, &error) && error.isEmpty())
            error = QCoreApplication::translate("TokenStore", "the keyring refused it");
        return [receiver, done, error] {
            if (receiver)
                done(error);
        };
    });
}

void TokenCalls::erase(const QUuid& tunnelID, QObject* context, WriteDone done)
{
    const QPointer<QObject> receiver(context);
    submit(tunnelID, [this, tunnelID, receiver, done = std::move(done)]() -> std::function<void()> {
        QString error;
        m_store.erase(tunnelID, &error);
        return [receiver, done, error] {
            if (receiver && done)
                done(error);
        };
    });
}

void TokenCalls::submit(const QUuid& tunnelID, Work work)
{
    if (m_calls == Calls::Blocking) {
        work()();
        return;
    }
    std::deque<Work>& queue = m_queues[tunnelID];
    queue.push_back(std::move(work));
    if (queue.size() == 1)
        runNext(tunnelID);
}

void TokenCalls::runNext(const QUuid& tunnelID)
{
    Work work = m_queues.value(tunnelID).front();
    m_pool.start([this, tunnelID, work = std::move(work)] {
        std::function<void()> deliver = work();
        // Queued to this object: dropped if it goes first (it waits for us).
        QMetaObject::invokeMethod(
            this,
            [this, tunnelID, deliver = std::move(deliver)] {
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
