#include "camera/aravis/gvcp/channel.h"

#include "camera/cameracontrol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gvcp {

namespace {

using Clock = Channel::Clock;

std::chrono::milliseconds ms(int n)
{
    return std::chrono::milliseconds(n);
}

thread_local Waiter t_waiter = nullptr;
thread_local void *t_waiterContext = nullptr;

// 1: fd readable; 0: timeoutMs passed (or the wait failed: a try lost).
int waitReadable(int fd, int timeoutMs)
{
    if (t_waiter)
        return t_waiter(t_waiterContext, fd, timeoutMs) > 0 ? 1 : 0;
    pollfd in{fd, POLLIN, 0};
    return ::poll(&in, 1, timeoutMs) > 0 ? 1 : 0;
}

}

Channel::Channel(uint32_t ip, int tries, int timeoutMs)
    : m_tries(std::max(1, tries))
    , m_timeoutMs(std::max(1, timeoutMs))
    , m_nextId(firstRequestId())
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
    if (m_heartbeatMs == 0 || m_inHeartbeat || Clock::now() - m_lastHeard < ms(int(m_heartbeatMs / 3)))
        return 0;
    m_inHeartbeat = true;
    uint32_t privilege = 0;
    const int rc = readRegisters(&kControlPrivilege, 1, &privilege);
    m_inHeartbeat = false;
    return rc;
}

int Channel::exchange(const std::function<Bytes(uint16_t)> &build, uint16_t ackCommand, Bytes *answer)
{
    if (m_fd < 0)
        return CAMERA_E_NOT_FOUND;
    if (Clock::now() >= m_deadline)
        return CAMERA_E_DEADLINE;
    if (const int rc = heartbeatIfDue())
        return rc;
    const uint16_t id = m_nextId;
    m_nextId = uint16_t(m_nextId == 0xffff ? 1 : m_nextId + 1);
    const Bytes packet = build(id);
    // However long the camera says it needs, never past the deadline.
    const Clock::time_point last =
        m_deadline != Clock::time_point::max() ? m_deadline : Clock::now() + ms(kMostPendingMs);
    for (int attempt = 0; attempt < m_tries; ++attempt) {
        ++m_sent;
        if (::send(m_fd, packet.data(), packet.size(), 0) < 0) {
            // A packet a local filter dropped, or a full queue, is a packet
            // lost: waited for and sent again, as one lost on the wire is.
            if (errno != EPERM && errno != ENOBUFS && errno != EAGAIN && errno != EINTR && errno != ECONNREFUSED)
                return CAMERA_E_NOT_FOUND;
        }
        auto until = std::min(last, Clock::now() + ms(m_timeoutMs));
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0 || !waitReadable(m_fd, int(left)))
                break;
            uint8_t bytes[1500];
            // Never blocks: a wait that said readable wrongly costs a look.
            const ssize_t n = ::recv(m_fd, bytes, sizeof bytes, MSG_DONTWAIT);
            const auto ack = n > 0 ? parseAck(bytes, std::size_t(n)) : std::nullopt;
            // An answer to an earlier command, or to someone else, is not ours.
            if (!ack || ack->id != id)
                continue;
            m_lastHeard = Clock::now();
            if (const auto pending = pendingMs(*ack)) {
                // The camera needs longer: it says how much.
                until = std::min(last, Clock::now() + ms(*pending));
                continue;
            }
            if (ack->command != ackCommand)
                continue;
            if (ack->status != kSuccess)
                return codeOfStatus(ack->status);
            if (ack->truncated)
                return CAMERA_E_PROTOCOL;
            if (answer)
                answer->assign(ack->payload, ack->payload + ack->size);
            return 0;
        }
        // The wait ran to its end: the deadline's, or the most a camera may
        // ask for.
        if (until >= m_deadline)
            return CAMERA_E_DEADLINE;
        if (until >= last)
            return CAMERA_E_TIMEOUT;
    }
    return CAMERA_E_TIMEOUT;
}

int Channel::readRegisters(const uint32_t *addresses, int count, uint32_t *values, int *answered)
{
    Bytes answer;
    const auto build = [&](uint16_t id) { return readRegCommand(id, addresses, count); };
    if (const int rc = exchange(build, kReadRegAck, &answer))
        return rc;
    Ack ack;
    ack.payload = answer.data();
    ack.size = answer.size();
    const std::vector<uint32_t> got = registerValues(ack, count);
    if (int(got.size()) < (answered ? 1 : count))
        return CAMERA_E_PROTOCOL;
    std::copy(got.begin(), got.end(), values);
    if (answered)
        *answered = int(got.size());
    return 0;
}

int Channel::writeRegister(uint32_t address, uint32_t value)
{
    return exchange([&](uint16_t id) { return writeRegCommand(id, address, value); }, kWriteRegAck, nullptr);
}

int Channel::readMemory(uint32_t address, void *buffer, uint32_t length)
{
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t count = std::min(kMostBytes, length - done);
        Bytes answer;
        const auto build = [&](uint16_t id) { return readMemCommand(id, address + done, count); };
        if (const int rc = exchange(build, kReadMemAck, &answer))
            return rc;
        Ack ack;
        ack.payload = answer.data();
        ack.size = answer.size();
        // The address it read, then the bytes: another address's are not ours.
        const auto bytes = memoryRead(ack, address + done, count);
        if (!bytes)
            return CAMERA_E_PROTOCOL;
        std::memcpy(out + done, *bytes, count);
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
        // Its acknowledgement's index is not read: cameras fill it as they
        // will, and the read-back says what landed.
        const auto build = [&](uint16_t id) { return writeMemCommand(id, address + done, in + done, count); };
        if (const int rc = exchange(build, kWriteMemAck, nullptr))
            return rc;
        done += count;
    }
    return 0;
}

void setThreadWaiter(Waiter waiter, void *context)
{
    t_waiter = waiter;
    t_waiterContext = context;
}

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

}
