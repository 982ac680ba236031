#pragma once

#include "platform/TokenStore.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

// Tokens in memory, for tests of what the manager does with its token store.
// `setFailing` makes every call fail as a locked keyring would; `holdReads`
// keeps reads under way, as a slow keyring does, until they are let go or
// abandoned. Called from the worker threads of the token calls and read by
// the test's thread.
class FakeTokenStore final : public TokenStore
{
public:
    TokenLookup lookup(const QUuid& tunnelID) override
    {
        QMutexLocker held(&m_lock);
        ++m_reads;
        while (m_readsHeld && !m_readsAbandoned)
            m_readsLetGo.wait(&m_lock);
        if (m_failing || m_readsAbandoned)
            return { std::nullopt, TokenLookup::Failure::Locked, QStringLiteral("locked") };
        if (!m_tokens.contains(tunnelID))
            return {};
        return { m_tokens.value(tunnelID), TokenLookup::Failure::None, {} };
    }

    std::optional<QString> store(const QString& token, const QUuid& tunnelID) override
    {
        const QMutexLocker held(&m_lock);
        ++m_writes;
        if (m_failing)
            return QStringLiteral("the keyring refused it");
        m_tokens.insert(tunnelID, token);
        return std::nullopt;
    }

    std::optional<QString> erase(const QUuid& tunnelID) override
    {
        const QMutexLocker held(&m_lock);
        ++m_writes;
        if (m_failing)
            return QStringLiteral("locked");
        m_tokens.remove(tunnelID);
        return std::nullopt;
    }

    void abandonReads() override
    {
        const QMutexLocker held(&m_lock);
        m_readsAbandoned = true;
        m_readsLetGo.wakeAll();
    }

    std::optional<QString> token(const QUuid& tunnelID) const
    {
        const QMutexLocker held(&m_lock);
        if (!m_tokens.contains(tunnelID))
            return std::nullopt;
        return m_tokens.value(tunnelID);
    }
    // Reads begun so far, held ones included.
    int reads() const
    {
        const QMutexLocker held(&m_lock);
        return m_reads;
    }
    // Stores and erases begun so far.
    int writes() const
    {
        const QMutexLocker held(&m_lock);
        return m_writes;
    }
    void setFailing(bool failing)
    {
        const QMutexLocker held(&m_lock);
        m_failing = failing;
    }
    void holdReads(bool holds)
    {
        const QMutexLocker held(&m_lock);
        m_readsHeld = holds;
        if (!holds)
            m_readsLetGo.wakeAll();
    }

private:
    mutable QMutex m_lock;
    QWaitCondition m_readsLetGo;
    QHash<QUuid, QString> m_tokens;
    bool m_failing = false;
    bool m_readsHeld = false;
    bool m_readsAbandoned = false;
    int m_reads = 0;
    int m_writes = 0;
};
