#pragma once

#include "platform/TokenStore.h"

#include <QHash>

// Tokens in memory, for tests of what the manager does with its token store;
// `failing` makes every call fail as a locked keyring would.
class FakeTokenStore final : public TokenStore
{
public:
    std::optional<QString> token(const QUuid& tunnelID) override
    {
        ++reads;
        if (failing || !tokens.contains(tunnelID))
            return std::nullopt;
        return tokens.value(tunnelID);
    }

    bool setToken(const QString& token, const QUuid& tunnelID) override
    {
        if (failing)
            return false;
        tokens.insert(tunnelID, token);
        return true;
    }

    void deleteToken(const QUuid& tunnelID) override
    {
        if (!failing)
            tokens.remove(tunnelID);
    }

    QHash<QUuid, QString> tokens;
    bool failing = false;
    int reads = 0;
};
