#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUuid>
#include <optional>

// Where each tunnel's token is kept, as the tunnel manager sees it: the
// desktop's Secret Service in the application (SecretStore), something
// simpler where a test wants it. A failure reads as absent, writes as false
// and deletes as nothing; the caller shows what that means.
// What a read found, with the reason when it failed.
struct TokenLookup
{
    enum class Failure {
        None,
        Locked, // the keyring is there, but locked; unlocking would need a prompt
        Unavailable, // no keyring, an error from it, or no answer in time
    };
    std::optional<QString> token; // absent when none is stored, or on a failure
    Failure failure = Failure::None;
    QString reason; // of the failure, in words
};

class TokenStore
{
public:
    virtual ~TokenStore() = default;

    // The same calls with the reason of a failure, for what the user is told.
    virtual TokenLookup lookup(const QUuid& tunnelID) { return { token(tunnelID), TokenLookup::Failure::None, {} }; }
    virtual bool store(const QString& token, const QUuid& tunnelID, QString* error)
    {
        const bool stored = setToken(token, tunnelID);
        if (!stored && error)
            *error = QCoreApplication::translate("TokenStore", "the keyring refused it");
        return stored;
    }
    virtual bool erase(const QUuid& tunnelID, QString* error)
    {
        Q_UNUSED(error);
        deleteToken(tunnelID);
        return true;
    }

    virtual std::optional<QString> token(const QUuid& tunnelID) = 0;
    virtual bool setToken(const QString& token, const QUuid& tunnelID) = 0;
    virtual void deleteToken(const QUuid& tunnelID) = 0;
};
