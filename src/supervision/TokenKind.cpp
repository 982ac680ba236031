#include "supervision/TokenKind.h"

#include "supervision/OwnCloudflaredConfig.h"

using namespace Qt::StringLiterals;

TunnelKind::Launch TokenKind::launch(const std::optional<QString>& secret) const
{
    Launch launch;
    if (const std::optional<QString> problem = OwnCloudflaredConfig::ensure()) {
        launch.cannotStart = *problem;
        return launch;
    }
    // --config belongs to `tunnel`: after `run` cloudflared refuses it.
    launch.arguments = { u"tunnel"_s, u"--no-autoupdate"_s, u"--config"_s, OwnCloudflaredConfig::path(), u"run"_s };
    launch.environment = config().connectionEnvironment();
    // The token goes in the environment only: a command line is anyone's to read.
    launch.environment.append({ u"TUNNEL_TOKEN"_s, secret.value_or(QString()) });
    return launch;
}

bool TokenKind::takeLine(QByteArrayView utf8, Facts& facts)
{
    return m_quic.takeLine(utf8, facts);
}

QList<TunnelKind::Offer> TokenKind::offers(const TunnelState& state, const Facts&) const
{
    const std::optional<QUrl> address = config().browserURL();
    if (!address)
        return {};
    Offer open;
    open.address = *address;
    open.visible = state.kind() == TunnelState::Kind::Connected;
    return { open };
}
