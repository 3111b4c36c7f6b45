#ifndef GVCP_DISCOVERY_H
#define GVCP_DISCOVERY_H

#ifndef TESSAVO_CAMERA_GVCP_INSIDE
#error "camera/aravis/gvcp/discovery.h: only the aravis camera library and its tests include it"
#endif

#include "camera/aravis/gvcp/gvcp.h"
#include "camera/aravis/gvcp/network.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// GigE Vision discovery of this library's own, on one socket bound to every
// address: a camera outside an interface's network (link-local, a factory
// default, two on one address) can answer only by broadcast, which a socket
// bound to the interface's own address never hears. The kernel says which
// interface heard each answer (IP_PKTINFO) and whether answers were dropped
// for want of room (SO_RXQ_OVFL).
namespace gvcp {

// What a search asks for its socket's receive buffer: room for the answers
// of 4096 cameras at once (each about 300 bytes, and the kernel's own
// bookkeeping about as much again).
constexpr int kReceiveBuffer = 4 << 20;

class Discovery
{
public:
    Discovery();
    ~Discovery();
    Discovery(const Discovery &) = delete;
    Discovery &operator=(const Discovery &) = delete;

    // Empty, or why no search can be made.
    const std::string &error() const { return m_error; }
    // The receive buffer the kernel granted (it caps what is asked at
    // net.core.rmem_max), in bytes.
    int receiveBuffer() const { return m_receiveBuffer; }
    int fd() const { return m_fd; }

    // One DISCOVERY_CMD, broadcast acknowledge allowed, out of each
    // interface (limited broadcast, loopback too). Answers to the last few
    // requests count: a camera with an acknowledge delay answers late.
    // Returns the request's id, which its answers carry.
    std::uint16_t send(const std::vector<Interface> &through);
    // A command to 255.255.255.255 out of the interface (FORCEIP_CMD).
    bool broadcast(const std::vector<std::uint8_t> &packet, const Interface &through);

    // What has come in, without waiting: each answer with the interface that
    // heard it. Other acknowledgements (FORCEIP_ACK) go to acks.
    struct Packet
    {
        std::vector<std::uint8_t> bytes;
        int interfaceIndex = 0;
        std::uint32_t from = 0;
    };
    void read(std::vector<Answer> &answers, std::vector<Packet> *acks = nullptr);
    // How many packets the kernel dropped since *seen (its count then),
    // which it updates.
    std::uint32_t droppedSince(std::uint32_t *seen) const
    {
        const std::uint32_t more = m_dropped - *seen;
        *seen = m_dropped;
        return more;
    }

private:
    int m_fd = -1;
    std::string m_error;
    int m_receiveBuffer = 0;
    std::deque<std::uint16_t> m_ids; // the latest requests
    std::uint32_t m_dropped = 0;
    std::uint16_t m_nextId = 0;
};

// One camera in a list of answers: the same MAC, address and serial (a
// camera heard through two interfaces answers twice).
bool sameCamera(const Answer &a, const Answer &b);
// A MAC that names one interface: not zero, not broadcast or multicast (bit
// 0 of the first octet clear).
bool unicastMac(const std::uint8_t (&mac)[6]);
// Adds the answer unless the list has it.
void keep(std::vector<Answer> &answers, const Answer &answer);

// Why a camera heard on an interface cannot be opened where it is: none of
// these bits, or some.
constexpr std::uint32_t kOutside = 0x1;  // the route to its address does not leave through that interface onto its link
constexpr std::uint32_t kShared = 0x2;   // another camera answers from the same address
constexpr std::uint32_t kReserved = 0x4; // the interface's own address, or its network's or broadcast address
// For each answer, in order; route is the kernel's (a parameter for tests).
std::vector<std::uint32_t> reachability(const std::vector<Answer> &answers, const std::vector<Interface> &interfaces,
                                        const std::function<Route(std::uint32_t)> &route = routeTo);
// The interface of that index that heard an answer from ip: the address of
// it whose network holds ip, else its first; nullptr when there is none.
const Interface *heardOn(const std::vector<Interface> &interfaces, int index, std::uint32_t ip);

// FORCEIP_CMD to a camera's MAC, out of the interface that heard it: a
// temporary address (mask, gateway). Returns 0 once it acknowledged and
// answered a discovery from the new address (*now then its answer),
// CAMERA_E_TIMEOUT when it did not acknowledge, the code of the error status
// it acknowledged with (codeOfStatus), CAMERA_E_NOT_FOUND when it was not
// heard at the new address, CAMERA_E_PARAMETER for a zero MAC or
// address. Tries are ackTries of ackTimeoutMs; the new answer is waited for
// findMs.
int forceIp(const Answer &camera, const Interface &through, std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
            Answer *now, int ackTries = 3, int ackTimeoutMs = 500, int findMs = 3000);

}

#endif
