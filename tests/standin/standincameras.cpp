/*
 * Simulates GigE Vision cameras behind one UDP socket: decodes GVCP commands, applies them to
 * in-memory cameras and sends back the acknowledgements a device would. Descriptions become Camera
 * values through parse() or many(), and Cameras serves them from a single thread, where loop()
 * receives, answer() picks the cameras concerned and command() handles what is addressed to one of
 * them. Answers that must wait are queued, and pendings() sends them on a later turn of the same
 * loop. The camera list and both queues are shared with callers of block() and plug(), so m_lock
 * guards them; the note callback mostly runs with that lock held and must not call either one, or
 * it deadlocks.
 */
#include "standin/standincameras.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

namespace standin {

namespace {

using Clock = std::chrono::steady_clock;

// Where the block starts in the camera's address space; an offset into Camera::block is the
// address minus this, so 4096 bytes cover 0x7200000 to 0x7200fff.
constexpr uint32_t kBlockAt = 0x7200000;
constexpr uint32_t kBootstrapSize = 0x100;
// How long a pending command is kept answering: past any deadline a client has.
constexpr auto kPendingKept = std::chrono::minutes(10);
// What each PENDING_ACK asks for, and how often one goes.
constexpr uint16_t kPendingMs = 1000;
// Shorter than kPendingMs, so the next acknowledgement arrives about 300 ms before the time
// granted by the last one runs out.
constexpr auto kPendingEvery = std::chrono::milliseconds(700);

// Takes host byte order, like the other addresses here; only the socket structures hold network
// order.
std::string ipText(uint32_t ip)
{
    in_addr a{htonl(ip)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

bool parseIp(const std::string &text, uint32_t *ip)
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *ip = ntohl(a.s_addr);
    return true;
}

// Succeeds only on exactly six conversions: the trailing %c would make a seventh if text followed
// the last byte. The bytes go through b first, so a failure leaves mac as it was.
bool parseMac(const std::string &text, uint8_t (&mac)[6])
{
    unsigned int b[6];
    char end = 0;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &end) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        mac[i] = uint8_t(b[i]);
    return true;
}

// Width is a minimum, filled with zeros: hex(0xa00, 4) gives "0a00", while a longer value keeps
// all its digits.
std::string hex(uint32_t v, int width)
{
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", width, v);
    return text;
}

// Fills a fixed text field, cutting the text to N - 1 bytes so that at least one zero ends it, and
// clearing what the text does not reach.
template<std::size_t N>
void copy(char (&field)[N], const std::string &text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Built afresh for each use, so an address or mask taken from FORCEIP shows in the next discovery
// and register read.
gvcp::Answer answerOf(const Camera &c)
{
    gvcp::Answer a;
    a.ip = c.ip;
    a.subnetMask = c.mask;
    std::memcpy(a.mac, c.mac, 6);
    copy(a.manufacturer, "Tessavo");
    copy(a.model, c.model);
    copy(a.serial, c.serial);
    return a;
}

// The bootstrap registers as a DISCOVERY_ACK carries them, and a READMEM of
// address 0 reads them.
std::vector<uint8_t> bootstrap(const Camera &c)
{
    // The id 0 does not matter, as the header carrying it is cut off. Padding to kBootstrapSize
    // lets reads past the discovery data, but inside the bootstrap, return zeros.
    const gvcp::Bytes ack = gvcp::discoveryAck(0, answerOf(c));
    std::vector<uint8_t> r(ack.begin() + gvcp::kHeader, ack.end());
    r.resize(kBootstrapSize, 0);
    return r;
}

}

std::vector<Camera> parse(const std::string &described, std::string *error)
{
    Camera c;
    std::stringstream fields(described);
    std::string field;
    std::getline(fields, field, ',');
    const auto at = field.find('@');
    // The address is parsed straight into c.ip; a missing '@' is tested first because at + 1 would
    // otherwise wrap to 0 and parse the whole field.
    if (at == std::string::npos || !parseIp(field.substr(at + 1), &c.ip)) {
        *error = "not SERIAL@ADDRESS: " + field;
        return {};
    }
    c.serial = field.substr(0, at);
    // A MAC of its own unless given: from its address.
    c.mac[0] = 0x02;
    c.mac[2] = uint8_t(c.ip >> 24);
    c.mac[3] = uint8_t(c.ip >> 16);
    c.mac[4] = uint8_t(c.ip >> 8);
    c.mac[5] = uint8_t(c.ip);
    while (std::getline(fields, field, ',')) {
        // Without '=', substr(0, npos) is the whole field, so a bare flag such as "pending"
        // becomes the key with an empty value.
        const auto is = field.find('=');
        const std::string key = field.substr(0, is);
        const std::string value = is == std::string::npos ? std::string() : field.substr(is + 1);
        // The condition itself stores the MAC, hence the empty body; a malformed one matches no
        // later key and ends as unknown.
        if (key == "mac" && parseMac(value, c.mac)) {
        } else if (key == "model" && !value.empty()) {
            c.model = value;
        } else if (key == "mask" && !value.empty()) {
            const int bits = std::stoi(value);
            // A 32-bit shift by 32 is undefined, so 0 is handled apart; 24 gives 0xffffff00.
            c.mask = bits == 0 ? 0 : 0xffffffffu << (32 - bits);
        } else if (key == "heartbeat" && !value.empty()) {
            c.heartbeatMs = uint32_t(std::stoul(value));
        } else if (key == "delay" && !value.empty()) {
            c.discoveryDelayMs = std::stoi(value);
        } else if (key == "writedelay" && !value.empty()) {
            c.writeDelayMs = std::stoi(value);
        } else if (key == "pending") {
            c.pendingForEver = true;
        } else if (key == "protected") {
            c.writeProtected = true;
        } else if (key == "stays") {
            c.staysPut = true;
        } else if (key == "silent") {
            // At most 1016 digits, which is 508 bytes: with the 4 in front they fill the 512 that
            // block() and save() hand out.
            c.silent = true;
        } else if (key == "holds" && value.size() % 2 == 0 && value.size() <= 1016) {
            // The block as the program writes it: length, content, zeros.
            const std::size_t n = value.size() / 2;
            c.block[0] = uint8_t(n);
            // Two hex digits a byte: holds=0a1f gives n = 2 and a block starting 02 00 00 00 0a
            // 1f.
            for (std::size_t i = 0; i < n; ++i)
                c.block[4 + i] = uint8_t(std::stoul(value.substr(2 * i, 2), nullptr, 16));
        } else {
            *error = "unknown: " + field;
            return {};
        }
    }
    return {c};
}

std::vector<Camera> many(int count, const std::string &prefix, uint32_t first)
{
    std::vector<Camera> cameras;
    for (int i = 1; i <= count; ++i) {
        Camera c;
        char serial[32];
        std::snprintf(serial, sizeof serial, "%s%04d", prefix.c_str(), i);
        c.serial = serial;
        c.ip = first + uint32_t(i - 1);
        c.mac[0] = 0x02;
        // Keeps these MACs apart from the ones parse() derives, whose second byte is 0. The number
        // fills the last two bytes: camera 300 ends in 01:2c.
        c.mac[1] = 0x5a;
        c.mac[4] = uint8_t(i >> 8);
        c.mac[5] = uint8_t(i);
        cameras.push_back(c);
    }
    return cameras;
}

// Failure to open or bind the socket is not thrown: ready() stays false and no thread starts. The
// thread is started last, once the socket it reads is set up.
Cameras::Cameras(std::vector<Camera> cameras, Note note, Override handler, uint32_t bindTo)
    : m_cameras(std::move(cameras))
    , m_note(std::move(note))
    , m_handler(std::move(handler))
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // 4 MiB each way, since one discovery can draw an answer from each camera in a single burst.
    const int buffer = 4 << 20;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // The FORCE form goes past the system's limit but needs CAP_NET_ADMIN; without it the plain
    // option takes what the limit allows.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(gvcp::kPort);
    at.sin_addr.s_addr = htonl(bindTo);
    m_ready = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0;
    if (m_ready)
        m_thread = std::thread([this] { loop(); });
}

// The thread sees m_done within one poll, and is joined before the close: the other order would
// leave it using a closed descriptor, or one reused elsewhere.
Cameras::~Cameras()
{
    m_done = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns a copy of the first 512 of the block's 4096 bytes, taken under the lock as the serving
// thread may be writing them. Empty when no camera has the serial.
std::vector<uint8_t> Cameras::block(const std::string &serial) const
{
    const std::lock_guard<std::mutex> held(m_lock);
    for (const Camera &c : m_cameras) {
        if (c.serial == serial)
            return {c.block.begin(), c.block.begin() + 512};
    }
    return {};
}

// Cameras not in the new list go, with their memory. Answers already queued for them are still
// sent.
void Cameras::plug(const std::vector<Camera> &cameras)
{
    const std::lock_guard<std::mutex> held(m_lock);
    std::vector<Camera> now;
    for (const Camera &c : cameras) {
        const auto was = std::find_if(m_cameras.begin(), m_cameras.end(),
                                      [&](const Camera &o) { return o.serial == c.serial && o.ip == c.ip; });
        // A match keeps the old camera whole, options included, so changed options on the same
        // serial and address have no effect. A camera moved by FORCEIP no longer matches its first
        // description and comes back new.
        now.push_back(was != m_cameras.end() ? *was : c);
    }
    m_cameras = std::move(now);
}

// Writes beside the final name and renames over it, so a reader finds the old block or the new
// one, never half of one. Called with m_lock held.
void Cameras::save(const Camera &c)
{
    if (m_folder.empty())
        return;
    const std::string path = m_folder + "/" + c.serial;
    const std::string scratch = path + ".tmp";
    const int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const bool whole = ::write(fd, c.block.data(), 512) == 512;
    ::close(fd);
    // After a short write the earlier file stays in place.
    if (whole)
        ::rename(scratch.c_str(), path.c_str());
}

// Addresses and port come in host byte order. A source of 0 leaves the choice of sending address
// to the kernel.
void Cameras::send(const gvcp::Bytes &packet, uint32_t source, uint32_t to, uint16_t port, int ifindex)
{
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(port);
    destination.sin_addr.s_addr = htonl(to);
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec data{const_cast<uint8_t *>(packet.data()), packet.size()};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (source != 0) {
        // From the camera's own address, as a camera answers.
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        // An index of 0 leaves the interface to routing; only immediate discovery answers pass the
        // one the request came in on.
        info.ipi_ifindex = ifindex;
        // When sending, ipi_spec_dst is the source address of the packet.
        info.ipi_spec_dst.s_addr = htonl(source);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    if (::sendmsg(m_fd, &message, 0) < 0 && source != 0) {
        // An address this namespace does not have (a camera out of the box):
        // whatever address the kernel picks.
        message.msg_control = nullptr;
        message.msg_controllen = 0;
        ::sendmsg(m_fd, &message, 0);
    }
}

void Cameras::loop()
{
    while (!m_done) {
        pollfd in{m_fd, POLLIN, 0};
        // Read in a scope of its own so that the lock is not held while poll sleeps, which would
        // stall block() and plug().
        bool waiting = false;
        {
            const std::lock_guard<std::mutex> held(m_lock);
            waiting = !m_later.empty();
        }
        // A delayed answer is timed to about 1 ms. Otherwise 20 ms is enough, both for the pending
        // acknowledgements and for noticing m_done.
        const int ready = ::poll(&in, 1, waiting ? 1 : 20);
        // Runs before the check for packets, so queued answers go out on a quiet socket too.
        pendings();
        if (ready <= 0)
            continue;
        // Empties the socket before polling again; MSG_DONTWAIT makes recvmsg fail once nothing is
        // left, which ends the loop.
        for (;;) {
            uint8_t packet[1500];
            char control[256];
            sockaddr_in from{};
            iovec data{packet, sizeof packet};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_fd, &message, MSG_DONTWAIT);
            if (n < 0)
                break;
            uint32_t local = 0;
            int ifindex = 0;
            for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    // The destination in the packet's header: a camera's own address for a direct
                    // command, the broadcast address for a broadcast one. It decides which camera
                    // is meant.
                    local = ntohl(info.ipi_addr.s_addr);
                    ifindex = info.ipi_ifindex;
                }
            }
            answer(packet, std::size_t(n), local, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), ifindex);
        }
    }
}

