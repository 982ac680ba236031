#pragma once

#include "model/TunnelConfig.h"
#include "supervision/TunnelKind.h"

#include <memory>

// The kind of a tunnel's record, made for one start.
namespace TunnelKinds {

// None for a kind this version does not run (TunnelConfig::isKnownKind).
std::unique_ptr<TunnelKind> make(const TunnelConfig& config);

} // namespace TunnelKinds
