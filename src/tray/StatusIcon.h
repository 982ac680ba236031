#pragma once

#include "model/OverallStatus.h"
#include "model/TunnelState.h"

#include <QColor>
#include <QIcon>
#include <QString>
#include <QtGlobal>

// The tray glyphs and the state dots, drawn from Pipewick's own SVGs and tinted
// with the state colours at run time. Every call builds a fresh icon; the icon
// renders lazily, and crisply, at whatever size and pixel ratio it is asked for.
namespace StatusIcon {

// Design sizes in logical pixels: the tray glyph where no tray decides its size
// (a window menu, a preview), the size its 14-pixel grid and one-pixel ring are
// drawn for, and the menu dot, which stays this small inside the larger icon
// square a menu asks for.
inline constexpr int glyphSize = 16;
inline constexpr int dotSize = 9;

// Green, orange, red; for a stopped tunnel a faint grey taken from the palette,
// so that it stays faint on light and dark menus alike.
QColor colour(const TunnelState& state);
// The colour of the tray glyph; for Idle the palette's foreground colour.
QColor colour(OverallStatus status);

// The tray glyph of `status`; with `connectedCount` of 2 or more the count is
// drawn on it, because a tray icon has no text of its own. The Idle glyph is a
// mask icon, so a tray that honours masks draws it in its own foreground colour.
// A null icon when the glyph is missing from the resources.
QIcon image(OverallStatus status, qint64 connectedCount = 0);
// A filled dot in the colour of `state`; a null icon when the glyph is missing.
QIcon dot(const TunnelState& state);

// What the icons say in words (a QIcon carries no description of its own):
// "No active tunnels", "Connecting", "Tunnels connected", "A tunnel has a
// problem"; for a dot, the state's label.
QString accessibleDescription(OverallStatus status);
QString accessibleDescription(const TunnelState& state);

} // namespace StatusIcon
