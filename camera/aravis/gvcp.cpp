/*
 * Asks a camera for one register or a stretch of memory over UDP, one command and one
 * acknowledgement at a time. readRegister and readMemory lay out the command's payload in network
 * byte order and hand it to exchange, which adds the 8-byte header, sends, waits, repeats on
 * silence and turns an error status into a camera interface code. The callers then check the
 * length of the answer and copy the data from behind the header. No socket outlives its exchange.
 */
#include "camera/aravis/gvcp.h"

#include "camera/cameracontrol.h"

#include <arpa/inet.h>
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
constexpr uint16_t kReadRegister = 0x0080;
constexpr uint16_t kReadMemory = 0x0084;
// The most one READMEM returns (GigE Vision: 536 bytes, in whole registers).
constexpr uint32_t kMaxRead = 512;

// Statuses without a case of their own, unknown ones included, become CAMERA_E_PROTOCOL, so a
// nonzero status is not taken for success.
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
    // The remainder is 0 to 0xfffd, so the id is 1 to 0xfffe and never 0, which GigE Vision does
    // not allow as a request id.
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
    // The packet has room for 16 bytes of payload; the callers here pass 4 or 8. A longer payload
    // needs a larger packet, as nothing checks it.
    std::memcpy(packet + 8, payload, payloadSize);

    // Timeout is also the loop's sign to go on: an answer, even a refusal, replaces it and ends
    // the tries. With tries at 0 nothing is sent and the timeout is returned.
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
        // Fixed once for each try, so packets that are skipped below use up the wait instead of
        // starting it again.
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

// Most significant byte first, whatever the host's order: 0x0a00 becomes 00 00 0a 00.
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
    // The 8-byte header and the 4-byte value; a shorter answer leaves *value untouched.
    if (received < 12)
        return CAMERA_E_PROTOCOL;
    *value = uint32_t(answer[8]) << 24 | uint32_t(answer[9]) << 16 | uint32_t(answer[10]) << 8 | answer[11];
    return 0;
}

// Reads block by block, in order. When a block fails, the earlier ones are already in the buffer,
// so its contents count only when 0 is returned. A length of 0 sends nothing and succeeds.
int readMemory(uint32_t ip, uint32_t address, void *buffer, uint32_t length, int tries, int timeoutMs)
{
    auto *out = static_cast<uint8_t *>(buffer);
    for (uint32_t done = 0; done < length;) {
        const uint32_t count = std::min(kMaxRead, length - done);
        // Whole registers: the camera answers a multiple of 4 bytes.
        const uint32_t asked = (count + 3) & ~3u;
        // The address, two zero bytes and the byte count. For a length of 518 the first block asks
        // for 512 bytes (02 00) and the second, with 6 left, for 8 (00 08), of which 6 are copied.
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
        // The data follows the header and the 4-byte address. Only count bytes must be there, not
        // the rounded number asked for.
        if (received < 12 + count)
            return CAMERA_E_PROTOCOL;
        std::memcpy(out + done, answer + 12, count);
        done += count;
    }
    return 0;
}

}
