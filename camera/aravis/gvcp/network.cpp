/*
 * Asks the Linux kernel about IPv4 interfaces, routes and neighbours, and writes addresses as
 * text. Interfaces come from getifaddrs, a route from one netlink request, and neighbours from the
 * ARP table under /proc. addressAnswered ties the last of these to a probe: it sends a datagram to
 * start address resolution, then polls the table. Values are converted to network byte order only
 * where they enter a kernel structure, and back where they leave one. No state is kept between
 * calls.
 */
#include "camera/aravis/gvcp/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace gvcp {

namespace {

int prefixOf(std::uint32_t mask)
{
    int n = 0;
    while (n < 32 && (mask & (0x80000000u >> n)))
        ++n;
    return n;
}

}

std::string ipText(std::uint32_t ip)
{
    char text[16]; // "255.255.255.255"
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xffu, (ip >> 8) & 0xffu, ip & 0xffu);
    return text;
}

std::string networkText(std::uint32_t ip, std::uint32_t mask)
{
    return ipText(ip & mask) + "/" + std::to_string(prefixOf(mask));
}

std::vector<Interface> interfaces()
{
    std::vector<Interface> found;
    ifaddrs *all = nullptr;
    if (::getifaddrs(&all) != 0)
        return found;
    for (const ifaddrs *i = all; i; i = i->ifa_next) {
        // An entry may come without an address, so that is tested before its family is read. An
        // interface with two IPv4 addresses has two entries and is returned twice, under the same
        // index.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) || !i->ifa_netmask)
            continue;
        Interface f;
        f.name = i->ifa_name;
        f.index = int(::if_nametoindex(i->ifa_name));
        f.ip = ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        f.mask = ntohl(reinterpret_cast<const sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr);
        f.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        // if_nametoindex gives 0 when it finds no such interface, for example one removed since
        // the list was taken; that entry is left out.
        if (f.index > 0)
            found.push_back(f);
    }
    ::freeifaddrs(all);
    return found;
}

// One RTM_GETROUTE to the kernel: what `ip route get` asks.
Route routeTo(std::uint32_t ip)
{
    Route route;
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return route;
    struct
    {
        nlmsghdr header;
        rtmsg message;
        char attributes[32];
    } request{};
    // The length is set twice. At first it covers header and message, 16 + 12 = 28 bytes, which is
    // where the attribute is placed; afterwards it grows by the attribute's 8 bytes to 36. Setting
    // the final length first would put the attribute in the wrong place.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = AF_INET;
    // All 32 bits count: the question is about this one host, not a network.
    request.message.rtm_dst_len = 32;
    auto *attribute =
        reinterpret_cast<rtattr *>(reinterpret_cast<char *>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = RTA_LENGTH(4);
    const std::uint32_t destination = htonl(ip);
    std::memcpy(RTA_DATA(attribute), &destination, 4);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(4);

    char answer[4096];
    // Stays -1 when sending fails or nothing arrives within a second, so the loop below is skipped
    // and the route keeps index 0.
    ssize_t n = -1;
    if (::send(fd, &request, request.header.nlmsg_len, 0) >= 0) {
        pollfd in{fd, POLLIN, 0};
        if (::poll(&in, 1, 1000) > 0)
            n = ::recv(fd, answer, sizeof answer, 0);
    }
    ::close(fd);
    for (auto *h = reinterpret_cast<nlmsghdr *>(answer); n > 0 && NLMSG_OK(h, std::size_t(n)); h = NLMSG_NEXT(h, n)) {
        // The kernel reports a failed lookup with another message type, which leaves the route
        // empty as well.
        if (h->nlmsg_type != RTM_NEWROUTE)
            break;
        const auto *message = static_cast<rtmsg *>(NLMSG_DATA(h));
        int length = int(RTM_PAYLOAD(h));
        bool gateway = false;
        // RTA_NEXT takes each attribute's size off length, which is how RTA_OK finds the end.
        for (auto *a = RTM_RTA(message); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type == RTA_OIF)
                std::memcpy(&route.index, RTA_DATA(a), sizeof route.index);
            else if (a->rta_type == RTA_GATEWAY)
                gateway = true;
        }
        // A gateway attribute means that the next hop is a router, so the address is not on the
        // link even though the interface is known.
        route.onLink = route.index > 0 && !gateway && message->rtm_type != RTN_UNREACHABLE;
        break;
    }
    return route;
}

namespace {

// What the kernel's neighbour table says of ip on the device: 1 someone
// answers for it, 0 nobody has yet, -1 no entry.
int neighbour(std::uint32_t ip, const std::string &device)
{
    std::ifstream table("/proc/net/arp");
    std::string line;
    std::getline(table, line); // the heading
    const std::string address = ipText(ip);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string at, type, flags, hardware, mask, on;
        // The columns are read in the table's order; address and device must both match, since the
        // same address can be listed on several interfaces.
        fields >> at >> type >> flags >> hardware >> mask >> on;
        if (at != address || on != device)
            continue;
        // ATF_COM: the entry is complete, someone answered.
        return (std::stoul(flags, nullptr, 16) & 0x2) ? 1 : 0;
    }
    return -1;
}

}

bool addressAnswered(std::uint32_t ip, const Interface &on, int waitMs)
{
    // A complete entry already in the table settles it without sending or waiting.
    if (neighbour(ip, on.name) == 1)
        return true;
    // A datagram to the discard port is enough for the kernel to ask who has
    // the address; nobody needs to read it.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // nothing can be learnt: take it as taken
    ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, on.name.c_str(), socklen_t(on.name.size()));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = htonl(ip);
    const char probe = 0;
    ::sendto(fd, &probe, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    // The steady clock keeps the wait right when the system time is changed. With a waitMs of 0
    // the loop does not run and the answer is false.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // An incomplete entry (0) and a missing one (-1) both mean to keep looking, every 5 ms
        // until the time is up.
        answered = neighbour(ip, on.name) == 1;
    }
    ::close(fd);
    return answered;
}

}
