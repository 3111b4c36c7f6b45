#include "camera/aravis/gvcp/channel.h"
#include "camera/aravis/gvcp/gvcp.h"

#include "camera/cameracontrol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace gvcp {

namespace {

constexpr uint16_t kReadRegister = 0x0080;
constexpr uint16_t kWriteRegister = 0x0082;
constexpr uint16_t kReadMemory = 0x0084;
constexpr uint16_t kWriteMemory = 0x0086;
constexpr uint16_t kPendingAck = 0x0089;
// The most one READMEM or WRITEMEM carries here: the block (512 bytes) in
// one packet, within GigE Vision's 536.
constexpr uint32_t kMostBytes = 512;

using Clock = std::chrono::steady_clock;

void putU16(std::vector<uint8_t> &p, uint16_t v)
{
    p.push_back(uint8_t(v >> 8));
    p.push_back(uint8_t(v));
}

void putU32(std::vector<uint8_t> &p, uint32_t v)
{
    putU16(p, uint16_t(v >> 16));
    putU16(p, uint16_t(v));
}

}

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

std::optional<Ack> parseAck(const uint8_t *data, std::size_t size)
{
    if (!data || size < 8)
        return std::nullopt;
    Ack a;
    a.status = uint16_t(data[0] << 8 | data[1]);
    a.command = uint16_t(data[2] << 8 | data[3]);
    const std::size_t length = std::size_t(data[4] << 8 | data[5]);
    a.id = uint16_t(data[6] << 8 | data[7]);
    // The header's length, never past what came in.
    a.payload = data + 8;
    a.size = std::min(length, size - 8);
    a.truncated = length > size - 8;
    return a;
}

Channel::Channel(uint32_t ip, int tries, int timeoutMs)
    : m_tries(std::max(1, tries))
    , m_timeoutMs(std::max(1, timeoutMs))
    , m_nextId(uint16_t(1 + std::random_device{}() % 0xfffe))
    , m_lastHeard(Clock::now())
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in camera{};
    camera.sin_family = AF_INET;
    camera.sin_port = htons(kPort);
    camera.sin_addr.s_addr = htonl(ip);
    // Connected: what comes in is the camera's alone.
    if (m_fd >= 0 && ::connect(m_fd, reinterpret_cast<const sockaddr *>(&camera), sizeof camera) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

Channel::~Channel()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int Channel::heartbeatIfDue()
{
    if (m_heartbeatMs == 0 || m_inHeartbeat
        || Clock::now() - m_lastHeard < std::chrono::milliseconds(m_heartbeatMs / 3))
        return 0;
    m_inHeartbeat = true;
    uint32_t privilege = 0;
    const int rc = readRegisters(&kControlPrivilege, 1, &privilege);
    m_inHeartbeat = false;
    return rc;
}

int Channel::exchange(uint16_t command, const std::vector<uint8_t> &payload, uint16_t ackCommand,
                      std::vector<uint8_t> *answer)
{
    if (m_fd < 0)
        return CAMERA_E_NOT_FOUND;
    if (const int rc = heartbeatIfDue())
        return rc;
    const uint16_t id = m_nextId;
    m_nextId = uint16_t(m_nextId == 0xffff ? 1 : m_nextId + 1);
    std::vector<uint8_t> packet{kKey, kAcknowledgeRequired};
    putU16(packet, command);
    putU16(packet, uint16_t(payload.size()));
    putU16(packet, id);
    packet.insert(packet.end(), payload.begin(), payload.end());
    for (int attempt = 0; attempt < m_tries; ++attempt) {
        ++m_sent;
        if (::send(m_fd, packet.data(), packet.size(), 0) < 0) {
            // A packet a local filter dropped, or a full queue, is a packet
            // lost: waited for and sent again, as one lost on the wire is.
            if (errno != EPERM && errno != ENOBUFS && errno != EAGAIN && errno != EINTR && errno != ECONNREFUSED)
                return CAMERA_E_NOT_FOUND;
        }
        auto until = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd in{m_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&in, 1, int(left)) <= 0)
                break;
            uint8_t bytes[1500];
            const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, 0);
            const auto ack = n > 0 ? parseAck(bytes, std::size_t(n)) : std::nullopt;
            // An answer to an earlier command, or to someone else, is not ours.
            if (!ack || ack->id != id)
                continue;
            m_lastHeard = Clock::now();
            if (ack->command == kPendingAck && !ack->truncated && ack->size >= 4) {
                // The camera needs longer: it says how much.
                until = Clock::now() + std::chrono::milliseconds(ack->payload[2] << 8 | ack->payload[3]);
                continue;
            }
            if (ack->command != ackCommand)
                continue;
            if (ack->status != 0)
                return codeOfStatus(ack->status);
            if (ack->truncated)
                return CAMERA_E_PROTOCOL;
            if (answer)
                answer->assign(ack->payload, ack->payload + ack->size);
            return 0;
        }
    }
    return CAMERA_E_TIMEOUT;
}

int Channel::readRegisters(const uint32_t *addresses, int count, uint32_t *values, int *answered)
{
    std::vector<uint8_t> payload;
    for (int i = 0; i < count; ++i)
        putU32(payload, addresses[i]);
    std::vector<uint8_t> answer;
    if (const int rc = exchange(kReadRegister, payload, kReadRegister + 1, &answer))
        return rc;
    const int got = std::min(count, int(answer.size() / 4));
    if (got < (answered ? 1 : count))
        return CAMERA_E_PROTOCOL;
    for (int i = 0; i < got; ++i)
        values[i] = u32(answer.data() + 4 * i);
    if (answered)
        *answered = got;
    return 0;
}

int Channel::writeRegister(uint32_t address, uint32_t value)
{
    std::vector<uint8_t> payload;
    putU32(payload, address);
    putU32(payload, value);
    return exchange(kWriteRegister, payload, kWriteRegister + 1, nullptr);
}

int Channel::readMemory(uint32_t address, void *buffer, uint32_t length)
{
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t count = std::min(kMostBytes, length - done);
        // Whole registers: the camera answers a multiple of 4 bytes.
        const uint32_t asked = (count + 3) & ~3u;
        std::vector<uint8_t> payload;
        putU32(payload, address + done);
        putU16(payload, 0);
        putU16(payload, uint16_t(asked));
        std::vector<uint8_t> answer;
        if (const int rc = exchange(kReadMemory, payload, kReadMemory + 1, &answer))
            return rc;
        // The address it read, then the bytes.
        if (answer.size() < 4 + count || u32(answer.data()) != address + done)
            return CAMERA_E_PROTOCOL;
        std::memcpy(out + done, answer.data() + 4, count);
        done += count;
    }
    return 0;
}

int Channel::writeMemory(uint32_t address, const void *data, uint32_t length)
{
    const auto *in = static_cast<const uint8_t *>(data);
    if (length % 4 != 0)
        return CAMERA_E_ADDRESS;
    for (uint32_t done = 0; done < length;) {
        const uint32_t count = std::min(kMostBytes, length - done);
        std::vector<uint8_t> payload;
        putU32(payload, address + done);
        payload.insert(payload.end(), in + done, in + done + count);
        // Its acknowledgement's index is not read: cameras fill it as they
        // will, and the read-back says what landed.
        if (const int rc = exchange(kWriteMemory, payload, kWriteMemory + 1, nullptr))
            return rc;
        done += count;
    }
    return 0;
}

}
