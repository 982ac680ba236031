#pragma once

#include <QString>
#include <optional>

// Opening at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/pipewick.desktop, whose Exec names the binary.
namespace Autostart {

QString entryPath();

// The entry is there, is ours and is not hidden.
bool isEnabled();

// Writes (atomically) or removes the entry. Nothing on success, else a
// readable reason ("Could not write …: Permission denied").
[[nodiscard]] std::optional<QString> setEnabled(bool enabled, const QString& executablePath);

} // namespace Autostart
