// The GigE Vision search of the camera interface, answered by the simulated
// cameras: every GigE camera answers at once, heard on loopback; one out of
// the box (its own address outside loopback's network) is unreachable until
// it is given an address there.
#include "camera/simulated/state.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace simulated;

namespace {

constexpr uint32_t kLoopback = 0x7f000001u;
constexpr uint32_t kLoopbackMask = 0xff000000u;

bool onLoopback(uint32_t ip)
{
    return (ip & kLoopbackMask) == (kLoopback & kLoopbackMask);
}

// Every attached GigE camera as a search of our own hears it, into
// s.gigeRecords; the first CAMERA_MAX_DEVICES into list, where one is given.
void publishGigE(CameraDeviceList *list)
{
    State &s = state();
    // These records are kept apart from those of MV_CC_EnumDevices, so a search here leaves the
    // lists handed out there valid.
    s.gigeRecords.clear();
    for (const auto &camera : s.cameras) {
        if (camera->config.transport != Transport::GigE)
            continue;
        CameraDeviceInfo info = recordFor(*camera, true);
        auto &g = info.special.gige;
        g.interfaceIp = kLoopback;
        g.interfaceMask = kLoopbackMask;
        g.interfaceIndex = 1;
        librarysupport::copyText(g.interfaceName, sizeof g.interfaceName, "lo");
        // The flags add up: a camera outside loopback that shares its address with another GigE
        // camera carries both.
        g.reach = onLoopback(camera->ip) ? 0 : CAMERA_REACH_OUTSIDE;
        for (const auto &other : s.cameras) {
            if (other != camera && other->config.transport == Transport::GigE && other->ip == camera->ip)
                g.reach |= CAMERA_REACH_SHARED;
        }
        s.gigeRecords.push_back(info);
    }
    // Every camera answers each discovery once: those that carry one MAC are
    // that many acknowledges.
    for (CameraDeviceInfo &info : s.gigeRecords) {
        auto &g = info.special.gige;
        // Each record also meets itself below, so the count is at least 1; three cameras with one
        // MAC each get 3. This needs a second loop, once all the records exist.
        g.macAnswers = 0;
        for (const CameraDeviceInfo &other : s.gigeRecords) {
            if (std::memcmp(other.special.gige.macAddress, g.macAddress, 6) != 0)
                continue;
            ++g.macAnswers;
            // Keeps the first differing address found under the same MAC; zero means there is
            // none. With one MAC at addresses A and B, A's peer is B and B's is A.
            if (other.special.gige.currentIp != g.currentIp && !g.macPeer)
                g.macPeer = other.special.gige.currentIp;
        }
    }
    if (list)
        librarysupport::publish(s.gigeRecords, list);
}

// The pipe plays the part of a socket: each send writes a byte, which makes the read end readable
// for a caller that polls it. -1 marks an end that is not open. Nothing closes the ends by itself;
// CAMERA_GigEWatchClose does.
struct Watch
{
    int pipe[2] = {-1, -1};
    unsigned int sends = 0; // since the last read: each camera answers each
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

}

extern "C" int CAMERA_GigEWatchOpen(void **watch)
{
    const CallGuard guard;
    if (!watch)
        return CAMERA_E_PARAMETER;
    auto w = std::make_shared<Watch>();
#ifndef _WIN32
    // Both ends must not block: the draining loop of CAMERA_GigEWatchRead ends when the pipe is
    // empty, and a send into a full pipe returns at once.
    if (::pipe2(w->pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return CAMERA_E_RESOURCE;
#endif
    *watch = watches().add(w);
    return 0;
}

extern "C" int CAMERA_GigEWatchSend(void *watch)
{
    const CallGuard guard;
    Watch *w = findWatch(watch);
    if (!w)
        return CAMERA_E_HANDLE;
    configureFromEnvironment();
    const Injected injected = enter(QStringLiteral("CAMERA_GigEWatchSend"), QString());
    if (const int rc = injected.before())
        return rc;
#ifndef _WIN32
    ++w->sends;
    // Answered at once: the descriptor is readable.
    const char one = 1;
    if (::write(w->pipe[1], &one, 1) < 0) {
        // Full: readable already.
    }
#endif
    return injected.after(0);
}

// The descriptor still belongs to the watch, which closes it in CAMERA_GigEWatchClose; it is for
// waiting on.
extern "C" int CAMERA_GigEWatchFd(void *watch)
{
    const CallGuard guard;
    Watch *w = findWatch(watch);
    return w ? w->pipe[0] : CAMERA_E_HANDLE;
}

extern "C" int CAMERA_GigEWatchRead(void *watch, CameraDeviceInfo *devices, unsigned int capacity, unsigned int *count,
                                    CameraWatchState *watchState)
{
    const CallGuard guard;
    Watch *w = findWatch(watch);
    if (!w)
        return CAMERA_E_HANDLE;
    // A capacity of zero with no array is allowed and asks for the count alone.
    if (!count || !watchState || (capacity > 0 && !devices))
        return CAMERA_E_PARAMETER;
    // Simulated cameras answer at once, every one of them.
    watchState->lost = 0;
    watchState->settled = 1;
#ifndef _WIN32
    char drained[64];
    // Emptied so that the descriptor stops being readable until the next send, however many sends
    // came before.
    while (::read(w->pipe[0], drained, sizeof drained) > 0) {}
#endif
    configureFromEnvironment();
    replug();
    publishGigE(nullptr);
    const std::vector<CameraDeviceInfo> &records = state().gigeRecords;
    // Two sends with three cameras attached now make 6 answers. The exchange sets the counter back
    // to zero, so a second read without a send reports 0.
    watchState->answers = std::exchange(w->sends, 0u) * unsigned(records.size());
    watchState->dropped = 0;
    // Each pending lost read marks one call as lossy; the records are still delivered in full.
    if (state().lostReads > 0) {
        --state().lostReads;
        watchState->lost = 1;
        watchState->dropped = 1;
    }
    *count = unsigned(records.size());
    // The count may exceed what is copied: five cameras and a capacity of 2 give count 5 and two
    // entries, so the caller can tell that its array was too small.
    std::copy_n(records.begin(), std::min<std::size_t>(capacity, records.size()), devices);
    return 0;
}

extern "C" int CAMERA_GigEWatchClose(void *watch)
{
    const CallGuard guard;
    Watch *w = findWatch(watch);
    if (!w)
        return CAMERA_E_HANDLE;
#ifndef _WIN32
    ::close(w->pipe[0]);
    ::close(w->pipe[1]);
#endif
    // Frees the Watch, so the descriptors are closed before it and w must not be used after it.
    watches().remove(watch);
    return 0;
}

// One interface, with the same name, address, mask and index that publishGigE() writes into its
// records, so the two can be matched.
extern "C" int CAMERA_EnumInterfaces(CameraInterfaceList *list)
{
    const CallGuard guard;
    if (!list)
        return CAMERA_E_PARAMETER;
    std::memset(list, 0, sizeof *list);
    list->count = 1;
    librarysupport::copyText(list->interfaces[0].name, sizeof list->interfaces[0].name, "lo");
    list->interfaces[0].ip = kLoopback;
    list->interfaces[0].mask = kLoopbackMask;
    list->interfaces[0].index = 1;
    list->interfaces[0].loopback = 1;
    return 0;
}

extern "C" int CAMERA_GigEReaddress(const CameraDeviceInfo *camera, uint32_t first, uint32_t last,
                                    const uint32_t *avoid, unsigned int avoidCount, uint32_t *given,
                                    CameraDeviceInfo *readdressed)
{
    const CallGuard guard;
    const QString serial = camera ? QString::fromUtf8(camera->special.gige.serialNumber) : QString();
    // Cleared before the checks: a zero after a failure tells the caller that no address was sent.
    if (given)
        *given = 0;
    if (!camera || !given || !readdressed || (avoidCount > 0 && !avoid) || camera->transportLayerType != CAMERA_TL_GIGE)
        return CAMERA_E_PARAMETER;
    static const uint8_t zero[6] = {};
    if (std::memcmp(camera->special.gige.macAddress, zero, 6) == 0)
        return CAMERA_E_PARAMETER;
    const auto &g = camera->special.gige;
    // The new address goes to a MAC, so it must name exactly one device: a group address, several
    // answers or a second address under the same MAC is refused.
    if ((g.macAddress[0] & 0x01) || g.macAnswers > 1 || g.macPeer)
        return CAMERA_E_SUPPORT;
    std::set<uint32_t> taken(avoid, avoid + avoidCount);
    // Addresses in use are excluded whatever the caller's list holds, the camera's present one
    // among them.
    for (const auto &c : state().cameras)
        taken.insert(c->ip);
    uint32_t chosen = 0;
    for (uint64_t a = last; a >= first && a > 0 && !chosen; --a) {
        const uint32_t ip = uint32_t(a);
        const bool reserved =
            ip == kLoopback || ip == (kLoopback & kLoopbackMask) || ip == (kLoopback | ~kLoopbackMask);
        if (onLoopback(ip) && !reserved && !taken.count(ip))
            chosen = ip;
    }
    if (!chosen)
        return CAMERA_E_RESOURCE;
    // Sent: an injected failure is the camera's answer to it (or its silence).
    *given = chosen;
    // From here on a failure leaves *given set, since the camera may have taken the address.
    const Injected injected =
        enter(QStringLiteral("CAMERA_GigEReaddress"), QStringLiteral("%1, %2").arg(serial).arg(chosen, 0, 16), serial);
    if (const int rc = injected.before())
        return rc;
    std::shared_ptr<Camera> target;
    // Matched by the MAC the camera answers with, claims included, as that is what the caller's
    // record holds.
    for (const auto &c : state().cameras) {
        if (c->config.transport == Transport::GigE
            && std::memcmp(recordFor(*c, true).special.gige.macAddress, camera->special.gige.macAddress, 6) == 0)
            target = c;
    }
    if (!target)
        return CAMERA_E_TIMEOUT; // nobody acknowledges a MAC that is not there
    target->forced = chosen;
    target->ip = chosen;
    // The records are rebuilt so that the result shows the new address and its reach. The address
    // was in use by no camera, so it finds this one alone.
    publishGigE(nullptr);
    for (const CameraDeviceInfo &info : state().gigeRecords) {
        if (info.special.gige.currentIp == chosen)
            *readdressed = info;
    }
    return injected.after(0);
}
