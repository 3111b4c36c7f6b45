/*
 * Finds cameras by broadcast and gives one a temporary address. Discovery owns a single
 * non-blocking socket: send puts a request out of each interface and remembers its id, and read
 * drains the socket, sorting packets into answers to remembered ids and everything else. The
 * caller does the waiting, by polling fd() before read. keep and reachability then work on plain
 * lists of answers, removing repeats and telling why a camera cannot be opened. forceIp joins the
 * parts on a socket of its own: command, acknowledgement, then searches until the camera answers
 * from its new address.
 */
#include "camera/aravis/gvcp/discovery.h"

#include "camera/cameracontrol.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gvcp {

namespace {

// Answers to this many of the latest requests are taken.
constexpr std::size_t kRequestsKept = 8;

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as a wait without end. The last part of
// a millisecond rounds down to 0, so callers go by the clock and not by one poll.
int msUntil(Clock::time_point t)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return int(std::max<long long>(0, left));
}

}

// A failure to open or bind leaves m_error set and m_fd at -1, which callers learn from error().
// The socket options are not checked: a search goes on without them.
Discovery::Discovery()
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        m_error = std::string("no socket: ") + std::strerror(errno);
        return;
    }
    const int on = 1;
    const int buffer = kReceiveBuffer;
    ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    ::setsockopt(m_fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    // Past net.core.rmem_max where this process may (CAP_NET_ADMIN).
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    // Read back because the kernel may grant another size than was asked, and SO_RCVBUF succeeds
    // even when it caps the request.
    socklen_t size = sizeof m_receiveBuffer;
    ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &m_receiveBuffer, &size);
    // The port stays 0, so the kernel picks a free one and several searches can run side by side.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&any), sizeof any) != 0) {
        m_error = std::string("the search socket cannot be bound: ") + std::strerror(errno);
        ::close(m_fd);
        m_fd = -1;
    }
    // Request ids count up from a random start, never 0 (GigE Vision).
    m_nextId = firstRequestId();
}

Discovery::~Discovery()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// True means that the kernel took the packet, not that a camera heard it.
bool Discovery::broadcast(const std::vector<std::uint8_t> &packet, const Interface &through)
{
    if (m_fd < 0)
        return false;
    sockaddr_in all{};
    all.sin_family = AF_INET;
    all.sin_port = htons(kPort);
    all.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    // The limited broadcast leaves through that interface, from its address.
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    // iovec has no const form; sendmsg only reads the bytes.
    iovec data{const_cast<std::uint8_t *>(packet.data()), packet.size()};
    msghdr message{};
    message.msg_name = &all;
    message.msg_namelen = sizeof all;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // CMSG_FIRSTHDR looks at msg_control and msg_controllen, so both must be set before it.
    cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = through.index;
    info.ipi_spec_dst.s_addr = htonl(through.ip);
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    return ::sendmsg(m_fd, &message, 0) >= 0;
}

uint16_t Discovery::send(const std::vector<Interface> &through)
{
    const uint16_t id = m_nextId;
    m_nextId = uint16_t(m_nextId == 0xffff ? 1 : m_nextId + 1);
    // Remembered before sending, so no answer can be read before its id is known. A ninth request
    // pushes out the first, whose late answers read then treats as other packets.
    m_ids.push_back(id);
    if (m_ids.size() > kRequestsKept)
        m_ids.pop_front();
    const std::vector<uint8_t> command = discoveryCommand(id, kAcknowledgeRequired | kAllowBroadcastAcknowledge);
    // One interface that fails does not stop the others, and the id is returned even if no packet
    // left.
    for (const Interface &i : through)
        broadcast(command, i);
    return id;
}

// Adds to the lists without clearing them and goes on until recvmsg has nothing more to give.
void Discovery::read(std::vector<Answer> &answers, std::vector<Packet> *acks)
{
    for (;;) {
        std::uint8_t packet[1500];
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
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // SO_RXQ_OVFL tells of a drop only with a packet queued after it:
            // a burst whose tail was dropped would go unsaid until the next
            // search. The socket's count says it now.
            std::uint32_t info[SK_MEMINFO_VARS] = {};
            socklen_t size = sizeof info;
            // The kernel writes back how many bytes it filled; the count of drops is used only if
            // the array reaches that far.
            if (::getsockopt(m_fd, SOL_SOCKET, SO_MEMINFO, info, &size) == 0
                && size > SK_MEMINFO_DROPS * sizeof info[0])
                m_dropped = info[SK_MEMINFO_DROPS];
            return;
        }
        // Stays 0 when the kernel names no interface; real indexes start at 1.
        int index = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                index = info.ipi_ifindex;
            } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t dropped = 0;
                std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                m_dropped = dropped; // the count when it was queued: in order, wrapping
            }
        }
        bool taken = false;
        for (const uint16_t id : m_ids) {
            if (auto a = parseDiscoveryAck(packet, std::size_t(n), id)) {
                a->interfaceIndex = index;
                answers.push_back(*a);
                taken = true;
                break;
            }
        }
        if (!taken && acks)
            acks->push_back({std::vector<std::uint8_t>(packet, packet + n), index, ntohl(from.sin_addr.s_addr)});
    }
}

bool sameCamera(const Answer &a, const Answer &b)
{
    // One camera has one address: two that share a MAC from two addresses
    // are two answers, and so are two serials from one address and MAC.
    return a.ip == b.ip && std::memcmp(a.mac, b.mac, 6) == 0 && std::strcmp(a.serial, b.serial) == 0;
}

bool unicastMac(const uint8_t (&mac)[6])
{
    static const uint8_t zero[6] = {};
    return (mac[0] & 0x01) == 0 && std::memcmp(mac, zero, 6) != 0;
}

