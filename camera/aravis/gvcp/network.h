#ifndef GVCP_NETWORK_H
#define GVCP_NETWORK_H

#ifndef TESSAVO_CAMERA_GVCP_INSIDE
#error "camera/aravis/gvcp/network.h: only the aravis camera library and its tests include it"
#endif

#include <cstdint>
#include <string>
#include <vector>

// What this computer's network says, as GigE Vision needs it: its IPv4
// interfaces, where the kernel would send a packet, and who answers for an
// address. Addresses in host byte order throughout.
namespace gvcp {

struct Interface
{
    std::string name;
    int index = 0;
    std::uint32_t ip = 0;
    std::uint32_t mask = 0;
    bool loopback = false;

    std::uint32_t network() const { return ip & mask; }
    std::uint32_t broadcast() const { return ip | ~mask; }
    bool holds(std::uint32_t address) const { return (address & mask) == network(); }
};

// Every IPv4 address of an interface that is up, loopback included.
std::vector<Interface> interfaces();

// Where the kernel sends a packet for ip: the interface's index, and whether
// the address is on that link (no gateway between). index is 0 without a
// route.
struct Route
{
    int index = 0;
    bool onLink = false;
};
Route routeTo(std::uint32_t ip);

// Whether some host answers for ip on the interface: a packet is sent to it
// (which makes the kernel ask the link who has it) and the kernel's neighbour
// table is read until waitMs has passed or it says.
bool addressAnswered(std::uint32_t ip, const Interface &on, int waitMs);

// "10.77.0.0/16"
std::string networkText(std::uint32_t ip, std::uint32_t mask);
std::string ipText(std::uint32_t ip);

}

#endif
