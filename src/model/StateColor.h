#pragma once

#include <QtGlobal>

// The state colours every view of a tunnel shares (tray icon, menu dots, list
// dots, log lines), as 0xRRGGBB: green for connected, orange while on the way
// (starting, reconnecting, stopping), red for failed. The faint grey of a
// stopped tunnel comes from the palette of whoever draws it.
namespace StateColor {

inline constexpr quint32 green = 0x28A745;
inline constexpr quint32 orange = 0xE67E00;
inline constexpr quint32 red = 0xD93025;

} // namespace StateColor
