/*
 * Turns the text typed into a field into the value to store, or into nothing when a rule fails.
 * Each public function trims its input first, then checks it with the private helpers or with Qt's
 * URL and path functions. Nothing is looked up on the network or the disk, so a value that passes
 * is well formed but may still lead nowhere.
 */
#include "ui/TunnelInput.h"

#include <QDir>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

std::optional<int> portOf(const QString& text)
{
    // Plain digits only, so a sign or an inner space fails, and at most five of them, so toInt()
    // cannot overflow. "70000" gets through here and fails the range check.
    static const QRegularExpression digits(u"^[0-9]{1,5}$"_s);
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

bool isLoopbackIPv4(const QString& host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        static const QRegularExpression octet(u"^[0-9]{1,3}$"_s);
        if (!octet.match(part).hasMatch() || part.toInt() > 255)
            return false;
    }
    return parts.first().toInt() == 127;
}

bool isLoopbackIPv6(const QString& host)
{
    // The pattern alone would also take "0:0:1", so the text must start with "::" or have all
    // seven colons: "::1" and "0:0:0:0:0:0:0:1" pass.
    static const QRegularExpression loopback(u"^(?:0{0,4}:){2,7}0{0,3}1$"_s);
    return loopback.match(host).hasMatch() && (host.startsWith(u"::"_s) || host.count(u':') == 7);
}

// A DNS name or an IPv4 address: letters, digits, hyphens and dots.
bool isHostName(const QString& host)
{
    // The lookahead caps the whole name at 253 characters; each label has 1 to 63 and neither
    // starts nor ends with a hyphen. One final dot is allowed.
    static const QRegularExpression name(
        u"^(?=.{1,253}$)[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"_s);
    return name.match(host).hasMatch();
}

} // namespace

std::optional<QString> TunnelInput::localServiceUrl(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Comes before the URL parsing, which would find no scheme in a bare "8080".
    if (const std::optional<int> port = portOf(trimmed))
        return u"http://localhost:%1"_s.arg(*port);
    const QUrl address(trimmed, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    // "localhost:3000" is refused here, because its "localhost" parses as the scheme.
    if (!address.isValid() || (scheme != u"http"_s && scheme != u"https"_s) || address.host().isEmpty())
        return std::nullopt;
    return trimmed;
}

std::optional<TunnelInput::ListenAddress> TunnelInput::listenAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    ListenAddress listen;
    listen.text = trimmed;
    QString portText;
    if (trimmed.startsWith(u'[')) {
        // For "[::1]:2222" the bracket is at 4, so the host is the three characters from 1 and the
        // port starts at 6.
        const qsizetype close = trimmed.indexOf(u"]:"_s);
        if (close < 0)
            return std::nullopt;
        listen.host = trimmed.mid(1, close - 1);
        portText = trimmed.mid(close + 2);
        static const QRegularExpression ipv6(u"^[0-9A-Fa-f:.]+$"_s);
        if (!listen.host.contains(u':') || !ipv6.match(listen.host).hasMatch())
            return std::nullopt;
        listen.loopback = isLoopbackIPv6(listen.host);
    } else {
        // An unbracketed "::1:2222" splits into "::1" and "2222", and isHostName() then refuses
        // the colons. Zero means an empty host.
        const qsizetype colon = trimmed.lastIndexOf(u':');
        if (colon <= 0)
            return std::nullopt;
        listen.host = trimmed.left(colon);
        portText = trimmed.mid(colon + 1);
        if (!isHostName(listen.host))
            return std::nullopt;
        listen.loopback = isLoopbackIPv4(listen.host) || listen.host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0;
    }
    const std::optional<int> port = portOf(portText);
    if (!port)
        return std::nullopt;
    listen.port = *port;
    return listen;
}

std::optional<QString> TunnelInput::applicationHostname(const QString& text)
{
    const QString trimmed = text.trimmed();
    // The dot requirement turns away single labels such as "localhost".
    if (!isHostName(trimmed) || !trimmed.contains(u'.'))
        return std::nullopt;
    return trimmed;
}

std::optional<QString> TunnelInput::configFilePath(const QString& text, const QString& home)
{
    QString path = text.trimmed();
    // "~name/x" is not expanded, so it stays relative and is refused below.
    if (path == u"~"_s || path.startsWith(u"~/"_s))
        path = home + path.mid(1);
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    return QDir::cleanPath(path);
}
