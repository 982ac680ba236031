#pragma once

#include <QString>
#include <QUuid>
#include <optional>

// Where each tunnel's token is kept, as the tunnel manager sees it: the
// desktop's Secret Service in the application (SecretStore), something
// simpler where a test wants it. A failure reads as absent, writes as false
// and deletes as nothing; the caller shows what that means.
class TokenStore
{
public:
    virtual ~TokenStore() = default;

    virtual std::optional<QString> token(const QUuid& tunnelID) = 0;
    virtual bool setToken(const QString& token, const QUuid& tunnelID) = 0;
    virtual void deleteToken(const QUuid& tunnelID) = 0;
};
