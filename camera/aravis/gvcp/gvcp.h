#ifndef GVCP_H
#define GVCP_H

#ifndef TESSAVO_CAMERA_GVCP_INSIDE
#error "camera/aravis/gvcp/gvcp.h: only the aravis camera library and its tests include it"
#endif

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The GigE Vision control protocol as this library speaks it beside aravis,
// for both sides of the wire: every command, acknowledge and status code, the
// header, and a builder and a parser for each packet each way. The control
// channel, discovery and readdressing send with it; the tests' stand-in
// cameras answer with it. Fields are big-endian.
namespace gvcp {

// The GigE Vision control port, and the key byte every command starts with.
constexpr uint16_t kPort = 3956;
constexpr uint8_t kKey = 0x42;
// A command's header: key, flags, command, length, request id. An
// acknowledge's: status, acknowledge, length, request id.
constexpr std::size_t kHeader = 8;

using Bytes = std::vector<uint8_t>;

// A field of the protocol: 32 bits, big-endian.
inline uint32_t u32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t u16(const uint8_t *p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

// Commands; each is acknowledged by the code one above it.
constexpr uint16_t kDiscoveryCmd = 0x0002;
constexpr uint16_t kDiscoveryAck = 0x0003;
constexpr uint16_t kForceIpCmd = 0x0004;
constexpr uint16_t kForceIpAck = 0x0005;
constexpr uint16_t kReadRegCmd = 0x0080;
constexpr uint16_t kReadRegAck = 0x0081;
constexpr uint16_t kWriteRegCmd = 0x0082;
constexpr uint16_t kWriteRegAck = 0x0083;
constexpr uint16_t kReadMemCmd = 0x0084;
constexpr uint16_t kReadMemAck = 0x0085;
constexpr uint16_t kWriteMemCmd = 0x0086;
constexpr uint16_t kWriteMemAck = 0x0087;
// The camera needs longer than usual: it says how long.
constexpr uint16_t kPendingAck = 0x0089;
constexpr uint16_t ackOf(uint16_t command)
{
    return uint16_t(command + 1);
}

// Status codes of an acknowledge.
constexpr uint16_t kSuccess = 0x0000;
constexpr uint16_t kNotImplemented = 0x8001;
constexpr uint16_t kInvalidParameter = 0x8002;
constexpr uint16_t kInvalidAddress = 0x8003;
constexpr uint16_t kWriteProtect = 0x8004;
constexpr uint16_t kBadAlignment = 0x8005;
constexpr uint16_t kAccessDenied = 0x8006;
constexpr uint16_t kBusy = 0x8007;
constexpr uint16_t kGenericError = 0x8fff;

// The camera interface's failure code for a status (0 for success).
int codeOfStatus(uint16_t status);

// Command flags: an acknowledge is asked for; the camera may send it by
// broadcast (it can answer no other way from outside our network).
constexpr uint8_t kAcknowledgeRequired = 0x01;
constexpr uint8_t kAllowBroadcastAcknowledge = 0x10;

// The most one READMEM or WRITEMEM carries here: the block (512 bytes) in one
// packet, within GigE Vision's 536.
constexpr uint32_t kMostBytes = 512;

// Bootstrap registers this library reads or writes.
constexpr uint32_t kControlPrivilege = 0x0a00;
constexpr uint32_t kHeartbeatTimeout = 0x0938;
// The privilege register's bits: exclusive access, control access. Either
// says a controller holds the camera; this library takes control alone, so
// that a monitor can still read.
constexpr uint32_t kExclusiveAccess = 0x1;
constexpr uint32_t kControlAccess = 0x2;
constexpr uint32_t kControlHeld = kExclusiveAccess | kControlAccess;
// The DISCOVERY_ACK's payload: the bootstrap registers 0x0000 to 0x00f7.
constexpr uint16_t kDiscoveryAckLength = 0x00f8;

// A camera's DISCOVERY_ACK, as read.
struct Answer
{
    uint32_t ip = 0; // host byte order
    uint32_t subnetMask = 0;
    uint32_t gateway = 0;
    uint8_t mac[6] = {};    // all zero: the camera did not say
    int interfaceIndex = 0; // the interface that heard it
    uint16_t request = 0;   // the request id it answered
    char manufacturer[33] = {};
    char model[33] = {};
    char serial[17] = {};
    char userName[17] = {};
};

// Where a sender's request ids start (never 0; they count up from there):
// from one random source of the process, seeded once.
uint16_t firstRequestId();

// -- Sent by a client, read by a camera --------------------------------------

// A command: the header, then the payload.
Bytes commandPacket(uint16_t command, uint16_t id, const Bytes &payload, uint8_t flags = kAcknowledgeRequired);
// DISCOVERY_CMD: the header alone.
Bytes discoveryCommand(uint16_t id, uint8_t flags = kAcknowledgeRequired);
// FORCEIP_CMD to the camera of that MAC: a static address, mask and gateway
// until it is next powered up. Broadcast acknowledge allowed.
Bytes forceIpCommand(uint16_t id, const uint8_t (&mac)[6], uint32_t ip, uint32_t mask, uint32_t gateway);
Bytes readRegCommand(uint16_t id, const uint32_t *addresses, int count);
Bytes writeRegCommand(uint16_t id, uint32_t address, uint32_t value);
// READMEM of count bytes, asked as whole registers (a multiple of 4).
Bytes readMemCommand(uint16_t id, uint32_t address, uint32_t count);
Bytes writeMemCommand(uint16_t id, uint32_t address, const uint8_t *data, std::size_t size);

// A command as a camera reads it: key, header and a payload within what came.
struct Command
{
    uint8_t flags = 0;
    uint16_t command = 0;
    uint16_t id = 0;
    const uint8_t *payload = nullptr;
    std::size_t size = 0; // as the header says: never more than came
};
std::optional<Command> parseCommand(const uint8_t *data, std::size_t size);
// Each: the command's fields, or nullopt when it is not that command or is
// short.
std::optional<std::vector<uint32_t>> readRegAddresses(const Command &command);
struct RegisterWrite
{
    uint32_t address = 0;
    uint32_t value = 0;
};
std::optional<std::vector<RegisterWrite>> registerWrites(const Command &command);
struct MemoryAccess
{
    uint32_t address = 0;
    uint32_t count = 0;            // READMEM: bytes asked for
    const uint8_t *data = nullptr; // WRITEMEM: the bytes, count of them
};
std::optional<MemoryAccess> readMemRequest(const Command &command);
std::optional<MemoryAccess> writeMemRequest(const Command &command);
struct ForceIp
{
    uint8_t mac[6] = {};
    uint32_t ip = 0;
    uint32_t mask = 0;
    uint32_t gateway = 0;
};
std::optional<ForceIp> forceIpRequest(const Command &command);

// -- Sent by a camera, read by a client --------------------------------------

// An acknowledge: the header, then the payload.
Bytes ackPacket(uint16_t status, uint16_t ack, uint16_t id, const Bytes &payload = {});
// The bootstrap registers of the answer, with its MAC, addresses and texts.
Bytes discoveryAck(uint16_t id, const Answer &camera);
Bytes forceIpAck(uint16_t id);
Bytes readRegAck(uint16_t id, const std::vector<uint32_t> &values);
// WRITEREG_ACK and WRITEMEM_ACK: how many were written (index).
Bytes writeRegAck(uint16_t id, uint16_t index);
Bytes readMemAck(uint16_t id, uint32_t address, const uint8_t *data, std::size_t size);
Bytes writeMemAck(uint16_t id, uint16_t index);
Bytes pendingAck(uint16_t id, uint16_t milliseconds);
// A refusal: the status and the acknowledge of the command refused, no payload.
Bytes errorAck(uint16_t status, uint16_t ack, uint16_t id);

// An acknowledge as a client reads it, checked against its own length;
// nullopt when it is not one (shorter than a header).
struct Ack
{
    uint16_t status = 0;
    uint16_t command = 0;
    uint16_t id = 0;
    const uint8_t *payload = nullptr;
    std::size_t size = 0;   // of the payload that came, never more than the header says
    bool truncated = false; // less came than the header says
};
std::optional<Ack> parseAck(const uint8_t *data, std::size_t size);
// A PENDING_ACK's time to completion, in milliseconds; nullopt when it is not
// a whole one.
std::optional<uint16_t> pendingMs(const Ack &ack);
// READREG_ACK: the values that came, at most count.
std::vector<uint32_t> registerValues(const Ack &ack, int count);
// READMEM_ACK: the bytes read, when it names that address and holds count of
// them; nullopt otherwise (another address's bytes are not ours).
std::optional<const uint8_t *> memoryRead(const Ack &ack, uint32_t address, uint32_t count);
// A DISCOVERY_ACK to the request id, checked (key, status, command, length,
// id, an address); nullopt when it is not one.
std::optional<Answer> parseDiscoveryAck(const uint8_t *data, std::size_t size, uint16_t id);

}

#endif
