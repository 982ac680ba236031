/*
 * Runs a tunnel that needs only a local address: the configured service becomes the child's
 * arguments, and the child's output lines become facts. takeLine() passes each line to the QUIC
 * watch, then looks for the assigned address or a refusal. offers() and detail() combine those
 * facts with the tunnel's state, since an address alone doesn't say whether it can be reached.
 */
#include "supervision/QuickKind.h"

#include "model/Text.h"
#include "supervision/OwnCloudflaredConfig.h"

#include <QUrl>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The leading dot makes endsWith() match at a label's edge: "a.trycloudflare.com" fits,
// "atrycloudflare.com" doesn't.
constexpr QByteArrayView addressDomain = ".trycloudflare.com";

// ASCII only, so a host ends at the first "/", ":", "@" or space.
bool isHostByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

QString hostOf(const QString& address)
{
    return Text::isolated(QUrl(address).host());
}

} // namespace

std::optional<QString> QuickKind::serviceUrl(const QString& url)
{
    const QString trimmed = url.trimmed();
    bool isPort = false;
    const uint port = trimmed.toUInt(&isPort);
    // toUInt() also takes a sign, so "+8080" would count as a port; with the digit check it goes
    // on to the URL parse and is refused there for want of a scheme.
    if (isPort && std::all_of(trimmed.cbegin(), trimmed.cend(), [](QChar c) { return c.isDigit(); })) {
        if (port == 0 || port > 65535)
            return std::nullopt;
        return u"http://localhost:%1"_s.arg(port);
    }
    // Strict parsing refuses malformed input instead of repairing it. "localhost:8080" is refused
    // too: "localhost" is read as its scheme.
    const QUrl parsed(trimmed, QUrl::StrictMode);
    if (!parsed.isValid() || (parsed.scheme() != u"http"_s && parsed.scheme() != u"https"_s) || parsed.host().isEmpty())
        return std::nullopt;
    return parsed.toString(QUrl::FullyEncoded);
}

TunnelKind::Launch QuickKind::launch(const std::optional<QString>&) const
{
    Launch launch;
    const std::optional<QString> service = serviceUrl(config().url.value_or(QString()));
    if (!service) {
        launch.refusal = tr("No local service to publish: set its address in Settings");
        return launch;
    }
    // Done before each start, as the arguments name this file; a failure here is kept apart from a
    // refusal over the configuration.
    if (const std::optional<QString> problem = OwnCloudflaredConfig::ensure()) {
        launch.cannotStart = *problem;
        return launch;
    }
    // One argument: the address can never be read as an option of its own.
    launch.arguments
        = { u"tunnel"_s, u"--no-autoupdate"_s, u"--config"_s, OwnCloudflaredConfig::path(), u"--url="_s + *service };
    launch.environment = config().connectionEnvironment();
    return launch;
}

std::optional<QString> QuickKind::addressOf(QByteArrayView line)
{
    constexpr QByteArrayView opening = "|  https://";
    const qsizetype start = line.indexOf(opening);
    if (start < 0)
        return std::nullopt;
    const qsizetype hostStart = start + opening.size();
    qsizetype hostEnd = hostStart;
    while (hostEnd < line.size() && isHostByte(line[hostEnd]))
        ++hostEnd;
    // Names are case-blind; only lines of the box get this far.
    const QByteArray host = line.sliced(hostStart, hostEnd - hostStart).toByteArray().toLower();
    // A name of its own before the domain, and only the box's padding after.
    if (host.size() <= addressDomain.size() || !host.endsWith(addressDomain) || host.startsWith('.')
        || host.contains(".."))
        return std::nullopt;
    const QByteArrayView rest = line.sliced(hostEnd);
    const qsizetype padding = std::find_if(rest.begin(), rest.end(), [](char c) { return c != ' '; }) - rest.begin();
    // Refuses a host followed directly by a path or port (no padding), a line without the closing
    // bar, and one with more text after it.
    if (padding == 0 || padding == rest.size() || rest.sliced(padding) != "|")
        return std::nullopt;
    return u"https://"_s + QString::fromLatin1(host);
}

bool QuickKind::takeLine(QByteArrayView utf8, Facts& facts)
{
    // First and for every line, since the watch counts failures across lines.
    bool changed = m_quic.takeLine(utf8, facts);
    if (utf8.contains(addressDomain)) {
        if (std::optional<QString> address = addressOf(utf8); address && address != facts.address) {
            facts.address = std::move(address);
            changed = true;
        }
    } else if (utf8.contains("failed to unmarshal quick Tunnel")) {
        // What cloudflared makes of the service's "error code: 1015" page, its
        // answer to too many requests: asking again at once is refused again.
        facts.failure = tr("Cloudflare refused a new quick tunnel for now (too many requests)");
        facts.refusedForNow = true;
        changed = true;
    }
    return changed;
}

QList<TunnelKind::Offer> QuickKind::offers(const TunnelState& state, const Facts& facts) const
{
    Offer open;
    Offer copy;
    copy.action = Offer::Action::Copy;
    if (facts.address) {
        open.address = QUrl(*facts.address);
        copy.text = *facts.address;
    }
    // Assigned is not yet reachable: the page opens once a connection is up.
    open.visible = facts.address && state.kind() == TunnelState::Kind::Connected;
    copy.visible = facts.address && state.isRunning();
    return { open, copy };
}

std::optional<QString> QuickKind::detail(const TunnelState& state, const Facts& facts) const
{
    if (!facts.address)
        return std::nullopt;
    switch (state.kind()) {
    case TunnelState::Kind::Starting:
        return tr("%1 · assigned, not reachable yet").arg(hostOf(*facts.address));
    case TunnelState::Kind::Connected:
        return tr("%1 · connected").arg(hostOf(*facts.address));
    default:
        return std::nullopt;
    }
}
