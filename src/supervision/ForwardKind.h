#pragma once

#include "supervision/TunnelKind.h"

#include <QCoreApplication>

// A forward to an application behind Cloudflare Access: `access tcp` listens
// on a local address (127.0.0.1:2222 unless the record says another) and
// carries each connection to the application's hostname. An optional service
// token from the keyring logs in without a browser; without one cloudflared
// prints a login page to open. `access` reads no config.yml and takes no
// --config, and SIGTERM kills it outright.
class ForwardKind : public TunnelKind
{
    Q_DECLARE_TR_FUNCTIONS(ForwardKind)

public:
    static constexpr auto defaultListen = u"127.0.0.1:2222";

    using TunnelKind::TunnelKind;

    Secret secret() const override { return Secret::Optional; }
    Launch launch(const std::optional<QString>& secret) const override;
    bool takeLine(QByteArrayView utf8, Facts& facts) override;
    bool stopsBySignal() const override { return true; }
    QList<Offer> offers(const TunnelState& state, const Facts& facts) const override;
    std::optional<QString> detail(const TunnelState& state, const Facts& facts) const override;

    // The local address: the record's, trimmed, or the default.
    QString listenAddress() const;

    // The address of "Start Websocket listener host=127.0.0.1:2222".
    static std::optional<QString> listenerAddressOf(QByteArrayView line);
    // The port of a listener that could not bind its address ("… listen tcp
    // 127.0.0.1:2222: bind: address already in use"); none for other lines.
    static std::optional<QString> portInUseOf(QByteArrayView line);

private:
    bool m_loginUrlNext = false; // the line before announced a login page
};
