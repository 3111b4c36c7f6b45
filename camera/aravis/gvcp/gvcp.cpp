/*
 * Turns GVCP commands and acknowledges into bytes and back, without touching a socket. The
 * builders for the client side end in commandPacket and those for the camera side in ackPacket,
 * which write the 8-byte header in front of a payload put together field by field. In the other
 * direction parseCommand and parseAck check a received buffer once and hand out a view into it,
 * which the typed readers then decode. Such a view copies nothing, so the received buffer must
 * outlive it and any pointer taken from it. The one piece of shared state is the random source
 * behind firstRequestId.
 */
#include "camera/aravis/gvcp/gvcp.h"

#include "camera/cameracontrol.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

namespace gvcp {

namespace {

void putU16(Bytes &p, uint16_t v)
{
    p.push_back(uint8_t(v >> 8));
    p.push_back(uint8_t(v));
}

// The high half goes first, so 0x0a4d0001 is appended as 0a 4d 00 01.
void putU32(Bytes &p, uint32_t v)
{
    putU16(p, uint16_t(v >> 16));
    putU16(p, uint16_t(v));
}

// Overwrites four bytes in place, for payloads already sized with fixed offsets; putU32 is for
// those that grow. The caller makes sure that p has four bytes left.
void setU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

template<std::size_t N>
void text(char (&out)[N], const uint8_t *field)
{
    // Fields of N - 1 bytes, NUL-padded, maybe without a NUL when full.
    std::memcpy(out, field, N - 1);
    out[N - 1] = '\0';
}

template<std::size_t N>
void putText(uint8_t *field, const char (&in)[N])
{
    // No terminator is written, so the field must be zeroed beforehand. A text of N - 1 characters
    // fills it completely and leaves no NUL, which text() allows for on the way back.
    std::memcpy(field, in, strnlen(in, N - 1));
}

// Where the DISCOVERY_ACK's bootstrap registers hold what a camera is.
constexpr std::size_t kMacAt = 0x0a;
constexpr std::size_t kIpAt = 0x24;
constexpr std::size_t kMaskAt = 0x34;
constexpr std::size_t kGatewayAt = 0x44;
// The texts run up to the next offset or the end: 0x48 + 32 is 0x68, the model, and 0xe8 + 16 is
// 0xf8, which is kDiscoveryAckLength. The array sizes in Answer are these widths plus one for the
// NUL.
constexpr std::size_t kManufacturerAt = 0x48;
constexpr std::size_t kModelAt = 0x68;
constexpr std::size_t kSerialAt = 0xd8;
constexpr std::size_t kUserNameAt = 0xe8;
// FORCEIP_CMD's payload: 2 reserved, the MAC (6), then address, mask and
// gateway, each the last 4 bytes of 16.
constexpr std::size_t kForceIpLength = 56;
constexpr std::size_t kForceIpMacAt = 2;
// The 16-byte fields start at 8, 24 and 40, and the value sits 12 bytes into each: 20, 36 and 52.
// The last one ends at 56, the whole length.
constexpr std::size_t kForceIpAddressAt = 20;
constexpr std::size_t kForceIpMaskAt = 36;
constexpr std::size_t kForceIpGatewayAt = 52;

}

uint16_t firstRequestId()
{
    // A random_device read for every channel costs a system call each, for
    // nothing better.
    static std::mutex lock;
    // The generator changes with each draw and is shared by the threads of the process, so it is
    // used only under the lock.
    static std::mt19937 source{std::random_device{}()};
    const std::lock_guard<std::mutex> held(lock);
    // The remainder is 0 to 0xfffd, so the id is 1 to 0xfffe and cannot be 0.
    return uint16_t(1 + source() % 0xfffe);
}

int codeOfStatus(uint16_t status)
{
    switch (status) {
    case kSuccess:
        return 0;
    case kInvalidAddress:
    case kBadAlignment:
        return CAMERA_E_ADDRESS;
    case kWriteProtect:
    case kAccessDenied:
        return CAMERA_E_ACCESS_DENIED;
    case kBusy:
        return CAMERA_E_BUSY;
    // Statuses not named above, such as kNotImplemented and kGenericError, also end up here, so an
    // unknown code still counts as a failure.
    default:
        return CAMERA_E_PROTOCOL;
    }
}

Bytes commandPacket(uint16_t command, uint16_t id, const Bytes &payload, uint8_t flags)
{
    // The braces make a vector of two bytes, key and flags; parentheses would mean a count and a
    // fill value.
    Bytes packet{kKey, flags};
    packet.reserve(kHeader + payload.size());
    putU16(packet, command);
    // The length field has 16 bits and counts the payload alone, without the header, so a payload
    // must stay below 65536 bytes.
    putU16(packet, uint16_t(payload.size()));
    putU16(packet, id);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes discoveryCommand(uint16_t id, uint8_t flags)
{
    return commandPacket(kDiscoveryCmd, id, {}, flags);
}

Bytes forceIpCommand(uint16_t id, const uint8_t (&mac)[6], uint32_t ip, uint32_t mask, uint32_t gateway)
{
    // The zero fill supplies the reserved bytes and the 12 leading bytes of each address field,
    // which are not written below.
    Bytes payload(kForceIpLength, 0);
    std::memcpy(payload.data() + kForceIpMacAt, mac, 6);
    setU32(payload.data() + kForceIpAddressAt, ip);
    setU32(payload.data() + kForceIpMaskAt, mask);
    setU32(payload.data() + kForceIpGatewayAt, gateway);
    return commandPacket(kForceIpCmd, id, payload, kAcknowledgeRequired | kAllowBroadcastAcknowledge);
}

Bytes readRegCommand(uint16_t id, const uint32_t *addresses, int count)
{
    Bytes payload;
    for (int i = 0; i < count; ++i)
        putU32(payload, addresses[i]);
    return commandPacket(kReadRegCmd, id, payload);
}

Bytes writeRegCommand(uint16_t id, uint32_t address, uint32_t value)
{
    Bytes payload;
    putU32(payload, address);
    putU32(payload, value);
    return commandPacket(kWriteRegCmd, id, payload);
}

Bytes readMemCommand(uint16_t id, uint32_t address, uint32_t count)
{
    Bytes payload;
    putU32(payload, address);
    putU16(payload, 0);
    // Rounds up to whole registers: 5 becomes 8, while 8 stays 8. The answer may therefore hold
    // more than the caller wanted, which memoryRead accepts.
    putU16(payload, uint16_t((count + 3) & ~3u));
    return commandPacket(kReadMemCmd, id, payload);
}

Bytes writeMemCommand(uint16_t id, uint32_t address, const uint8_t *data, std::size_t size)
{
    Bytes payload;
    putU32(payload, address);
    payload.insert(payload.end(), data, data + size);
    return commandPacket(kWriteMemCmd, id, payload);
}

std::optional<Command> parseCommand(const uint8_t *data, std::size_t size)
{
    // The size test comes first because data[0] and the header fields are read after it, and
    // because size - kHeader below is unsigned and would wrap for a shorter packet.
    if (!data || size < kHeader || data[0] != kKey)
        return std::nullopt;
    Command c;
    c.flags = data[1];
    c.command = u16(data + 2);
    c.id = u16(data + 6);
    c.payload = data + kHeader;
    const std::size_t length = u16(data + 4);
    // A command that announces more than came is refused outright, whereas parseAck keeps what
    // there is and marks it truncated. Bytes beyond the announced length are ignored.
    if (length > size - kHeader)
        return std::nullopt;
    c.size = length;
    return c;
}

std::optional<std::vector<uint32_t>> readRegAddresses(const Command &c)
{
    // At least one address and no partial one: a payload of 6 bytes is refused, not read as one
    // register.
    if (c.command != kReadRegCmd || c.size < 4 || c.size % 4 != 0)
        return std::nullopt;
    std::vector<uint32_t> addresses;
    for (std::size_t at = 0; at < c.size; at += 4)
        addresses.push_back(u32(c.payload + at));
    return addresses;
}

std::optional<std::vector<RegisterWrite>> registerWrites(const Command &c)
{
    // Each write is an address and a value, 8 bytes together, so 16 bytes give two writes in the
    // order they were sent.
    if (c.command != kWriteRegCmd || c.size < 8 || c.size % 8 != 0)
        return std::nullopt;
    std::vector<RegisterWrite> writes;
    for (std::size_t at = 0; at < c.size; at += 8)
        writes.push_back({u32(c.payload + at), u32(c.payload + at + 4)});
    return writes;
}

std::optional<MemoryAccess> readMemRequest(const Command &c)
{
    if (c.command != kReadMemCmd || c.size < 8)
        return std::nullopt;
    // The count is in the last two of the 8 bytes; the two before it are the ones readMemCommand
    // fills with 0.
    return MemoryAccess{u32(c.payload), u16(c.payload + 6), nullptr};
}

std::optional<MemoryAccess> writeMemRequest(const Command &c)
{
    if (c.command != kWriteMemCmd || c.size < 4)
        return std::nullopt;
    // The count is not sent but follows from the payload: 12 bytes are an address and 8 bytes of
    // data. With exactly 4 the count is 0. The data pointer leads into the received packet.
    return MemoryAccess{u32(c.payload), uint32_t(c.size - 4), c.payload + 4};
}

std::optional<ForceIp> forceIpRequest(const Command &c)
{
    if (c.command != kForceIpCmd || c.size < kForceIpLength)
        return std::nullopt;
    ForceIp f;
    std::memcpy(f.mac, c.payload + kForceIpMacAt, 6);
    f.ip = u32(c.payload + kForceIpAddressAt);
    f.mask = u32(c.payload + kForceIpMaskAt);
    f.gateway = u32(c.payload + kForceIpGatewayAt);
    return f;
}

Bytes ackPacket(uint16_t status, uint16_t ack, uint16_t id, const Bytes &payload)
{
    Bytes packet;
    packet.reserve(kHeader + payload.size());
    putU16(packet, status);
    putU16(packet, ack);
    putU16(packet, uint16_t(payload.size()));
    putU16(packet, id);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes discoveryAck(uint16_t id, const Answer &camera)
{
    // Registers not set below read as zero, and the same fill pads the texts that putText copies
    // without a NUL.
    Bytes r(kDiscoveryAckLength, 0);
    r[0x01] = 0x02; // version 2.0: its major half
    std::memcpy(r.data() + kMacAt, camera.mac, 6);
    setU32(r.data() + kIpAt, camera.ip);
    setU32(r.data() + kMaskAt, camera.subnetMask);
    setU32(r.data() + kGatewayAt, camera.gateway);
    putText(r.data() + kManufacturerAt, camera.manufacturer);
    putText(r.data() + kModelAt, camera.model);
    putText(r.data() + kSerialAt, camera.serial);
    putText(r.data() + kUserNameAt, camera.userName);
    return ackPacket(kSuccess, kDiscoveryAck, id, r);
}

Bytes forceIpAck(uint16_t id)
{
    return ackPacket(kSuccess, kForceIpAck, id);
}

Bytes readRegAck(uint16_t id, const std::vector<uint32_t> &values)
{
    Bytes payload;
    for (const uint32_t v : values)
        putU32(payload, v);
    return ackPacket(kSuccess, kReadRegAck, id, payload);
}

Bytes writeRegAck(uint16_t id, uint16_t index)
{
    Bytes payload;
    putU16(payload, 0);
    putU16(payload, index);
    return ackPacket(kSuccess, kWriteRegAck, id, payload);
}

Bytes readMemAck(uint16_t id, uint32_t address, const uint8_t *data, std::size_t size)
{
    Bytes payload;
    // The address is repeated ahead of the data so that memoryRead can tell which request the
    // bytes belong to.
    putU32(payload, address);
    payload.insert(payload.end(), data, data + size);
    return ackPacket(kSuccess, kReadMemAck, id, payload);
}

Bytes writeMemAck(uint16_t id, uint16_t index)
{
    Bytes payload;
    putU16(payload, 0);
    putU16(payload, index);
    return ackPacket(kSuccess, kWriteMemAck, id, payload);
}

Bytes pendingAck(uint16_t id, uint16_t milliseconds)
{
    Bytes payload;
    putU16(payload, 0);
    putU16(payload, milliseconds);
    return ackPacket(kSuccess, kPendingAck, id, payload);
}

Bytes errorAck(uint16_t status, uint16_t ack, uint16_t id)
{
    return ackPacket(status, ack, id);
}

std::optional<Ack> parseAck(const uint8_t *data, std::size_t size)
{
    if (!data || size < kHeader)
        return std::nullopt;
    Ack a;
    a.status = u16(data);
    a.command = u16(data + 2);
    const std::size_t length = u16(data + 4);
    a.id = u16(data + 6);
    // The header's length, never past what came in.
    a.payload = data + kHeader;
    a.size = std::min(length, size - kHeader);
    // If the header says 8 and only 4 payload bytes came, size is 4 and truncated is true. Readers
    // that need the whole payload must look at one of the two.
    a.truncated = length > size - kHeader;
    return a;
}

std::optional<uint16_t> pendingMs(const Ack &ack)
{
    if (ack.command != kPendingAck || ack.truncated || ack.size < 4)
        return std::nullopt;
    return u16(ack.payload + 2);
}

std::vector<uint32_t> registerValues(const Ack &ack, int count)
{
    std::vector<uint32_t> values;
    // A trailing partial register is dropped: 10 bytes give two values. The caller has to compare
    // the number returned with the number it asked for.
    for (std::size_t at = 0; at + 4 <= ack.size && int(values.size()) < count; at += 4)
        values.push_back(u32(ack.payload + at));
    return values;
}

std::optional<const uint8_t *> memoryRead(const Ack &ack, uint32_t address, uint32_t count)
{
    // The size test also guards the address read after it, since it requires at least 4 bytes.
    // Status and command are not looked at here, so the caller checks those.
    if (ack.size < 4 + std::size_t(count) || u32(ack.payload) != address)
        return std::nullopt;
    return ack.payload + 4;
}

std::optional<Answer> parseDiscoveryAck(const uint8_t *data, std::size_t size, uint16_t id)
{
    // Once this and the payload length below hold, every fixed offset read from r lies within the
    // packet.
    if (size < kHeader + kDiscoveryAckLength)
        return std::nullopt;
    const std::optional<Ack> ack = parseAck(data, size);
    if (!ack || ack->status != kSuccess || ack->command != kDiscoveryAck || ack->size < kDiscoveryAckLength
        || ack->id != id)
        return std::nullopt;
    const uint8_t *r = ack->payload; // the bootstrap registers, from 0x0000
    Answer a;
    std::memcpy(a.mac, r + kMacAt, sizeof a.mac);
    a.ip = u32(r + kIpAt);
    a.subnetMask = u32(r + kMaskAt);
    a.gateway = u32(r + kGatewayAt);
    a.request = id;
    text(a.manufacturer, r + kManufacturerAt);
    text(a.model, r + kModelAt);
    text(a.serial, r + kSerialAt);
    text(a.userName, r + kUserNameAt);
    if (a.ip == 0 || a.ip == 0xffffffffu)
        return std::nullopt;
    return a;
}

}
