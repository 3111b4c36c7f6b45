// The GigE Vision search of this library's own, as the camera interface
// offers it: one search, a watch that keeps its socket, the interfaces, and a
// temporary address for a camera out of the box. GVCP itself is the gvcp
// room's; this file turns its answers into the interface's records.
#include "camera/aravis/aravislog.h"
#include "camera/aravis/gvcp/discovery.h"
#include "camera/aravis/gvcp/network.h"
#include "camera/cameracontrol.h"
#include "camera/librarysupport.h"

#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

using araviscamera::CallLog;
using librarysupport::copyText;

namespace {

using Clock = std::chrono::steady_clock;

// A camera counts as gone once it has not answered for this long: one lost
// answer does not make it gone and back.
constexpr auto kPresent = std::chrono::milliseconds(2000);
// How long a free address is waited for to be claimed by a host, and how
// many are tried at most before a camera fails for want of one.
constexpr int kProbeMs = 300;
constexpr int kMostProbes = 16;

CameraDeviceInfo recordOf(const gvcp::Answer &a, const std::vector<gvcp::Interface> &interfaces, uint32_t reach)
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.transportLayerType = CAMERA_TL_GIGE;
    auto &g = info.special.gige;
    g.currentIp = a.ip;
    g.subnetMask = a.subnetMask;
    g.defaultGateway = a.gateway;
    std::memcpy(g.macAddress, a.mac, sizeof g.macAddress);
    copyText(g.manufacturerName, sizeof g.manufacturerName, a.manufacturer);
    copyText(g.modelName, sizeof g.modelName, a.model);
    copyText(g.serialNumber, sizeof g.serialNumber, a.serial);
    copyText(g.userDefinedName, sizeof g.userDefinedName, a.userName);
    if (const gvcp::Interface *on = gvcp::heardOn(interfaces, a.interfaceIndex, a.ip)) {
        g.interfaceIp = on->ip;
        g.interfaceMask = on->mask;
        g.interfaceIndex = uint32_t(on->index);
        copyText(g.interfaceName, sizeof g.interfaceName, on->name.c_str());
    }
    g.reach = reach;
    return info;
}

// Where the kernel sends a packet for each address, asked once per
// discovery: answers come back many times between two.
using Routes = std::map<uint32_t, gvcp::Route>;

// The records of answers, in the order of their addresses (then MACs and
// serials), not of their arrival: the same cameras come out the same way
// every time.
void publish(std::vector<gvcp::Answer> answers, const std::vector<gvcp::Interface> &interfaces,
             std::vector<CameraDeviceInfo> &records, Routes &routes)
{
    std::sort(answers.begin(), answers.end(), [](const gvcp::Answer &a, const gvcp::Answer &b) {
        if (a.ip != b.ip)
            return a.ip < b.ip;
        const int mac = std::memcmp(a.mac, b.mac, 6);
        return mac != 0 ? mac < 0 : std::strcmp(a.serial, b.serial) < 0;
    });
    const std::vector<uint32_t> reach = gvcp::reachability(answers, interfaces, [&](uint32_t ip) {
        const auto known = routes.find(ip);
        return known != routes.end() ? known->second : (routes[ip] = gvcp::routeTo(ip));
    });
    records.clear();
    for (std::size_t i = 0; i < answers.size(); ++i)
        records.push_back(recordOf(answers[i], interfaces, reach[i]));
}

// The receive buffer asked for and not granted is said once: a burst of
// answers may then overflow it.
void sayBuffer(int granted)
{
    static bool said = false;
    qCDebug(lcAravisDetail).noquote() << QStringLiteral("search socket: %1 bytes of receive buffer").arg(granted);
    // The kernel grants twice what it is asked, its own bookkeeping included.
    if (granted >= 2 * gvcp::kReceiveBuffer || said)
        return;
    said = true;
    qCWarning(lcAravis).noquote() << QStringLiteral(
                                         "the GigE search gets %1 KiB of receive buffer, not the %2 KiB it asks for "
                                         "(net.core.rmem_max): a burst of answers from many cameras may overflow it")
                                         .arg(granted / 2048)
                                         .arg(gvcp::kReceiveBuffer / 1024);
}