void Cameras::answer(const uint8_t *data, std::size_t size, uint32_t to, uint32_t from, uint16_t port, int ifindex)
{
    const std::optional<gvcp::Command> cmd = gvcp::parseCommand(data, size);
    if (!cmd)
        return;
    // Called before the lock is taken, so a test's handler may call block() or plug(). Returning
    // true ends the matter, with no camera touched.
    if (m_handler) {
        const uint32_t source = to;
        if (m_handler(*cmd, [&](const gvcp::Bytes &ack) { send(ack, source, from, port); }))
            return;
    }
    const std::lock_guard<std::mutex> held(m_lock);
    // Goes to all cameras whatever address it was sent to, the silent ones included.
    if (cmd->command == gvcp::kDiscoveryCmd) {
        for (Camera &c : m_cameras) {
            // The count is raised as it is tested: the first discovery sees 0 and is answered, the
            // second sees 1 and is skipped.
            if (c.firstDiscoveryOnly && std::exchange(c.discoveriesHeard, c.discoveriesHeard + 1) > 0)
                continue;
            if (c.discoveryDelayMs > 0) {
                // The packet is built now, so it carries the address the camera has at this moment
                // even if FORCEIP moves it before the delay ends.
                m_later.push_back({gvcp::discoveryAck(cmd->id, answerOf(c)), c.ip, from, port,
                                   Clock::now() + std::chrono::milliseconds(c.discoveryDelayMs),
                                   c.serial + " DISCOVERY answered late"});
                continue;
            }
            // Resets the count to 1 while reading it: with 3, the first discovery gets three
            // answers and later ones a single answer.
            const int copies = std::exchange(c.firstDiscoveryCopies, 1);
            for (int i = 0; i < copies; ++i)
                send(gvcp::discoveryAck(cmd->id, answerOf(c)), c.ip, from, port, ifindex);
            if (copies > 1 && m_note)
                m_note(c.serial + " DISCOVERY answered " + std::to_string(copies) + " times");
        }
        return;
    }
    if (cmd->command == gvcp::kForceIpCmd) {
        const auto f = gvcp::forceIpRequest(*cmd);
        if (!f)
            return;
        // Matched by MAC, not address, so a camera outside the client's network can be reached;
        // cameras sharing the MAC all take it.
        for (Camera &c : m_cameras) {
            if (std::memcmp(c.mac, f->mac, 6) != 0)
                continue;
            if (m_note)
                m_note(c.serial + " FORCEIP " + ipText(f->ip));
            // Address 0 is acknowledged but changes nothing.
            if (!c.staysPut && f->ip != 0) {
                c.ip = f->ip;
                c.mask = f->mask;
            }
            // Sent after the change, hence from the new address; send() falls back to another if
            // the namespace lacks it.
            send(gvcp::forceIpAck(cmd->id), c.ip, from, port);
        }
        return;
    }
    // Cameras sharing an address each run the command and each answer.
    for (Camera &c : m_cameras) {
        if (c.ip == to && !c.silent)
            command(c, *cmd, to, from, port);
    }
}

