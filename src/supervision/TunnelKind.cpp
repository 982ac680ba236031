/*
 * Keeps a kind's own copy of its record, unaffected by later list edits.
 */
#include "supervision/TunnelKind.h"

TunnelKind::TunnelKind(TunnelConfig config)
    : m_config(std::move(config))
{ }

TunnelKind::~TunnelKind() = default;

std::optional<QString> TunnelKind::detail(const TunnelState&, const Facts&) const
{
    return std::nullopt;
}