gvcp::Answer answerOf(const CameraDeviceInfo &info)
{
    gvcp::Answer a;
    const auto &g = info.special.gige;
    a.ip = g.currentIp;
    a.subnetMask = g.subnetMask;
    a.gateway = g.defaultGateway;
    std::memcpy(a.mac, g.macAddress, sizeof a.mac);
    a.interfaceIndex = int(g.interfaceIndex);
    copyText(a.model, sizeof a.model, g.modelName);
    copyText(a.serial, sizeof a.serial, g.serialNumber);
    return a;
}

using Mac = std::array<uint8_t, 6>;

Mac macOf(const gvcp::Answer &a)
{
    Mac m;
    std::memcpy(m.data(), a.mac, m.size());
    return m;
}

// How many of the latest discoveries a watch remembers: which cameras
// answered each, and how many acknowledges carried each MAC.
constexpr uint64_t kRequestsCounted = 8;
// Routes asked of the kernel once a discovery for each address heard are
// kept this long, unless an interface changes: a station of thousands of
// cameras asks a few times a second.
constexpr auto kRoutesKept = std::chrono::seconds(5);

// One answer: its address, MAC and serial (gvcp::sameCamera), in the order
// records are published.
using Key = std::tuple<uint32_t, Mac, std::string>;

Key keyOf(const gvcp::Answer &a)
{
    return {a.ip, macOf(a), std::string(a.serial)};
}

struct Watch
{
    gvcp::Discovery discovery;
    std::vector<gvcp::Interface> interfaces;
    struct Heard
    {
        gvcp::Answer answer;
        Clock::time_point at;
        std::set<uint64_t> requests; // the latest discoveries it answered, counted from 1
    };
    std::map<Key, Heard> heard;
    std::map<uint16_t, uint64_t> numbers; // request id -> its number
    uint64_t sent = 0;
    // Acknowledges carrying a MAC, per discovery and interface, before any
    // folding: two cameras with one MAC at one address are two of them.
    std::map<std::tuple<uint64_t, int, Mac>, int> macAcks;
    std::vector<CameraDeviceInfo> records;
    std::uint32_t dropped = 0; // what the kernel had dropped at the last read
    Routes routes;
    Clock::time_point routesSince;

    void hear(const std::vector<gvcp::Answer> &came, Clock::time_point now);
    void publishPresent();
};

bool shareARequest(const std::set<uint64_t> &a, const std::set<uint64_t> &b)
{
    return std::any_of(a.begin(), a.end(), [&](uint64_t r) { return b.count(r) > 0; });
}

uint64_t latest(const std::set<uint64_t> &requests)
{
    return requests.empty() ? 0 : *requests.rbegin();
}

void Watch::hear(const std::vector<gvcp::Answer> &came, Clock::time_point now)
{
    static const Mac zero{};
    for (const gvcp::Answer &a : came) {
        const auto number = numbers.find(a.request);
        const uint64_t request = number == numbers.end() ? 0 : number->second;
        if (macOf(a) != zero)
            ++macAcks[{request, a.interfaceIndex, macOf(a)}];
        Heard &h = heard[keyOf(a)];
        h.answer = a;
        h.at = now;
        if (request)
            h.requests.insert(request);
    }
    const uint64_t oldest = sent > kRequestsCounted ? sent - kRequestsCounted : 0;
    for (auto it = heard.begin(); it != heard.end();) {
        if (now - it->second.at > kPresent) {
            it = heard.erase(it);
            continue;
        }
        it->second.requests.erase(it->second.requests.begin(), it->second.requests.lower_bound(oldest + 1));
        ++it;
    }
    for (auto it = macAcks.begin(); it != macAcks.end();)
        it = std::get<0>(it->first) <= oldest ? macAcks.erase(it) : std::next(it);
}

