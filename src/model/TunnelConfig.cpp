#include "model/TunnelConfig.h"

#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

const QString idKey = u"id"_s;
const QString nameKey = u"name"_s;
const QString hostnameKey = u"hostname"_s;
const QString startOnLaunchKey = u"startOnLaunch"_s;
const QString kindKey = u"kind"_s;
const QString urlKey = u"url"_s;
const QString listenKey = u"listen"_s;
const QString configFileKey = u"configFile"_s;
const QString protocolKey = u"protocol"_s;
const QString edgeIpVersionKey = u"edgeIpVersion"_s;

// The optional text members, each with where it goes.
using TextMember = std::optional<QString> TunnelConfig::*;
const std::pair<const QString*, TextMember> textMembers[] = {
    { &kindKey, &TunnelConfig::kind },
    { &urlKey, &TunnelConfig::url },
    { &listenKey, &TunnelConfig::listen },
    { &configFileKey, &TunnelConfig::configFile },
    { &protocolKey, &TunnelConfig::protocol },
    { &edgeIpVersionKey, &TunnelConfig::edgeIpVersion },
};

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// QUuid::fromString also takes braces and other spellings and signals failure
// with the nil UUID, which is itself a valid identifier; so the stored form is
// checked here: 8-4-4-4-12 hexadecimal digits, either case, nothing else.
std::optional<QUuid> parseCanonicalUuid(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != u'-' : !isHexDigit(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

std::optional<TunnelConfig> decodeRecord(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    QJsonObject object = value.toObject();
    const QJsonValue id = object.value(idKey);
    const QJsonValue name = object.value(nameKey);
    const QJsonValue kind = object.value(kindKey);
    // A missing member reads as Undefined and null as Null: neither is a string or a bool.
    if (!id.isString() || !name.isString() || !(kind.isUndefined() || kind.isString()))
        return std::nullopt;
    const std::optional<QUuid> uuid = parseCanonicalUuid(id.toString());
    if (!uuid)
        return std::nullopt;
    TunnelConfig tunnel { *uuid, name.toString(), QString(), false };
    if (kind.isString())
        tunnel.kind = kind.toString();
    if (!tunnel.isKnownKind()) {
        // Whatever else it holds means something to a newer version only.
        tunnel.hostname = object.value(hostnameKey).toString();
        tunnel.startOnLaunch = object.value(startOnLaunchKey).toBool();
        tunnel.otherMembers = object;
        return tunnel;
    }
    const QJsonValue hostname = object.take(hostnameKey);
    const QJsonValue startOnLaunch = object.take(startOnLaunchKey);
    // Token records have had both from the start; the later kinds may leave
    // them out (a quick tunnel has no hostname).
    const bool mayLeaveOut = tunnel.kindName() != QStringView(TunnelConfig::tokenKind);
    if (!(hostname.isString() || (mayLeaveOut && hostname.isUndefined()))
        || !(startOnLaunch.isBool() || (mayLeaveOut && startOnLaunch.isUndefined())))
        return std::nullopt;
    tunnel.hostname = hostname.toString();
    tunnel.startOnLaunch = startOnLaunch.toBool();
    object.remove(idKey);
    object.remove(nameKey);
    // A token found here is never written back to a file in the clear.
    object.remove(u"token"_s);
    for (const auto& [key, member] : textMembers) {
        const QJsonValue text = object.take(*key);
        if (text.isUndefined())
            continue;
        if (!text.isString())
            return std::nullopt;
        tunnel.*member = text.toString();
    }
    tunnel.otherMembers = object;
    return tunnel;
}

QString canonical(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

bool sameText(const QString& a, const QString& b)
{
    return a == b || canonical(a) == canonical(b);
}

} // namespace

std::optional<QUrl> TunnelConfig::browserURL() const
{
    const QString trimmed = hostname.trimmed(); // QChar::isSpace: Unicode white space and line breaks
    if (trimmed.isEmpty())
        return std::nullopt;
    // Only a scheme at the very start counts as one ("example.org/?next=https://…" is a host with a query),
    // so a bare host with a path or query still gets https:// rather than going out as a relative path.
    static const QRegularExpression leadingScheme(u"^[A-Za-z][A-Za-z0-9+.-]*://"_s);
    const QString text = leadingScheme.match(trimmed).hasMatch() ? trimmed : u"https://"_s + trimmed;
    const QUrl address(text, QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty() || address.host().isEmpty())
        return std::nullopt;
    return address;
}

QList<std::pair<QString, QString>> TunnelConfig::connectionEnvironment() const
{
    QList<std::pair<QString, QString>> environment;
    static const QStringList protocols { u"auto"_s, u"quic"_s, u"http2"_s };
    static const QStringList ipVersions { u"4"_s, u"6"_s, u"auto"_s };
    if (protocol && protocols.contains(*protocol))
        environment.append({ u"TUNNEL_TRANSPORT_PROTOCOL"_s, *protocol });
    if (edgeIpVersion && ipVersions.contains(*edgeIpVersion))
        environment.append({ u"TUNNEL_EDGE_IP_VERSION"_s, *edgeIpVersion });
    return environment;
}

QString TunnelConfig::addressLabel(const QUrl& address)
{
    const QString scheme = address.scheme();
    if (scheme == u"https"_s)
        return address.host();
    return scheme + u"://"_s + address.host();
}

QByteArray TunnelConfig::encodeList(const QList<TunnelConfig>& tunnels)
{
    QJsonArray array;
    for (const TunnelConfig& tunnel : tunnels) {
        if (!tunnel.isKnownKind()) {
            array.append(tunnel.otherMembers);
            continue;
        }
        QJsonObject object = tunnel.otherMembers;
        object.insert(idKey, idText(tunnel.id));
        object.insert(nameKey, tunnel.name);
        object.insert(hostnameKey, tunnel.hostname);
        object.insert(startOnLaunchKey, tunnel.startOnLaunch);
        for (const auto& [key, member] : textMembers) {
            if (const std::optional<QString>& text = tunnel.*member)
                object.insert(*key, *text);
        }
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<TunnelConfig>> TunnelConfig::decodeList(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<TunnelConfig> tunnels;
    tunnels.reserve(array.size());
    for (const QJsonValue& value : array) {
        std::optional<TunnelConfig> tunnel = decodeRecord(value);
        if (!tunnel)
            return std::nullopt;
        tunnels.append(std::move(*tunnel));
    }
    return tunnels;
}

QString TunnelConfig::idText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool operator==(const TunnelConfig& a, const TunnelConfig& b)
{
    return a.id == b.id && a.startOnLaunch == b.startOnLaunch && sameText(a.name, b.name)
        && sameText(a.hostname, b.hostname) && a.kind == b.kind && a.url == b.url && a.listen == b.listen
        && a.configFile == b.configFile && a.protocol == b.protocol && a.edgeIpVersion == b.edgeIpVersion
        && a.otherMembers == b.otherMembers;
}

size_t qHash(const TunnelConfig& tunnel, size_t seed)
{
    return qHashMulti(seed, tunnel.id, canonical(tunnel.name), canonical(tunnel.hostname), tunnel.startOnLaunch);
}
