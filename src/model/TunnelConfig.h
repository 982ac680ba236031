#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <utility>

// One configured tunnel. The token is not part of the record: it lives in the
// Secret Service only (SecretStore), keyed by `id`.
struct TunnelConfig
{
    QUuid id;
    QString name;
    QString hostname; // empty means "no hostname"
    bool startOnLaunch = false;

    // How the child runs. A record without one is a token tunnel; records of
    // kinds this version does not know are kept as they are.
    std::optional<QString> kind {};
    std::optional<QString> url {}; // a quick tunnel's local service
    std::optional<QString> listen {}; // a forward's local address
    std::optional<QString> configFile {}; // a locally managed tunnel's config.yml
    std::optional<QString> protocol {}; // "auto", "quic" or "http2"
    std::optional<QString> edgeIpVersion {}; // "4", "6" or "auto"
    // What a newer Pipewick stored that this one does not read, saved back
    // as it came; for a kind this version does not know, the whole record.
    QJsonObject otherMembers {};

    static constexpr auto tokenKind = u"token";
    static constexpr auto quickKind = u"quick";
    static constexpr auto forwardKind = u"forward";
    static constexpr auto configKind = u"config";
    QString kindName() const { return kind.value_or(QString::fromUtf16(tokenKind)); }
    // The connection options as cloudflared takes them from its environment
    // (TUNNEL_TRANSPORT_PROTOCOL, TUNNEL_EDGE_IP_VERSION); a value outside
    // the known ones is left out, so cloudflared's default holds.
    QList<std::pair<QString, QString>> connectionEnvironment() const;

    // A kind this version can run and edit.
    bool isKnownKind() const
    {
        const QString own = kindName();
        return own == QStringView(tokenKind) || own == QStringView(quickKind) || own == QStringView(forwardKind)
            || own == QStringView(configKind);
    }

    // The public address for the browser, built from the trimmed hostname: a
    // bare hostname gets "https://", a whole address keeps its scheme. Only an
    // address with a scheme and a host is one: never a local file, never a
    // path that an opener would resolve against its own folder.
    std::optional<QUrl> browserURL() const;

    // How an address is named to the user: its host, with its scheme in front
    // whenever that is not https, so "smb://host" never passes for a web page.
    static QString addressLabel(const QUrl& address);

    // The stored list form: a compact JSON array of objects with "id", "name",
    // "hostname" and "startOnLaunch", and the members above where set.
    // Decoding is strict: one bad record fails the whole array; a record of an
    // unknown kind needs only its "id" and "name".
    static QByteArray encodeList(const QList<TunnelConfig>& tunnels);
    static std::optional<QList<TunnelConfig>> decodeList(const QByteArray& json);

    // The canonical 36-character upper-case text form of an identifier, as used
    // for the JSON "id" and the Secret Service account.
    static QString idText(const QUuid& id);
};

bool operator==(const TunnelConfig& a, const TunnelConfig& b);
size_t qHash(const TunnelConfig& tunnel, size_t seed = 0);
