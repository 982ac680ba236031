#pragma once

#include "supervision/TunnelKind.h"

#include <QCoreApplication>

// A locally managed tunnel: `tunnel run` with the user's own config.yml,
// which names the tunnel, its credentials file and its ingress rules. The
// menu opens each hostname of those rules, as the file says at the start.
class ConfigKind : public TunnelKind
{
    Q_DECLARE_TR_FUNCTIONS(ConfigKind)

public:
    using TunnelKind::TunnelKind;

    Secret secret() const override { return Secret::None; }
    Launch launch(const std::optional<QString>& secret) const override;
    bool takeLine(QByteArrayView utf8, Facts& facts) override;
    QList<Offer> offers(const TunnelState& state, const Facts& facts) const override;

    // What a line of cloudflared says about the config file in words, for the
    // lines it prints when it cannot start at all; none for other lines.
    static std::optional<QString> failureOf(QByteArrayView line);

private:
    // The ingress hostnames, read afresh for each start.
    mutable QStringList m_hostnames;
};
