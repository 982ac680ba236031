#pragma once

#include <QString>

// Tunnel tokens: what every token starts with, and the clean-up of whatever
// the user pasted (a bare token or a whole `cloudflared tunnel run --token …`).
namespace Token {

// Tunnel tokens are Base64 of a JSON object, so they start like the Base64 of
// `{"` followed by a letter.
QString prefix();

// Reduces pasted text (a bare token, or a whole command line with its
// --token) to the bare token.
QString normalize(const QString& raw);

} // namespace Token