// The records of every camera heard lately, but one that has moved: its MAC
// answered a later discovery from another address, and never a discovery
// that address answered. Two addresses that answered one discovery with one
// MAC are two cameras, each the other's peer.
void Watch::publishPresent()
{
    static const Mac zero{};
    std::map<Mac, std::vector<const Heard *>> byMac;
    for (const auto &[key, h] : heard) {
        if (std::get<1>(key) != zero)
            byMac[std::get<1>(key)].push_back(&h);
    }
    std::vector<gvcp::Answer> answers;
    std::vector<uint32_t> peers;
    for (const auto &[key, h] : heard) {
        bool moved = false;
        uint32_t peer = 0;
        const auto group = byMac.find(std::get<1>(key));
        for (const Heard *other : group == byMac.end() ? std::vector<const Heard *>() : group->second) {
            if (other->answer.ip == h.answer.ip)
                continue;
            if (shareARequest(h.requests, other->requests))
                peer = peer ? std::min(peer, other->answer.ip) : other->answer.ip;
            else if (latest(other->requests) > latest(h.requests))
                moved = true;
        }
        if (!moved) {
            answers.push_back(h.answer);
            peers.push_back(peer);
        }
    }
    // In key order already: the records come out in the same order.
    publish(answers, interfaces, records, routes);
    std::map<Mac, int> most;
    for (const auto &[key, n] : macAcks)
        most[std::get<2>(key)] = std::max(most[std::get<2>(key)], n);
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto &g = records[i].special.gige;
        const auto known = most.find(macOf(answers[i]));
        g.macAnswers = known == most.end() ? 1 : uint32_t(known->second);
        g.macPeer = peers[i];
    }
}

librarysupport::HandleRegistry<std::shared_ptr<Watch>> &watches()
{
    static librarysupport::HandleRegistry<std::shared_ptr<Watch>> registry;
    return registry;
}

Watch *findWatch(void *watch)
{
    auto *w = watches().find(watch);
    return w ? w->get() : nullptr;
}

} // namespace

extern "C" int CAMERA_GigEWatchOpen(void **watch)
{
    if (!watch)
        return CAMERA_E_PARAMETER;
    auto w = std::make_shared<Watch>();
    if (!w->discovery.error().empty()) {
        qCWarning(lcAravis).noquote() << QString::fromStdString(w->discovery.error());
        return CAMERA_E_RESOURCE;
    }
    sayBuffer(w->discovery.receiveBuffer());
    *watch = watches().add(w);
    return 0;
}

extern "C" int CAMERA_GigEWatchSend(void *watch)
{
    Watch *w = findWatch(watch);
    if (!w)
        return CAMERA_E_HANDLE;
    // Interfaces and routes come and go (a cable plugged in): asked again
    // when the interfaces changed.
    std::vector<gvcp::Interface> now = gvcp::interfaces();
    const auto same = [](const gvcp::Interface &a, const gvcp::Interface &b) {
        return a.index == b.index && a.ip == b.ip && a.mask == b.mask;
    };
    if (now.size() != w->interfaces.size() || !std::equal(now.begin(), now.end(), w->interfaces.begin(), same)
        || Clock::now() - w->routesSince > kRoutesKept) {
        w->routes.clear();
        w->routesSince = Clock::now();
    }
    w->interfaces = std::move(now);
    w->numbers[w->discovery.send(w->interfaces)] = ++w->sent;
    while (w->numbers.size() > kRequestsCounted) {
        w->numbers.erase(std::min_element(w->numbers.begin(), w->numbers.end(),
                                          [](const auto &a, const auto &b) { return a.second < b.second; }));
    }
    return 0;
}

extern "C" int CAMERA_GigEWatchFd(void *watch)
{
    Watch *w = findWatch(watch);
    return w ? w->discovery.fd() : CAMERA_E_HANDLE;
}

