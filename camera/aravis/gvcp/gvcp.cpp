#include "camera/aravis/gvcp/gvcp.h"

#include "camera/aravis/gvcp/channel.h"
#include "camera/cameracontrol.h"

#include <cstring>

namespace gvcp {

namespace {

constexpr uint16_t kDiscovery = 0x0002;
constexpr uint16_t kDiscoveryAck = 0x0003;
constexpr uint16_t kDiscoveryAckLength = 0x00f8; // the bootstrap registers 0x0000 to 0x00f7

void putU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}

// One command on a channel of its own: a camera asked once.
int readRegister(uint32_t ip, uint32_t address, uint32_t *value, int tries, int timeoutMs)
{
    Channel channel(ip, tries, timeoutMs);
    return channel.readRegisters(&address, 1, value);
}

int readMemory(uint32_t ip, uint32_t address, void *buffer, uint32_t length, int tries, int timeoutMs)
{
    Channel channel(ip, tries, timeoutMs);
    return channel.readMemory(address, buffer, length);
}

namespace {

template<std::size_t N>
void text(char (&out)[N], const uint8_t *field)
{
    // Fields of N - 1 bytes, NUL-padded, maybe without a NUL when full.
    std::memcpy(out, field, N - 1);
    out[N - 1] = '\0';
}

}

std::vector<uint8_t> discoveryCommand(uint16_t id, uint8_t flags)
{
    return {kKey, flags, uint8_t(kDiscovery >> 8), uint8_t(kDiscovery), 0, 0, uint8_t(id >> 8), uint8_t(id)};
}

std::vector<uint8_t> forceIpCommand(uint16_t id, const uint8_t (&mac)[6], uint32_t ip, uint32_t mask, uint32_t gateway)
{
    constexpr uint16_t kForceIp = 0x0004;
    constexpr uint16_t kLength = 56;
    std::vector<uint8_t> packet(8 + kLength, 0);
    packet[0] = kKey;
    packet[1] = kAcknowledgeRequired | kAllowBroadcastAcknowledge;
    packet[2] = uint8_t(kForceIp >> 8);
    packet[3] = uint8_t(kForceIp);
    packet[4] = uint8_t(kLength >> 8);
    packet[5] = uint8_t(kLength);
    packet[6] = uint8_t(id >> 8);
    packet[7] = uint8_t(id);
    uint8_t *p = packet.data() + 8;
    std::memcpy(p + 2, mac, 6); // MAC high (2 bytes) and low (4), after 2 reserved
    putU32(p + 20, ip);
    putU32(p + 36, mask);
    putU32(p + 52, gateway);
    return packet;
}

std::optional<uint16_t> parseAck(const uint8_t *data, std::size_t size, uint16_t ackCommand, uint16_t id)
{
    if (size < 8)
        return std::nullopt;
    const uint16_t command = uint16_t(data[2] << 8 | data[3]);
    const uint16_t answered = uint16_t(data[6] << 8 | data[7]);
    if (command != ackCommand || answered != id)
        return std::nullopt;
    return uint16_t(data[0] << 8 | data[1]);
}

std::optional<Answer> parseDiscoveryAck(const uint8_t *data, std::size_t size, uint16_t id)
{
    if (size < 8u + kDiscoveryAckLength)
        return std::nullopt;
    const uint16_t status = uint16_t(data[0] << 8 | data[1]);
    const uint16_t command = uint16_t(data[2] << 8 | data[3]);
    const uint16_t length = uint16_t(data[4] << 8 | data[5]);
    const uint16_t answered = uint16_t(data[6] << 8 | data[7]);
    if (status != 0 || command != kDiscoveryAck || length < kDiscoveryAckLength || answered != id)
        return std::nullopt;
    const uint8_t *r = data + 8; // the bootstrap registers, from 0x0000
    Answer a;
    std::memcpy(a.mac, r + 0x0a, sizeof a.mac);
    a.ip = u32(r + 0x24);
    a.subnetMask = u32(r + 0x34);
    a.gateway = u32(r + 0x44);
    text(a.manufacturer, r + 0x48);
    text(a.model, r + 0x68);
    text(a.serial, r + 0xd8);
    text(a.userName, r + 0xe8);
    if (a.ip == 0 || a.ip == 0xffffffffu)
        return std::nullopt;
    return a;
}

}