// The first answer stays. The same camera heard again through another interface is left out, so
// the kept interfaceIndex is that of the first one heard.
void keep(std::vector<Answer> &answers, const Answer &answer)
{
    for (const Answer &known : answers) {
        if (sameCamera(known, answer))
            return;
    }
    answers.push_back(answer);
}

// An interface with several addresses has several entries of one index, so the search goes past
// the first match. The result points into the caller's vector and lasts no longer than its
// elements.
const Interface *heardOn(const std::vector<Interface> &interfaces, int index, std::uint32_t ip)
{
    const Interface *first = nullptr;
    for (const Interface &i : interfaces) {
        if (i.index != index)
            continue;
        if (i.holds(ip))
            return &i;
        if (!first)
            first = &i;
    }
    return first;
}

std::vector<std::uint32_t> reachability(const std::vector<Answer> &answers, const std::vector<Interface> &interfaces,
                                        const std::function<Route(std::uint32_t)> &route)
{
    std::vector<std::uint32_t> reach;
    for (const Answer &a : answers) {
        std::uint32_t why = 0;
        const Interface *on = heardOn(interfaces, a.interfaceIndex, a.ip);
        // A camera on loopback is a program of this computer's: it shares
        // the interface's address by design.
        if (on && !on->loopback && on->holds(a.ip)
            && (a.ip == on->ip || a.ip == on->network() || a.ip == on->broadcast()))
            why |= kReserved;
        // An entry is not compared with itself, and a repeat of the same camera does not count.
        // Two different cameras at one address both get kShared (0x2); if the route also leaves
        // elsewhere, kOutside (0x1) joins it and the result is 0x3.
        for (const Answer &b : answers) {
            if (&b != &a && b.ip == a.ip && !sameCamera(a, b))
                why |= kShared;
        }
        const Route r = route(a.ip);
        // No known interface also means kOutside; testing it first keeps the null pointer from
        // being read.
        if (!on || r.index != on->index || !r.onLink)
            why |= kOutside;
        reach.push_back(why);
    }
    return reach;
}

namespace {

// Goes by MAC and new address together: an answer still sent from the old address does not count,
// nor does another camera at the new one.
bool heardAt(const std::vector<Answer> &answers, const Answer &camera, std::uint32_t ip, Answer *now)
{
    for (const Answer &a : answers) {
        if (std::memcmp(a.mac, camera.mac, 6) == 0 && a.ip == ip) {
            *now = a;
            return true;
        }
    }
    return false;
}

// Waits for the acknowledgement of the request: its status, or nullopt.
std::optional<uint16_t> acknowledgement(Discovery &d, uint16_t id, int timeoutMs)
{
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < until) {
        pollfd in{d.fd(), POLLIN, 0};
        // A timeout or an interrupted poll goes back to the clock, which alone ends the wait.
        if (::poll(&in, 1, msUntil(until)) <= 0)
            continue;
        // read needs a list for discovery answers. forceIp calls this before its first send, when
        // no id is remembered, so each packet goes to acks.
        std::vector<Answer> ignored;
        std::vector<Discovery::Packet> acks;
        d.read(ignored, &acks);
        for (const Discovery::Packet &p : acks) {
            const auto ack = parseAck(p.bytes.data(), p.bytes.size());
            if (ack && ack->command == kForceIpAck && ack->id == id)
                return ack->status;
        }
    }
    return std::nullopt;
}

}

int forceIp(const Answer &camera, const Interface &through, std::uint32_t ip, std::uint32_t mask, std::uint32_t gateway,
            Answer *now, int ackTries, int ackTimeoutMs, int findMs)
{
    static const uint8_t zero[6] = {};
    // Address 0 would make the camera start its own configuration again.
    if (std::memcmp(camera.mac, zero, 6) == 0 || ip == 0)
        return CAMERA_E_PARAMETER;
    Discovery d;
    if (!d.error().empty())
        return CAMERA_E_RESOURCE;
    const uint16_t id = firstRequestId();
    const std::vector<uint8_t> command = forceIpCommand(id, camera.mac, ip, mask, gateway);
    std::optional<uint16_t> status;
    // The same id each try: a camera that did it and lost its answer takes
    // the repeat for a repeat.
    for (int t = 0; t < ackTries && !status; ++t) {
        // A broadcast that fails is treated like one lost on the way: the wait runs and the next
        // try follows.
        d.broadcast(command, through);
        status = acknowledgement(d, id, ackTimeoutMs);
    }
    if (!status)
        return CAMERA_E_TIMEOUT;
    // Refused: the camera's word, not silence.
    if (*status != 0)
        return codeOfStatus(*status);
    // Then it is found at its new address, as any search would find it.
    const auto until = Clock::now() + std::chrono::milliseconds(findMs);
    // Searches again about every 200 ms, some 15 times in the default 3000 ms, since the camera
    // may need a while to take up its address. With eight ids kept, an answer about 1.5 seconds
    // late still counts.
    while (Clock::now() < until) {
        d.send({through});
        const auto next = std::min(until, Clock::now() + std::chrono::milliseconds(200));
        while (Clock::now() < next) {
            pollfd in{d.fd(), POLLIN, 0};
            if (::poll(&in, 1, msUntil(next)) <= 0)
                continue;
            std::vector<Answer> answers;
            d.read(answers);
            if (heardAt(answers, camera, ip, now))
                return 0;
        }
    }
    // The camera did acknowledge, so its address may have changed all the same; *now is left as it
    // was.
    return CAMERA_E_NOT_FOUND;
}

}
