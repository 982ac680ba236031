/*
 * Judges the network by whether the kernel's main routing table has a default route. One
 * long-lived, non-blocking socket receives route announcements and serves only as a wake-up; each
 * wake-up drains it and asks for the whole table over a second, short-lived socket. The answer is
 * cached in m_available, which isNetworkAvailable() returns without a system call, and is then
 * sent out as networkChanged().
 */
#include "platform/NetlinkNetworkMonitor.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Netlink messages are read into this; the kernel splits a dump to fit.
constexpr std::size_t bufferSize = 16384;

// `groups` is the mask of announcements to subscribe to; 0 gives a socket that gets only replies
// to its own requests. The address's pid stays 0, so the kernel picks a unique one and several
// sockets can coexist.
int routeSocket(int flags, unsigned groups)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | flags, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

unsigned routeTable(const rtmsg* route, int length)
{
    // rtm_table is a single byte, so a table numbered 1000 cannot fit in it; the 32-bit RTA_TABLE
    // attribute, when present, overrides it. `length` counts the attribute bytes after the rtmsg,
    // and RTA_NEXT reduces it as it goes.
    unsigned table = route->rtm_table;
    for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == RTA_TABLE && RTA_PAYLOAD(attribute) >= sizeof(unsigned))
            std::memcpy(&table, RTA_DATA(attribute), sizeof table);
    }
    return table;
}

bool isDefaultRoute(const nlmsghdr* header)
{
    // The length is checked before the cast: a message shorter than 28 bytes (16 of header, 12 of
    // rtmsg) has no complete route to look at.
    if (header->nlmsg_type != RTM_NEWROUTE || header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto* route = reinterpret_cast<const rtmsg*>(reinterpret_cast<const char*>(header) + NLMSG_HDRLEN);
    // A prefix length of 0 matches every address, which makes a default route. Requiring unicast
    // leaves out defaults that reject or discard traffic, such as "unreachable".
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
        return false;
    if (route->rtm_family != AF_INET && route->rtm_family != AF_INET6)
        return false;
    return routeTable(route, static_cast<int>(RTM_PAYLOAD(header))) == RT_TABLE_MAIN;
}

} // namespace

std::unique_ptr<NetlinkNetworkMonitor> NetlinkNetworkMonitor::create()
{
    const int announcements = routeSocket(SOCK_NONBLOCK, RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
    if (announcements < 0)
        return nullptr;
    // Subscribed before the first reading, so no change falls between the two.
    const std::optional<bool> available = readDefaultRoute();
    if (!available) {
        ::close(announcements);
        return nullptr;
    }
    return std::unique_ptr<NetlinkNetworkMonitor>(new NetlinkNetworkMonitor(announcements, *available));
}

NetlinkNetworkMonitor::NetlinkNetworkMonitor(int announcements, bool available)
    : NetworkMonitor(nullptr)
    , m_announcements(announcements)
    , m_available(available)
    , m_notifier(std::make_unique<QSocketNotifier>(announcements, QSocketNotifier::Read))
{
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &NetlinkNetworkMonitor::onAnnouncements);
}

NetlinkNetworkMonitor::~NetlinkNetworkMonitor()
{
    // The notifier goes before the descriptor it watches is closed.
    m_notifier.reset();
    ::close(m_announcements);
}

bool NetlinkNetworkMonitor::isNetworkAvailable() const
{
    return m_available;
}

void NetlinkNetworkMonitor::onAnnouncements()
{
    // What changed does not matter, only what the table says after it: the
    // burst is drained (an overflow, ENOBUFS, is the same news) and read once.
    std::array<char, bufferSize> buffer;
    // The socket is non-blocking, so EAGAIN ends the loop once it is empty. Draining comes before
    // reading the table: a change made during the reading leaves a new announcement and wakes us
    // again.
    for (;;) {
        const ssize_t got = ::recv(m_announcements, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == ENOBUFS)
            continue;
        if (got <= 0)
            break;
    }
    // A failed reading keeps the last known answer. The signal goes out either way, also when the
    // value is the same.
    if (const std::optional<bool> available = readDefaultRoute())
        m_available = *available;
    Q_EMIT networkChanged(m_available);
}

std::optional<bool> NetlinkNetworkMonitor::readDefaultRoute()
{
    const int fd = routeSocket(0, 0);
    if (fd < 0)
        return std::nullopt;
    // The kernel answers a dump at once; the bound is for a kernel that does not.
    const timeval limit { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct
    {
        nlmsghdr header;
        rtmsg route;
    } request {};
    // Header and rtmsg lie back to back, 28 bytes in all, which is also the length sent.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_UNSPEC;
    if (::send(fd, &request, request.header.nlmsg_len, 0) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    // Stays empty until NLMSG_DONE arrives, so a time-out, an error or a dump cut short is
    // reported as "unknown", not as "no route".
    std::optional<bool> result;
    bool found = false;
    std::array<char, bufferSize> buffer;
    for (bool done = false; !done;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        auto length = static_cast<unsigned>(got);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE) {
                result = found;
                done = true;
                break;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            // A dump can span several receives. If the default route is in the first and
            // NLMSG_DONE in the third, `found` carries over and the rest is still read to the end.
            found = found || isDefaultRoute(header);
        }
    }
    ::close(fd);
    return result;
}
