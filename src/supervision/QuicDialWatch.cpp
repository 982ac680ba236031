#include "supervision/QuicDialWatch.h"

#include <cstring>

namespace {

// Every line of the output passes here: memchr skips to each place the
// part's first letter stands (a "q" is rare in cloudflared's lines), several
// times faster than QByteArrayView::contains, which in Qt 6.4 hashes every
// byte of the line.
bool holds(QByteArrayView line, QByteArrayView part)
{
    const char* at = line.data();
    const char* const end = line.data() + line.size();
    while (end - at >= part.size()) {
        at = static_cast<const char*>(std::memchr(at, part.front(), size_t(end - at - part.size() + 1)));
        if (!at)
            return false;
        if (std::memcmp(at, part.data(), size_t(part.size())) == 0)
            return true;
        ++at;
    }
    return false;
}

} // namespace

bool QuicDialWatch::takeLine(QByteArrayView utf8, TunnelKind::Facts& facts)
{
    // Both lines cloudflared writes for a failed dial name "quic"; most lines
    // do not, and leave after this one scan.
    if (!holds(utf8, "quic"))
        return false;
    if (holds(utf8, "Registered tunnel connection")) {
        m_failures = 0;
        return std::exchange(facts.quicDialsFailing, false);
    }
    if (!holds(utf8, "failed to dial to edge with quic") && !holds(utf8, "Failed to create new quic connection"))
        return false;
    if (++m_failures < failuresBeforeHint || facts.quicDialsFailing)
        return false;
    facts.quicDialsFailing = true;
    return true;
}
