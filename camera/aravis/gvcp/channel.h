#ifndef GVCP_CHANNEL_H
#define GVCP_CHANNEL_H

#ifndef TESSAVO_CAMERA_GVCP_INSIDE
#error "camera/aravis/gvcp/channel.h: only the aravis camera library and its tests include it"
#endif

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// One camera's GigE Vision control channel, spoken by this library itself:
// a socket of its own bound to the camera, request ids counting up from a
// random start (never 0) and kept across the tries of one command, an
// acknowledgement awaited for timeoutMs at each of `tries`, a PENDING_ACK
// taken as the camera's word that it needs longer, and a heartbeat sent
// before a command whenever a third of the camera's heartbeat timeout has
// passed since it last heard from us. Nothing is shared between channels:
// one thread per channel, many channels at once.
namespace gvcp {

// Registers of the bootstrap this library reads.
constexpr uint32_t kHeartbeatTimeout = 0x0938;

// An acknowledgement's header and payload, checked against its own length;
// nullopt when it is not one.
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

// The camera interface's failure code for a GVCP status.
int codeOfStatus(uint16_t status);

class Channel
{
public:
    Channel(uint32_t ip, int tries, int timeoutMs);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Each returns 0 or a camera interface failure code: CAMERA_E_TIMEOUT when
    // the camera does not answer in any try, CAMERA_E_NOT_FOUND when nothing
    // can be sent to it, or the code of the error status it answers with.
    // *answered: how many of the registers the camera gave (some answer a
    // read of several with the first alone); without it, all must come.
    int readRegisters(const uint32_t *addresses, int count, uint32_t *values, int *answered = nullptr);
    int writeRegister(uint32_t address, uint32_t value);
    // At most 512 bytes a command: more goes in several.
    int readMemory(uint32_t address, void *buffer, uint32_t length);
    int writeMemory(uint32_t address, const void *data, uint32_t length);

    // The camera's heartbeat timeout (its register), while control is held;
    // 0: control is not held, no heartbeat is needed.
    void keepAlive(uint32_t timeoutMs) { m_heartbeatMs = timeoutMs; }

    // Commands sent so far, tries included: what a camera cost.
    int sent() const { return m_sent; }

private:
    int exchange(uint16_t command, const std::vector<uint8_t> &payload, uint16_t ackCommand,
                 std::vector<uint8_t> *answer);
    int heartbeatIfDue();

    int m_fd = -1;
    int m_tries;
    int m_timeoutMs;
    uint16_t m_nextId;
    uint32_t m_heartbeatMs = 0;
    std::chrono::steady_clock::time_point m_lastHeard;
    int m_sent = 0;
    bool m_inHeartbeat = false;
};

}

#endif
