#ifndef GVCP_CHANNEL_H
#define GVCP_CHANNEL_H

#ifndef TESSAVO_CAMERA_GVCP_INSIDE
#error "camera/aravis/gvcp/channel.h: only the aravis camera library and its tests include it"
#endif

#include "camera/aravis/gvcp/gvcp.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// One camera's GigE Vision control channel, spoken by this library itself:
// a socket of its own bound to the camera, request ids counting up from a
// random start (never 0) and kept across the tries of one command, an
// acknowledgement awaited for timeoutMs at each of `tries`, a PENDING_ACK
// taken as the camera's word that it needs longer (never past the channel's
// deadline), and a heartbeat sent before a command whenever a third of the
// camera's heartbeat timeout has passed since it last heard from us. Nothing
// is shared between channels: a channel is used by one thread at a time, and
// many at once, on threads of their own or on one thread whose waiter
// (setThreadWaiter) runs the others while one waits.
namespace gvcp {

class Channel
{
public:
    using Clock = std::chrono::steady_clock;

    Channel(uint32_t ip, int tries, int timeoutMs);
    ~Channel();
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Each returns 0 or a camera interface failure code: CAMERA_E_TIMEOUT when
    // the camera does not answer in any try, CAMERA_E_DEADLINE once the
    // deadline has passed, CAMERA_E_NOT_FOUND when nothing can be sent to it,
    // or the code of the error status it answers with.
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
    // The heartbeat, if one is due: for a caller that holds the camera
    // while it waits for something else.
    int heartbeatIfDue();

    // From then on every command fails at once with CAMERA_E_DEADLINE, and
    // one under way ends there, however long the camera says it needs.
    // Without one, a camera's pending acknowledges hold one command for at
    // most kMostPendingMs.
    void setDeadline(Clock::time_point at) { m_deadline = at; }
    static constexpr int kMostPendingMs = 20000;

    // Commands sent so far, tries included: what a camera cost.
    int sent() const { return m_sent; }

private:
    // The command built for a request id, its acknowledge awaited.
    int exchange(const std::function<Bytes(uint16_t id)> &build, uint16_t ackCommand, Bytes *answer);

    int m_fd = -1;
    int m_tries;
    int m_timeoutMs;
    uint16_t m_nextId;
    uint32_t m_heartbeatMs = 0;
    Clock::time_point m_lastHeard;
    Clock::time_point m_deadline = Clock::time_point::max();
    int m_sent = 0;
    bool m_inHeartbeat = false;
};

// Where this thread's waits for an answer go instead of poll(): for a caller
// that works many channels from one thread, each on a stack of its own. It
// returns 1 once fd is readable, 0 once timeoutMs have passed. Null gives the
// thread poll() back.
using Waiter = int (*)(void *context, int fd, int timeoutMs);
void setThreadWaiter(Waiter waiter, void *context);

// One command on a channel of its own: a camera asked once.
int readRegister(uint32_t ip, uint32_t address, uint32_t *value, int tries = 3, int timeoutMs = 200);
int readMemory(uint32_t ip, uint32_t address, void *buffer, uint32_t length, int tries = 5, int timeoutMs = 500);

}

#endif
