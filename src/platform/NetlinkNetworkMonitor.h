#pragma once

#include "platform/NetworkMonitor.h"

#include <QSocketNotifier>
#include <memory>
#include <optional>

// The kernel's routing table, read over netlink: the network is available
// while the main table holds a default route (IPv4 or IPv6), as GLib's own
// netlink monitor judges it. The kernel announces each route change on a
// socket that the main loop watches, so this costs no thread and no polling;
// after a burst of changes the table is read once more, which the kernel
// answers at once.
class NetlinkNetworkMonitor : public NetworkMonitor
{
    Q_OBJECT

public:
    // Nothing when the kernel's route announcements cannot be had (no
    // netlink in a sandbox): a monitor that never hears the network come
    // back would hold tunnels for it forever.
    static std::unique_ptr<NetlinkNetworkMonitor> create();
    ~NetlinkNetworkMonitor() override;

    bool isNetworkAvailable() const override;

private:
    NetlinkNetworkMonitor(int announcements, bool available);
    void onAnnouncements();
    // Whether the main table has a default route; nothing when it cannot be read.
    static std::optional<bool> readDefaultRoute();

    const int m_announcements; // our socket, closed with us
    bool m_available;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
