#ifndef STANDINCAMERAS_H
#define STANDINCAMERAS_H

#ifndef TESSAVO_CAMERA_GVCP_INSIDE
#error "tests/standin/standincameras.h: only the tests of the aravis camera library include it"
#endif

#include "camera/aravis/gvcp/gvcp.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// GigE Vision cameras for the tests, answered by one socket on port 3956 of
// every address of this network namespace (its loopback, as a rule): each
// camera has an address, a MAC, a serial, the bootstrap registers a client
// reads, a control privilege with its heartbeat, and memory for the block.
// Packets are read and built with the library's own vocabulary (gvcp.h).
// A camera can misbehave as a test needs: answer WRITEMEM as pending for
// ever, refuse it as write-protected, acknowledge FORCEIP_CMD and stay where
// it is; several cameras may carry one MAC, or one address.
namespace standin {

struct Camera
{
    std::string serial;
    std::string model = "StandIn";
    uint32_t ip = 0; // host byte order
    uint32_t mask = 0xff000000u;
    uint8_t mac[6] = {};
    bool pendingForEver = false;     // every WRITEMEM answered PENDING_ACK, never done
    bool writeProtected = false;     // every WRITEMEM refused with 0x8004
    bool staysPut = false;           // acknowledges FORCEIP_CMD, keeps its address
    bool silent = false;             // answers discoveries only
    int discoveryDelayMs = 0;        // a discovery is answered this much later
    int firstDiscoveryCopies = 1;    // the first discovery is answered this many times (a flood)
    bool firstDiscoveryOnly = false; // later discoveries go unanswered
    int writeDelayMs = 0;            // a WRITEMEM is done this much later (pending meanwhile)
    uint32_t heartbeatMs = 3000;     // control given up when the holder is quiet this long

    // Filled as it works.
    std::vector<uint8_t> block = std::vector<uint8_t>(4096, 0); // at 0x7200000
    uint32_t holder = 0;                                        // who holds control: address << 16 | port
    uint32_t privilege = 0;
    std::chrono::steady_clock::time_point lastHeard{};
    int discoveriesHeard = 0;
};

// "SERIAL@IP[,key[=value]...]": mac=00:11:..., model=M, mask=PREFIX,
// pending, protected, stays, silent, heartbeat=MS, holds=HEX (its block
// holds that content), delay=MS (it answers a discovery that much later),
// writedelay=MS (a WRITEMEM takes that long, acknowledged pending first). Empty where it cannot be read, with *error
// set.
std::vector<Camera> parse(const std::string &described, std::string *error);
// count cameras PREFIX0001... from the address first up, MACs 02:00:... from
// their number.
std::vector<Camera> many(int count, const std::string &prefix, uint32_t first);

class Cameras
{
public:
    // What a camera was asked, one line each, for a test to read:
    // "SERIAL COMMAND detail".
    using Note = std::function<void(const std::string &line)>;
    // A test's own answer to a command, instead of the camera's: returns
    // false to let the camera answer.
    using Reply = std::function<void(const gvcp::Bytes &ack)>;
    using Override = std::function<bool(const gvcp::Command &command, const Reply &reply)>;

    explicit Cameras(std::vector<Camera> cameras, Note note = {}, Override handler = {},
                     uint32_t bindTo = 0 /* every address */);
    ~Cameras();
    Cameras(const Cameras &) = delete;
    Cameras &operator=(const Cameras &) = delete;

    bool ready() const { return m_ready; }
    // The block of the camera of that serial (the first that has it).
    std::vector<uint8_t> block(const std::string &serial) const;
    // Stored as a file of 512 bytes per camera in folder, after each write.
    void keepBlocksIn(const std::string &folder) { m_folder = folder; }
    // The cameras there from now on: one that was there already (its serial
    // and address) keeps its memory and control.
    void plug(const std::vector<Camera> &cameras);

private:
    void loop(); // NOLINT(readability-make-member-function-const)
    void answer(const uint8_t *data, std::size_t size, uint32_t to, uint32_t from, uint16_t port, int ifindex);
    void command(Camera &c, const gvcp::Command &cmd, uint32_t local, uint32_t from, uint16_t port);
    void send(const gvcp::Bytes &packet, uint32_t source, uint32_t to, uint16_t port, int ifindex = 0);
    void pendings();
    void save(const Camera &c);

    std::vector<Camera> m_cameras;
    Note m_note;
    Override m_handler;
    std::string m_folder;
    int m_fd = -1;
    bool m_ready = false;
    std::atomic<bool> m_done{false};
    mutable std::mutex m_lock;
    struct Pending
    {
        uint16_t id;
        uint32_t source;
        uint32_t to;
        uint16_t port;
        std::chrono::steady_clock::time_point since;
        std::chrono::steady_clock::time_point next;
    };
    std::vector<Pending> m_pending;
    struct Later
    {
        gvcp::Bytes packet;
        uint32_t source;
        uint32_t to;
        uint16_t port;
        std::chrono::steady_clock::time_point at;
        std::string said; // noted once it is sent
    };
    std::vector<Later> m_later;
    std::thread m_thread;
};

}

#endif
