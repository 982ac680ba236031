#pragma once

// The task-bar badge through the Unity LauncherEntry D-Bus signal.
namespace LauncherEntry {
} // namespace LauncherEntry
