#include "supervision/ForwardKind.h"

#include "model/ServiceToken.h"

#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

constexpr QByteArrayView listenerMarker = "Start Websocket listener host=";
constexpr QByteArrayView inUseMarker = ": bind: address already in use";
constexpr QByteArrayView listenMarker = "listen tcp ";
// cloudflared's words before the login page, whether it could open a browser
// itself ("A browser window should have opened at the following URL:") or
// not ("Please open the following URL and log in with your Cloudflare
// account:"); the address follows on a line of its own.
constexpr QByteArrayView loginLeadIn = "the following URL";

} // namespace

QString ForwardKind::listenAddress() const
{
    const QString listen = config().listen.value_or(QString()).trimmed();
    return listen.isEmpty() ? QString::fromUtf16(defaultListen) : listen;
}

TunnelKind::Launch ForwardKind::launch(const std::optional<QString>& secret) const
{
    Launch launch;
    const QString hostname = config().hostname.trimmed();
    if (hostname.isEmpty()) {
        launch.refusal = tr("No application to forward to: set its hostname in Settings");
        return launch;
    }
    // Each value in the same argument as its option, so that none can be
    // read as an option of its own.
    launch.arguments = { u"access"_s, u"tcp"_s, u"--hostname="_s + hostname, u"--url="_s + listenAddress() };
    if (secret) {
        const std::optional<ServiceToken> token = ServiceToken::decode(*secret);
        if (!token) {
            launch.refusal = tr("The service token in the keyring cannot be read: enter it again in Settings");
            return launch;
        }
        // In the environment only: a command line is anyone's to read.
        launch.environment = { { u"TUNNEL_SERVICE_TOKEN_ID"_s, token->clientID },
            { u"TUNNEL_SERVICE_TOKEN_SECRET"_s, token->clientSecret } };
    }
    return launch;
}

std::optional<QString> ForwardKind::listenerAddressOf(QByteArrayView line)
{
    const qsizetype marker = line.indexOf(listenerMarker);
    if (marker < 0)
        return std::nullopt;
    QByteArrayView address = line.sliced(marker + listenerMarker.size());
    const qsizetype space = address.indexOf(' ');
    if (space >= 0)
        address = address.first(space);
    // An address and a port, nothing else: it is shown and copied as it is.
    bool plain = !address.isEmpty() && address.size() <= 64;
    for (const char c : address)
        plain = plain
            && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == ':'
                || c == '-' || c == '[' || c == ']');
    if (!plain)
        return std::nullopt;
    return QString::fromLatin1(address);
}

std::optional<QString> ForwardKind::portInUseOf(QByteArrayView line)
{
    const qsizetype inUse = line.indexOf(inUseMarker);
    if (inUse < 0)
        return std::nullopt;
    const QByteArrayView before = line.first(inUse);
    const qsizetype listen = before.lastIndexOf(listenMarker);
    const qsizetype colon = before.lastIndexOf(':');
    if (listen < 0 || colon < listen)
        return std::nullopt;
    const QByteArrayView port = before.sliced(colon + 1);
    bool digits = !port.isEmpty() && port.size() <= 5;
    for (const char c : port)
        digits = digits && c >= '0' && c <= '9';
    return digits ? QString::fromLatin1(port) : QString();
}

bool ForwardKind::takeLine(QByteArrayView utf8, Facts& facts)
{
    if (std::exchange(m_loginUrlNext, false)) {
        const QUrl page(QString::fromUtf8(utf8).trimmed(), QUrl::StrictMode);
        // Only a web page is offered to the browser.
        if (page.isValid() && page.scheme() == u"https"_s && !page.host().isEmpty() && page != facts.loginUrl) {
            facts.loginUrl = page;
            return true;
        }
        return false;
    }
    if (utf8.contains(loginLeadIn)) {
        m_loginUrlNext = true;
        return false;
    }
    if (utf8.contains(listenerMarker)) {
        std::optional<QString> address = listenerAddressOf(utf8);
        if (!address || (facts.listening && facts.address == address))
            return false;
        facts.listening = true;
        facts.address = std::move(address);
        return true;
    }
    if (utf8.contains(inUseMarker)) {
        const std::optional<QString> port = portInUseOf(utf8);
        if (!port)
            return false;
        facts.listening = false;
        facts.address.reset();
        facts.failure = port->isEmpty() ? tr("The local address %1 is already in use").arg(listenAddress())
                                        : tr("Port %1 is already in use").arg(*port);
        // Taken by another program: trying again at once would only fail again.
        facts.refusedForNow = true;
        return true;
    }
    return false;
}

QList<TunnelKind::Offer> ForwardKind::offers(const TunnelState& state, const Facts& facts) const
{
    Offer copy;
    copy.action = Offer::Action::Copy;
    copy.text = facts.address.value_or(QString());
    copy.visible = facts.listening && facts.address && state.isRunning();
    return { copy };
}

std::optional<QString> ForwardKind::detail(const TunnelState& state, const Facts& facts) const
{
    if (!facts.listening || !facts.address || !state.isRunning() || state.kind() == TunnelState::Kind::Stopping)
        return std::nullopt;
    return tr("Listening on %1").arg(*facts.address);
}
