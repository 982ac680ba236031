#pragma once

#include "platform/TokenStore.h"

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

// One token per tunnel in the freedesktop Secret Service (libsecret), under the
// attributes service = "org.pipewick.Pipewick.token" and account = the tunnel
// identifier in upper case. Each call blocks its thread until the keyring has
// answered, at most 5 s, on a private main context, and may run on any thread.
// The calls share one connection to the keyring and one session in it, until
// another daemon owns the Secret Service (a restarted keyring is reached
// again). A failure comes back with its reason.
class SecretStore final : public TokenStore
{
public:
    SecretStore();
    ~SecretStore() override;

    static QString serviceName();

    TokenLookup lookup(const QUuid& tunnelID) override;
    [[nodiscard]] std::optional<QString> store(const QString& token, const QUuid& tunnelID) override;
    [[nodiscard]] std::optional<QString> erase(const QUuid& tunnelID) override;
    void abandonReads() override;

private:
    struct Shared; // what the calls of all threads share, under its lock
    const std::unique_ptr<Shared> m_shared;
};
