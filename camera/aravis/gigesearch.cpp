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
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <set>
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

// The records of answers, in the order of their addresses (then MACs), not
// of their arrival: the same cameras come out the same way every time.
void publish(std::vector<gvcp::Answer> answers, const std::vector<gvcp::Interface> &interfaces,
             std::vector<CameraDeviceInfo> &records, CameraDeviceList *list, Routes &routes)
{
    std::sort(answers.begin(), answers.end(), [](const gvcp::Answer &a, const gvcp::Answer &b) {
        return a.ip != b.ip ? a.ip < b.ip : std::memcmp(a.mac, b.mac, 6) < 0;
    });
    if (answers.size() > CAMERA_MAX_DEVICES)
        answers.resize(CAMERA_MAX_DEVICES);
    const std::vector<uint32_t> reach = gvcp::reachability(answers, interfaces, [&](uint32_t ip) {
        const auto known = routes.find(ip);
        return known != routes.end() ? known->second : (routes[ip] = gvcp::routeTo(ip));
    });
    records.clear();
    for (std::size_t i = 0; i < answers.size(); ++i)
        records.push_back(recordOf(answers[i], interfaces, reach[i]));
    librarysupport::publish(records, list);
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

struct Watch
{
    gvcp::Discovery discovery;
    std::vector<gvcp::Interface> interfaces;
    struct Heard
    {
        gvcp::Answer answer;
        Clock::time_point at;
    };
    std::vector<Heard> heard;
    std::vector<CameraDeviceInfo> records;
    std::uint32_t dropped = 0; // what the kernel had dropped at the last read
    Routes routes;
};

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

// In a watch a camera is its MAC (or address and serial): the latest answer
// is where it is now.
bool sameInWatch(const gvcp::Answer &a, const gvcp::Answer &b)
{
    static const uint8_t zero[6] = {};
    if (std::memcmp(a.mac, zero, 6) != 0 || std::memcmp(b.mac, zero, 6) != 0)
        return std::memcmp(a.mac, b.mac, 6) == 0;
    return a.ip == b.ip && std::strcmp(a.serial, b.serial) == 0;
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
    // Interfaces and routes come and go (a cable plugged in): asked again.
    w->interfaces = gvcp::interfaces();
    w->routes.clear();
    w->discovery.send(w->interfaces);
    return 0;
}

extern "C" int CAMERA_GigEWatchFd(void *watch)
{
    Watch *w = findWatch(watch);
    return w ? w->discovery.fd() : CAMERA_E_HANDLE;
}

extern "C" int CAMERA_GigEWatchRead(void *watch, CameraDeviceList *deviceList, CameraWatchState *state)
{
    Watch *w = findWatch(watch);
    if (!w)
        return CAMERA_E_HANDLE;
    if (!deviceList || !state)
        return CAMERA_E_PARAMETER;
    std::vector<gvcp::Answer> came;
    w->discovery.read(came);
    // A network never says it is done: more answers may always come.
    state->settled = 0;
    state->lost = w->discovery.droppedSince(&w->dropped) ? 1 : 0;
    const Clock::time_point now = Clock::now();
    for (const gvcp::Answer &a : came) {
        auto it = std::find_if(w->heard.begin(), w->heard.end(),
                               [&](const Watch::Heard &h) { return sameInWatch(h.answer, a); });
        if (it == w->heard.end())
            w->heard.push_back({a, now});
        else
            *it = {a, now};
    }
    w->heard.erase(
        std::remove_if(w->heard.begin(), w->heard.end(), [&](const Watch::Heard &h) { return now - h.at > kPresent; }),
        w->heard.end());
    std::vector<gvcp::Answer> present;
    for (const Watch::Heard &h : w->heard)
        present.push_back(h.answer);
    publish(present, w->interfaces, w->records, deviceList, w->routes);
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
