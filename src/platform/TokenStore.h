#pragma once

#include <QString>
#include <QUuid>
#include <optional>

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

// Where each tunnel's token is kept, as the tunnel manager sees it: the
// desktop's Secret Service in the application (SecretStore), something
// simpler where a test wants it. Its calls may come from any thread.
class TokenStore
{
public:
    virtual ~TokenStore() = default;

    virtual TokenLookup lookup(const QUuid& tunnelID) = 0;
    // The reason when it failed, in words.
    [[nodiscard]] virtual std::optional<QString> store(const QString& token, const QUuid& tunnelID) = 0;
    [[nodiscard]] virtual std::optional<QString> erase(const QUuid& tunnelID) = 0;

    // For the end of the program: reads under way end at once (as failures
    // nobody waits for) and later reads fail at once; writes still run.
    virtual void abandonReads() { }
};
