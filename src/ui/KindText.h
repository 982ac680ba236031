#pragma once

#include "model/TunnelConfig.h"

#include <QString>

// How each kind of tunnel is named to the user, and the one line that says
// what a tunnel of that kind is about (its hostname, its local service, its
// config file), as the tunnel list and the editor show them.
namespace KindText {

// "Token", "Quick", "Forward", "Config file"; for a kind this version does not
// know, that it needs a newer Pipewick.
QString label(const QString& kind);

// The kind, and after it what sets this tunnel apart, where it has that.
QString summary(const TunnelConfig& tunnel);

} // namespace KindText
