#include "supervision/QuicDialWatch.h"

bool QuicDialWatch::takeLine(QByteArrayView utf8, TunnelKind::Facts& facts)
{
    // Both lines cloudflared writes for a failed dial name "quic"; most lines
    // do not, and leave after this one scan.
    if (!utf8.contains("quic"))
        return false;
    if (utf8.contains("Registered tunnel connection")) {
        m_failures = 0;
        return std::exchange(facts.quicDialsFailing, false);
    }
    if (!utf8.contains("failed to dial to edge with quic") && !utf8.contains("Failed to create new quic connection"))
        return false;
    if (++m_failures < failuresBeforeHint || facts.quicDialsFailing)
        return false;
    facts.quicDialsFailing = true;
    return true;
}
