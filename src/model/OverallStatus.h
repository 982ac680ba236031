#pragma once

// The summary of all tunnels that the tray icon shows; `Problem` ranks over
// `Connecting` over `Connected` over `Idle`.
enum class OverallStatus { Idle, Connecting, Connected, Problem };