extern "C" int CAMERA_GigEWatchRead(void *watch, CameraDeviceInfo *devices, unsigned int capacity, unsigned int *count,
                                    CameraWatchState *state)
{
    Watch *w = findWatch(watch);
    if (!w)
        return CAMERA_E_HANDLE;
    if (!count || !state || (capacity > 0 && !devices))
        return CAMERA_E_PARAMETER;
    std::vector<gvcp::Answer> came;
    w->discovery.read(came);
    // A network never says it is done: more answers may always come.
    state->settled = 0;
    state->dropped = w->discovery.droppedSince(&w->dropped);
    state->lost = state->dropped > 0 ? 1 : 0;
    state->answers = unsigned(came.size());
    w->hear(came, Clock::now());
    w->publishPresent();
    *count = unsigned(w->records.size());
    std::copy_n(w->records.begin(), std::min<std::size_t>(capacity, w->records.size()), devices);
    return 0;
}

extern "C" int CAMERA_GigEWatchClose(void *watch)
{
    if (!findWatch(watch))
        return CAMERA_E_HANDLE;
    watches().remove(watch);
    return 0;
}

extern "C" int CAMERA_EnumInterfaces(CameraInterfaceList *list)
{
    if (!list)
        return CAMERA_E_PARAMETER;
    std::memset(list, 0, sizeof *list);
    for (const gvcp::Interface &i : gvcp::interfaces()) {
        if (list->count >= CAMERA_MAX_INTERFACES)
            break;
        CameraInterface &out = list->interfaces[list->count++];
        copyText(out.name, sizeof out.name, i.name.c_str());
        out.ip = i.ip;
        out.mask = i.mask;
        out.index = uint32_t(i.index);
        out.loopback = i.loopback ? 1 : 0;
    }
    return 0;
}

extern "C" int CAMERA_GigEReaddress(const CameraDeviceInfo *camera, uint32_t first, uint32_t last,
                                    const uint32_t *avoid, unsigned int avoidCount, uint32_t *given,
                                    CameraDeviceInfo *readdressed)
{
    if (!camera || !given || !readdressed || (avoidCount > 0 && !avoid) || camera->transportLayerType != CAMERA_TL_GIGE)
        return CAMERA_E_PARAMETER;
    *given = 0;
    const auto &g = camera->special.gige;
    const std::vector<gvcp::Interface> interfaces = gvcp::interfaces();
    const gvcp::Interface *on = gvcp::heardOn(interfaces, int(g.interfaceIndex), g.interfaceIp);
    static const uint8_t zero[6] = {};
    if (!on || std::memcmp(g.macAddress, zero, 6) == 0)
        return CAMERA_E_PARAMETER;
    // FORCEIP_CMD is a broadcast naming a MAC: every camera that carries it
    // would take the address.
    if (!gvcp::unicastMac(g.macAddress) || g.macAnswers > 1 || g.macPeer != 0)
        return CAMERA_E_SUPPORT;
    CallLog log(QStringLiteral("%1(%2)").arg(QString::fromUtf8(g.modelName), QString::fromUtf8(g.serialNumber)));
    const std::set<uint32_t> taken(avoid, avoid + avoidCount);
    uint32_t chosen = 0;
    int probes = 0;
    // From the top of the range down, where a network's own hosts seldom are.
    for (uint64_t a = last; a >= first && a > 0 && !chosen && probes < kMostProbes; --a) {
        const uint32_t ip = uint32_t(a);
        if (!on->holds(ip) || ip == on->ip || ip == on->network() || ip == on->broadcast() || taken.count(ip))
            continue;
        ++probes;
        if (!gvcp::addressAnswered(ip, *on, kProbeMs))
            chosen = ip;
    }
    if (!chosen)
        return log.done(CAMERA_E_RESOURCE);
    *given = chosen;
    gvcp::Answer now;
    const int rc = gvcp::forceIp(answerOf(*camera), *on, chosen, on->mask, 0, &now);
    if (rc != 0)
        return log.done(rc);
    *readdressed = recordOf(now, interfaces, gvcp::reachability({now}, interfaces)[0]);
    return log.done(0);
}