// Expects m_lock held. Each request type is tried in turn, and one that none of them decodes is
// refused as not implemented.
void Cameras::command(Camera &c, const gvcp::Command &cmd, uint32_t local, uint32_t from, uint16_t port)
{
    const Clock::time_point now = Clock::now();
    const uint32_t sender = from << 16 | port;
    // A holder that stopped sending has lost control.
    if (c.holder && now - c.lastHeard > std::chrono::milliseconds(c.heartbeatMs)) {
        // There is no timer: a lapse is found when the next command reaches this camera. It comes
        // before the renewal below, so a holder returning too late has to take control again.
        if (m_note)
            m_note(c.serial + " HEARTBEAT missed: control given up");
        c.holder = 0;
        c.privilege = 0;
    }
    // Any command from the holder counts as a heartbeat, even one refused further down.
    if (c.holder == sender)
        c.lastHeard = now;
    const auto reply = [&](const gvcp::Bytes &ack) { send(ack, local, from, port); };
    const auto note = [&](const std::string &line) {
        if (m_note)
            m_note(c.serial + " " + line);
    };
    if (const auto addresses = gvcp::readRegAddresses(cmd)) {
        std::vector<uint32_t> values;
        const std::vector<uint8_t> boot = bootstrap(c);
        std::string asked;
        for (const uint32_t a : *addresses) {
            asked += (asked.empty() ? "" : " ") + hex(a, 4);
            // These two come from the camera's live state; the other registers are read from the
            // bootstrap image. One address outside both fails the whole request.
            if (a == gvcp::kControlPrivilege)
                values.push_back(c.privilege);
            else if (a == gvcp::kHeartbeatTimeout)
                values.push_back(c.heartbeatMs);
            else if (a + 4 <= kBootstrapSize && a % 4 == 0)
                values.push_back(gvcp::u32(boot.data() + a));
            else
                return reply(gvcp::errorAck(gvcp::kInvalidAddress, gvcp::kReadRegAck, cmd.id));
        }
        note("READREG " + asked);
        return reply(gvcp::readRegAck(cmd.id, values));
    }
    if (const auto writes = gvcp::registerWrites(cmd)) {
        // Applied in order, so a refusal leaves the writes before it in force.
        for (const gvcp::RegisterWrite &w : *writes) {
            note("WRITEREG " + hex(w.address, 4) + "=" + hex(w.value, 1));
            if (w.address != gvcp::kControlPrivilege)
                return reply(gvcp::errorAck(gvcp::kInvalidAddress, gvcp::kWriteRegAck, cmd.id));
            // Control is granted when free, and its holder may write again; anyone else is refused
            // until it is released or lapses.
            if (c.holder && c.holder != sender)
                return reply(gvcp::errorAck(gvcp::kAccessDenied, gvcp::kWriteRegAck, cmd.id));
            // Only the control bits are kept; a value without them gives control up and clears the
            // holder.
            c.privilege = w.value & gvcp::kControlHeld;
            c.holder = c.privilege ? sender : 0;
            c.lastHeard = now;
        }
        return reply(gvcp::writeRegAck(cmd.id, uint16_t(writes->size())));
    }
    if (const auto read = gvcp::readMemRequest(cmd)) {
        note("READMEM " + hex(read->address, 8) + "+" + std::to_string(read->count));
        const std::vector<uint8_t> boot = bootstrap(c);
        // Summed in 64 bits, as an address near the top of 32 bits would wrap and pass the test.
        // Reading needs no control.
        if (read->address + uint64_t(read->count) <= kBootstrapSize)
            return reply(gvcp::readMemAck(cmd.id, read->address, boot.data() + read->address, read->count));
        // The end may touch the limit: 4 bytes at 0x7200ffc end at 0x7201000 and pass, 8 are
        // refused.
        if (read->address >= kBlockAt && read->address + uint64_t(read->count) <= kBlockAt + c.block.size())
            return reply(
                gvcp::readMemAck(cmd.id, read->address, c.block.data() + (read->address - kBlockAt), read->count));
        return reply(gvcp::errorAck(gvcp::kInvalidAddress, gvcp::kReadMemAck, cmd.id));
    }
    if (const auto write = gvcp::writeMemRequest(cmd)) {
        note("WRITEMEM " + hex(write->address, 8) + "+" + std::to_string(write->count));
        // Also refuses when nobody holds control. This comes before write protection, so a client
        // sees that error only once it has control.
        if (c.holder != sender)
            return reply(gvcp::errorAck(gvcp::kAccessDenied, gvcp::kWriteMemAck, cmd.id));
        if (c.writeProtected)
            return reply(gvcp::errorAck(gvcp::kWriteProtect, gvcp::kWriteMemAck, cmd.id));
        if (write->address < kBlockAt || write->address + uint64_t(write->count) > kBlockAt + c.block.size())
            return reply(gvcp::errorAck(gvcp::kInvalidAddress, gvcp::kWriteMemAck, cmd.id));
        // The write is not carried out: the block keeps its content however long the client waits.
        if (c.pendingForEver) {
            // Each PENDING_ACK asks for a second more, and another comes
            // before that second is out.
            m_pending.push_back({cmd.id, local, from, port, now, now});
            return;
        }
        // Stored and saved before any acknowledgement, so a client told of success finds the data
        // in place. With a write delay, block() shows the new content while the client is still
        // waiting.
        std::copy(write->data, write->data + write->count, c.block.begin() + (write->address - kBlockAt));
        save(c);
        if (c.writeDelayMs > 0) {
            // Asks for 500 ms beyond the delay so the final answer comes in time: a delay of 2000
            // asks for 2500.
            reply(gvcp::pendingAck(cmd.id, uint16_t(c.writeDelayMs + 500)));
            m_later.push_back({gvcp::writeMemAck(cmd.id, uint16_t(write->count / 4)),
                               local,
                               from,
                               port,
                               now + std::chrono::milliseconds(c.writeDelayMs),
                               {}});
            return;
        }
        return reply(gvcp::writeMemAck(cmd.id, uint16_t(write->count / 4)));
    }
    reply(gvcp::errorAck(gvcp::kNotImplemented, gvcp::ackOf(cmd.command), cmd.id));
}

// One reading of the clock serves both sending and removal; a second, later one could drop an
// answer that fell due in between, unsent.
void Cameras::pendings()
{
    const std::lock_guard<std::mutex> held(m_lock);
    const Clock::time_point now = Clock::now();
    for (const Later &l : m_later) {
        if (l.at > now)
            continue;
        send(l.packet, l.source, l.to, l.port);
        if (!l.said.empty() && m_note)
            m_note(l.said);
    }
    m_later.erase(std::remove_if(m_later.begin(), m_later.end(), [&](const Later &l) { return l.at <= now; }),
                  m_later.end());
    for (Pending &p : m_pending) {
        if (p.next <= now) {
            send(gvcp::pendingAck(p.id, kPendingMs), p.source, p.to, p.port);
            // Counts from the planned time, not from now, so a late turn of the loop does not slow
            // the pace.
            p.next += kPendingEvery;
        }
    }
    // Dropped without a final acknowledgement.
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [&](const Pending &p) { return now - p.since > kPendingKept; }),
                    m_pending.end());
}

}
