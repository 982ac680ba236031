#pragma once

#include <QString>
#include <optional>

// A Cloudflare Access service token (a client id and its secret) that lets a
// forward connect without a browser login. Kept in the keyring as one secret
// under the tunnel's id, the way a tunnel token is.
struct ServiceToken
{
    QString clientID;
    QString clientSecret;

    // The keyring form: a compact JSON object {"clientID":…,"clientSecret":…}.
    QString encode() const;
    // None for anything that is not that form with two non-empty members.
    static std::optional<ServiceToken> decode(const QString& stored);

    friend bool operator==(const ServiceToken& a, const ServiceToken& b) = default;
};
