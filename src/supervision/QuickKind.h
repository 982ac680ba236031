#pragma once

#include "supervision/QuicDialWatch.h"
#include "supervision/TunnelKind.h"

#include <QCoreApplication>

// A quick tunnel: no account and no token, `tunnel --url` for a local
// service, and a random https://….trycloudflare.com address that Cloudflare
// assigns at each start and the child prints in a box of INF lines.
class QuickKind : public TunnelKind
{
    Q_DECLARE_TR_FUNCTIONS(QuickKind)

public:
    using TunnelKind::TunnelKind;

    Secret secret() const override { return Secret::None; }
    Launch launch(const std::optional<QString>& secret) const override;
    bool takeLine(QByteArrayView utf8, Facts& facts) override;
    QList<Offer> offers(const TunnelState& state, const Facts& facts) const override;
    std::optional<QString> detail(const TunnelState& state, const Facts& facts) const override;

    // The local service as cloudflared takes it: a bare port is
    // http://localhost:PORT; otherwise an http or https address with a host.
    // None for anything else.
    static std::optional<QString> serviceUrl(const QString& url);
    // The address on a line of the box: "|  https://NAME.trycloudflare.com   |"
    // and nothing else, as it is opened in the browser.
    static std::optional<QString> addressOf(QByteArrayView line);

private:
    QuicDialWatch m_quic;
};
