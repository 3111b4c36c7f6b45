#ifndef GVCP_H
#define GVCP_H

#ifndef TESSAVO_CAMERA_GVCP_INSIDE
#error "camera/aravis/gvcp/gvcp.h: only the aravis camera library and its tests include it"
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The GigE Vision commands this library sends itself, beside aravis: a
// register read (whether another controller holds a camera), a memory read
// as a monitor, and the packets of its own discovery (discovery.h). aravis
// cannot open a camera without trying to take control of it, which another
// controller's camera answers with silence and aravis with its full retries.
namespace gvcp {

// The GigE Vision control port, and the key byte every command starts with.
constexpr uint16_t kPort = 3956;
constexpr uint8_t kKey = 0x42;

// A field of the protocol: 32 bits, big-endian.
inline uint32_t u32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Each returns 0 or a camera interface failure code: CAMERA_E_TIMEOUT when
// the camera does not answer (tries of timeoutMs each), CAMERA_E_ACCESS_DENIED,
// CAMERA_E_ADDRESS or CAMERA_E_PROTOCOL when it answers with an error.
// ip is an IPv4 address in host byte order.
int readRegister(uint32_t ip, uint32_t address, uint32_t *value, int tries = 3, int timeoutMs = 200);
int readMemory(uint32_t ip, uint32_t address, void *buffer, uint32_t length, int tries = 5, int timeoutMs = 500);

// A camera's DISCOVERY_ACK, as read.
struct Answer
{
    uint32_t ip = 0; // host byte order
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    uint8_t mac[6] = {};    // all zero: the camera did not say
    int interfaceIndex = 0; // the interface that heard it
    char manufacturer[33] = {};
    char model[33] = {};
    char serial[17] = {};
    char userName[17] = {};
};

// Command flags: an acknowledge is asked for; the camera may send it by
// broadcast (it can answer no other way from outside our network).
constexpr uint8_t kAcknowledgeRequired = 0x01;
constexpr uint8_t kAllowBroadcastAcknowledge = 0x10;

// DISCOVERY_CMD with that request id: the 8-byte header, no payload.
std::vector<uint8_t> discoveryCommand(uint16_t id, uint8_t flags = kAcknowledgeRequired);
// FORCEIP_CMD to the camera of that MAC: a static address, mask and gateway
// until it is next powered up.
std::vector<uint8_t> forceIpCommand(uint16_t id, const uint8_t (&mac)[6], uint32_t ip, uint32_t mask, uint32_t gateway);
// An acknowledgement's status (0: success) when it is one of that command
// (an ACK code, such as 0x0005) to that request id; nullopt otherwise.
std::optional<uint16_t> parseAck(const uint8_t *data, std::size_t size, uint16_t ackCommand, uint16_t id);
// A DISCOVERY_ACK to the request id, checked (key, status, command, length,
// id, an address); nullopt when it is not one.
std::optional<Answer> parseDiscoveryAck(const uint8_t *data, std::size_t size, uint16_t id);

// The control channel privilege register: its exclusive and control bits say
// a controller holds the camera.
constexpr uint32_t kControlPrivilege = 0x0a00;
constexpr uint32_t kControlHeld = 0x3;

}

#endif
