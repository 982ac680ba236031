#pragma once

#include "platform/TokenStore.h"

#include <QString>
#include <QUuid>
#include <optional>

// One token per tunnel in the freedesktop Secret Service (libsecret), under the
// attributes service = "org.pipewick.Pipewick.token" and account = the tunnel
// identifier in upper case. Each call blocks its thread until the keyring has
// answered, at most 5 s, on a private main context and with a service
// connection of its own (so a restarted keyring is reached again), and may run
// on any thread. A failure comes back with its reason (lookup, store, erase),
// or reads as absent, writes as false and deletes as nothing. Holds no state:
// any number of them share the one Secret Service.
class SecretStore final : public TokenStore
{
public:
    static QString serviceName();

    std::optional<QString> token(const QUuid& tunnelID) override;
    bool setToken(const QString& token, const QUuid& tunnelID) override;
    void deleteToken(const QUuid& tunnelID) override;
    TokenLookup lookup(const QUuid& tunnelID) override;
    bool store(const QString& token, const QUuid& tunnelID, QString* error) override;
    bool erase(const QUuid& tunnelID, QString* error) override;
};
