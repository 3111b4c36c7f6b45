#include "camera/aravis/gvcp/gvcp.h"

#include "camera/cameracontrol.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace gvcp {

namespace {

constexpr uint16_t kPort = 3956;
constexpr uint8_t kKey = 0x42;
constexpr uint8_t kAcknowledge = 0x01;
constexpr uint16_t kDiscovery = 0x0002;
constexpr uint16_t kDiscoveryAck = 0x0003;
constexpr uint16_t kDiscoveryAckLength = 0x00f8; // the bootstrap registers 0x0000 to 0x00f7
constexpr uint16_t kReadRegister = 0x0080;
constexpr uint16_t kReadMemory = 0x0084;
// The most one READMEM returns (GigE Vision: 536 bytes, in whole registers).
constexpr uint32_t kMaxRead = 512;

int codeOfStatus(uint16_t status)
{
    switch (status) {
    case 0x8003: // invalid address
    case 0x800b: // bad alignment
        return CAMERA_E_ADDRESS;
    case 0x8006: // access denied
    case 0x8005: // write protect
        return CAMERA_E_ACCESS_DENIED;
    default:
        return CAMERA_E_PROTOCOL;
    }
}

// One command and its acknowledgement, which must carry the command's id;
// sent again when no answer comes in time.
int exchange(uint32_t ip, uint16_t command, const uint8_t *payload, uint16_t payloadSize, uint8_t *answer,
             std::size_t answerSize, std::size_t *received, int tries, int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return CAMERA_E_RESOURCE;
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_port = htons(kPort);
    camera.sin_addr.s_addr = htonl(ip);
    static thread_local std::mt19937 ids(std::random_device{}());
    const uint16_t id = uint16_t(1 + ids() % 0xfffe);
    uint8_t packet[8 + 16];
    packet[0] = kKey;
    packet[1] = kAcknowledge;
    packet[2] = uint8_t(command >> 8);
    packet[3] = uint8_t(command);
    packet[4] = uint8_t(payloadSize >> 8);
    packet[5] = uint8_t(payloadSize);
    packet[6] = uint8_t(id >> 8);
    packet[7] = uint8_t(id);
    std::memcpy(packet + 8, payload, payloadSize);

    int rc = CAMERA_E_TIMEOUT;
    for (int attempt = 0; attempt < tries && rc == CAMERA_E_TIMEOUT; ++attempt) {
        if (::sendto(fd, packet, 8u + payloadSize, 0, reinterpret_cast<const sockaddr *>(&camera), sizeof camera) < 0) {
            // A packet a local filter dropped, or a full queue, is a packet
            // lost: waited for and sent again, as one lost on the wire is.
            if (errno != EPERM && errno != ENOBUFS && errno != EAGAIN && errno != EINTR) {
                rc = CAMERA_E_NOT_FOUND;
                break;
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd in{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&in, 1, int(left.count())) <= 0)
                break;
            const ssize_t n = ::recv(fd, answer, answerSize, 0);
            // An answer to an earlier try, or to someone else, is not ours.
            if (n < 8 || answer[6] != packet[6] || answer[7] != packet[7])
                continue;
            const uint16_t status = uint16_t(answer[0] << 8 | answer[1]);
            *received = std::size_t(n);
            rc = status == 0 ? 0 : codeOfStatus(status);
            break;
        }
    }
    ::close(fd);
    return rc;
}

void putU32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

}

int readRegister(uint32_t ip, uint32_t address, uint32_t *value, int tries, int timeoutMs)
{
    uint8_t payload[4];
    putU32(payload, address);
    uint8_t answer[64];
    std::size_t received = 0;
    const int rc =
        exchange(ip, kReadRegister, payload, sizeof payload, answer, sizeof answer, &received, tries, timeoutMs);
    if (rc != 0)
        return rc;
    if (received < 12)
        return CAMERA_E_PROTOCOL;
    *value = uint32_t(answer[8]) << 24 | uint32_t(answer[9]) << 16 | uint32_t(answer[10]) << 8 | answer[11];
    return 0;
}

int readMemory(uint32_t ip, uint32_t address, void *buffer, uint32_t length, int tries, int timeoutMs)
{
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t count = std::min(kMaxRead, length - done);
        // Whole registers: the camera answers a multiple of 4 bytes.
        const uint32_t asked = (count + 3) & ~3u;
        uint8_t payload[8];
        putU32(payload, address + done);
        payload[4] = 0;
        payload[5] = 0;
        payload[6] = uint8_t(asked >> 8);
        payload[7] = uint8_t(asked);
        uint8_t answer[8 + 4 + kMaxRead];
        std::size_t received = 0;
        const int rc =
            exchange(ip, kReadMemory, payload, sizeof payload, answer, sizeof answer, &received, tries, timeoutMs);
        if (rc != 0)
            return rc;
        if (received < 12 + count)
            return CAMERA_E_PROTOCOL;
        std::memcpy(out + done, answer + 12, count);
        done += count;
    }
    return 0;
}

namespace {

uint32_t u32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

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
