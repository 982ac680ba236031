#pragma once

#include "platform/NetworkMonitor.h"

#include <memory>

struct _GNetworkMonitor;

// GLib's GNetworkMonitor: NetworkManager where it runs, the kernel's routing
// table (netlink) otherwise. Its signals arrive on the thread-default GLib
// main context, which Qt's event dispatcher on Linux runs: so they reach us
// on the main loop with no thread and no polling of our own.
class GioNetworkMonitor : public NetworkMonitor
{
    Q_OBJECT

public:
    // Nothing when GLib's signals could never reach us: an event loop that is
    // not GLib's (QT_NO_GLIB) never runs GLib's sources, and a monitor whose
    // news never arrives would hold tunnels for a network it cannot see come.
    static std::unique_ptr<GioNetworkMonitor> create();
    ~GioNetworkMonitor() override;

    bool isNetworkAvailable() const override;

private:
    explicit GioNetworkMonitor(_GNetworkMonitor* monitor);
    static void onNetworkChanged(_GNetworkMonitor* monitor, int available, void* self);

    _GNetworkMonitor* m_monitor = nullptr; // GIO's singleton, one reference ours
    unsigned long m_handler = 0;
};
