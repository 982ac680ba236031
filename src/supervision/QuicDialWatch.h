#pragma once

#include "supervision/TunnelKind.h"

#include <QByteArrayView>

// Counts a `tunnel` child's failed QUIC dials since its last registered
// connection: where UDP is blocked, every dial times out while HTTP/2 over
// TCP would connect. Past a few in a row it sets Facts::quicDialsFailing.
class QuicDialWatch
{
public:
    static constexpr int failuresBeforeHint = 3;

    // Returns whether `facts` changed.
    bool takeLine(QByteArrayView utf8, TunnelKind::Facts& facts);

private:
    int m_failures = 0;
};
