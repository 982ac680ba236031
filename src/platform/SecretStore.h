#pragma once

#include "platform/TokenStore.h"

#include <QString>
#include <QUuid>
#include <optional>

// One token per tunnel in the freedesktop Secret Service (libsecret), under the
// attributes service = "org.pipewick.Pipewick.token" and account = the tunnel
// identifier in upper case. Calls are synchronous. Any failure (no Secret
// Service, a locked or refused keyring, a secret that is not UTF-8) reads as
// absent, writes as false and deletes as nothing. Holds no state: any number
// of them share the one Secret Service.
class SecretStore final : public TokenStore
{
public:
    static QString serviceName();

    std::optional<QString> token(const QUuid& tunnelID) override;
    bool setToken(const QString& token, const QUuid& tunnelID) override;
    void deleteToken(const QUuid& tunnelID) override;
};
