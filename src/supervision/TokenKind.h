#pragma once

#include "supervision/QuicDialWatch.h"
#include "supervision/TunnelKind.h"

// A tunnel managed in Cloudflare's dashboard: `tunnel run` with the token
// from the keyring in TUNNEL_TOKEN, and "Open" for its hostname once connected.
class TokenKind : public TunnelKind
{
public:
    using TunnelKind::TunnelKind;

    Secret secret() const override { return Secret::Required; }
    Launch launch(const std::optional<QString>& secret) const override;
    bool takeLine(QByteArrayView utf8, Facts& facts) override;
    QList<Offer> offers(const TunnelState& state, const Facts& facts) const override;

private:
    QuicDialWatch m_quic;
};
