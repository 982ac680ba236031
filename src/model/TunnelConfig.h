#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

// One configured tunnel. The token is not part of the record: it lives in the
// Secret Service only (SecretStore), keyed by `id`.
struct TunnelConfig
{
    QUuid id;
    QString name;
    QString hostname; // empty means "no hostname"
    bool startOnLaunch = false;

    // The public address for the browser, built from the trimmed hostname: a
    // bare hostname gets "https://", a whole address keeps its scheme. Only an
    // address with a scheme and a host is one: never a local file, never a
    // path that an opener would resolve against its own folder.
    std::optional<QUrl> browserURL() const;

    // How an address is named to the user: its host, with its scheme in front
    // whenever that is not https, so "smb://host" never passes for a web page.
    static QString addressLabel(const QUrl& address);

    // The stored list form: a compact JSON array of objects with "id", "name",
    // "hostname" and "startOnLaunch". Decoding is strict: one bad record fails
    // the whole array.
    static QByteArray encodeList(const QList<TunnelConfig>& tunnels);
    static std::optional<QList<TunnelConfig>> decodeList(const QByteArray& json);

    // The canonical 36-character upper-case text form of an identifier, as used
    // for the JSON "id" and the Secret Service account.
    static QString idText(const QUuid& id);
};

bool operator==(const TunnelConfig& a, const TunnelConfig& b);
size_t qHash(const TunnelConfig& tunnel, size_t seed = 0);
