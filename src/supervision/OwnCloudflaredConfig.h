#pragma once

#include <QString>
#include <optional>

// A config.yml of Pipewick's own that sets nothing, named with --config on
// every child: without it cloudflared reads the user's ~/.cloudflared/config.yml
// (or /etc/cloudflared's) even for a token run, and a metrics address or a log
// level there would reach every tunnel. It holds `{}`, as an empty file or one
// with only a comment makes cloudflared log an error first.
namespace OwnCloudflaredConfig {

// In the settings folder, beside the settings file.
QString path();

// Makes sure the file is there as written: a regular file of this user, not
// writable by others, holding exactly `{}`; anything else is replaced
// atomically. Returns why it could not be.
[[nodiscard]] std::optional<QString> ensure();

} // namespace OwnCloudflaredConfig
