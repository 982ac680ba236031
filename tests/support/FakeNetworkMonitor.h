#pragma once

// A network monitor the test drives: it says what it is told and reports each
// change as GLib's does, the network's reading after it. No signals of its
// own, so no Q_OBJECT (and no moc in the support library).

#include "platform/NetworkMonitor.h"

class FakeNetworkMonitor : public NetworkMonitor
{
public:
    explicit FakeNetworkMonitor(bool available)
        : m_available(available)
    { }
    bool isNetworkAvailable() const override { return m_available; }
    void change(bool available)
    {
        m_available = available;
        Q_EMIT networkChanged(available);
    }

private:
    bool m_available;
};
