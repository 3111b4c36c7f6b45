// The camera interface on aravis 0.8, for real GigE Vision and USB3 Vision
// cameras. Everything runs on the caller's thread; aravis blocks it for the
// duration of each call (discovery about 1 s, a vanished GigE camera 2.5 s),
// and keeps control of an open GigE camera with heartbeats from a thread of
// its own. No handler is ever connected to aravis's signals: an emission
// holds a reference to the device, and were ours the last one dropped, the
// device would be finalized on aravis's own thread, which it then joins.
// Lost control and a camera that left are found where they matter, on the
// caller's thread, before and after each memory access.
#include "camera/aravis/araviserrors.h"
#include "camera/aravis/aravislog.h"
#include "camera/aravis/aravistesting.h"
#include "camera/aravis/gvcp/channel.h"
#include "camera/aravis/gvcp/gvcp.h"
#include "camera/aravis/usbaccess.h"
#include "camera/cameracontrol.h"
#include "camera/librarysupport.h"

#include <arv.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Last: every aravis, GLib and libusb call below goes to the library loaded.
#include "camera/aravis/araviscalls.h"

using araviscamera::CallLog;

namespace {

// GigE Vision's tries and time per try, as aravis has them.
constexpr int kGvcpTries = 5;
constexpr int kGvcpTimeoutMs = 500;

struct Handle
{
    std::string target; // what arv_open_device needs: the device id or the GigE address
    QString label;      // "Model(Serial)", for what is said about it
    bool gige = false;
    uint32_t ip = 0; // GigE, in host byte order
    ArvDevice *device = nullptr;
    bool exclusive = false; // opened in exclusive access
    bool monitor = false;   // a GigE camera opened as a monitor: read without aravis
    bool gone = false;      // a USB3 camera that left the bus
    bool lossSaid = false;  // GigE: the loss of control said, once per loss
    // GigE over this library's own control channel (CAMERA_ACCESS_DIRECT).
    std::shared_ptr<gvcp::Channel> channel;
    // CAMERA_SetDeadline's: past it, every call fails.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

    bool pastDeadline() const { return std::chrono::steady_clock::now() >= deadline; }

    bool open() const { return device || monitor || channel; }
};

struct State
{
    std::vector<CameraDeviceInfo> records; // what the latest enumeration handed out
    std::vector<CameraDeviceInfo> denied;  // what the latest look for denied devices handed out
    std::vector<CameraDeviceInfo> broken;  // what the latest enumeration left out: no room in an acknowledgement
    QStringList brokenSaid;                // those said, once each
    std::vector<std::string> targets;      // per record, what arv_open_device takes
    librarysupport::HandleRegistry<Handle> handles;
    // The records and the handles, for direct handles used from several
    // threads: held only while they are looked at, never across traffic.
    std::mutex lock;
    bool permissionSaid = false;
};

State &state()
{
    static State s;
    return s;
}

// A handle stays where it is until it is destroyed, by the one thread that
// uses it.
Handle *findHandle(void *handle)
{
    const std::lock_guard<std::mutex> held(state().lock);
    return state().handles.find(handle);
}

using librarysupport::copyText;

// Host-order IPv4 address from dotted text; 0 when it is not one.
uint32_t ipv4FromText(const char *text)
{
    in_addr address{};
    if (!text || ::inet_pton(AF_INET, text, &address) != 1)
        return 0;
    return ntohl(address.s_addr);
}

// "00:11:22:33:44:55", as aravis gives a GigE camera's physical id; left
// zero when it is not one.
void macFromText(const char *text, uint8_t (&mac)[6])
{
    unsigned int b[6];
    char end = 0;
    if (text && std::sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &end) == 6) {
        for (int i = 0; i < 6; ++i)
            mac[i] = uint8_t(b[i]);
    }
}

std::string ipv4ToText(uint32_t ip)
{
    char text[16]; // "255.255.255.255"
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xffu, (ip >> 8) & 0xffu, ip & 0xffu);
    return text;
}

template<std::size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, int(strnlen(field, N)));
}

QString labelOf(const CameraDeviceInfo &info)
{
    if (info.transportLayerType == CAMERA_TL_GIGE) {
        const auto &g = info.special.gige;
        if (!g.modelName[0] && !g.serialNumber[0])
            return QString::fromStdString(ipv4ToText(g.currentIp));
        return QStringLiteral("%1(%2)").arg(fieldText(g.modelName), fieldText(g.serialNumber));
    }
    const auto &u = info.special.usb3;
    return QStringLiteral("%1(%2)").arg(fieldText(u.modelName), fieldText(u.serialNumber));
}

// The same camera in two records: its transport, serial and where it is.
bool sameCamera(const CameraDeviceInfo &a, const CameraDeviceInfo &b)
{
    if (a.transportLayerType != b.transportLayerType)
        return false;
    if (a.transportLayerType == CAMERA_TL_GIGE) {
        return a.special.gige.currentIp == b.special.gige.currentIp
               && std::strncmp(a.special.gige.serialNumber, b.special.gige.serialNumber,
                               sizeof a.special.gige.serialNumber)
                      == 0;
    }
    return std::strncmp(a.special.usb3.deviceGuid, b.special.usb3.deviceGuid, sizeof a.special.usb3.deviceGuid) == 0
           && a.special.usb3.deviceGuid[0];
}

// Exclusive access, kept or refused before any memory access. A GigE camera
// gives control up when our heartbeats fail, or forgets it when it restarts:
// then it is taken back when the camera is free, and refused at once when
// another controller holds it (that camera would not answer us).
int keepControl(Handle *h)
{
    if (!h->gige || !h->device)
        return 0;
    ArvGvDevice *gv = ARV_GV_DEVICE(h->device);
    if (arv_gv_device_is_controller(gv)) {
        h->lossSaid = false;
        return 0;
    }
    uint32_t privilege = 0;
    if (const int rc = gvcp::readRegister(h->ip, gvcp::kControlPrivilege, &privilege, kGvcpTries, kGvcpTimeoutMs))
        return rc;
    const bool held = privilege & gvcp::kControlHeld;
    if (!h->lossSaid) {
        h->lossSaid = true;
        qCWarning(lcAravis).noquote() << QStringLiteral("%1: control of the camera was lost (heartbeats failed, or it "
                                                        "restarted); %2")
                                             .arg(h->label, held ? QStringLiteral("another program holds it now")
                                                                 : QStringLiteral("taking it back"));
    }
    if (held)
        return CAMERA_E_ACCESS_DENIED;
    GError *error = nullptr;
    if (!arv_gv_device_take_control(gv, &error)) {
        const int code = error ? cameraCodeFor(error) : CAMERA_E_ACCESS_DENIED;
        g_clear_error(&error);
        return code;
    }
    h->lossSaid = false;
    return 0;
}

// Checks made before any traffic.
int checkAccess(Handle *h, const void *buffer, int64_t address, int64_t length)
{
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->open())
        return CAMERA_E_CALLORDER;
    if (const int rc = librarysupport::checkBuffer(buffer, length))
        return rc;
    // GigE Vision addresses are 32 bits wide.
    const int64_t limit = h->gige ? int64_t(0x100000000) : INT64_MAX;
    if (address < 0 || address > limit - length)
        return CAMERA_E_ADDRESS;
    if (h->gone)
        return CAMERA_E_NOT_FOUND;
    if (h->pastDeadline())
        return CAMERA_E_DEADLINE;
    return 0;
}

// A USB3 camera that left the bus fails with NOT_FOUND, now and from then on,
// instead of the timeout aravis makes of it.
int afterAccess(Handle *h, int rc)
{
    if (rc != 0 && !h->gige && !usbaccess::present(QString::fromStdString(h->target))) {
        h->gone = true;
        return CAMERA_E_NOT_FOUND;
    }
    return rc;
}

// Closes; control held on our own channel is given back, and whether the
// camera took it says the result.
int closeDevice(Handle *h)
{
    int rc = 0;
    if (h->channel && h->exclusive) {
        // Control is given back even past the deadline, within one call's time.
        h->channel->setDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(CAMERA_LongestCallMs()));
        rc = h->channel->writeRegister(gvcp::kControlPrivilege, 0);
    }
    h->channel.reset();
    g_clear_object(&h->device);
    h->monitor = false;
    h->exclusive = false;
    h->gone = false;
    h->lossSaid = false;
    return rc;
}

// A USB3 Vision device whose largest acknowledgement holds no answer: aravis
// would divide by it opening the device, so it is left out, said once, and
// listed among the devices that cannot be opened.
bool leftOut(State &s, CameraDeviceInfo &info, const char *id)
{
    const unsigned int largest = usbaccess::largestAcknowledgement(QString::fromUtf8(id ? id : ""));
    if (largest == 0 || largest > usbaccess::kAcknowledgeHeader)
        return false;
    info.denied = CAMERA_DENIED_ACKNOWLEDGE;
    copyText(info.special.usb3.deviceVersion, sizeof info.special.usb3.deviceVersion, std::to_string(largest).c_str());
    s.broken.push_back(info);
    const QString label = labelOf(info);
    if (!s.brokenSaid.contains(label)) {
        s.brokenSaid << label;
        qCWarning(lcAravis).noquote() << QStringLiteral("%1: left out: it says its largest acknowledgement is %2 "
                                                        "bytes, which holds no answer")
                                             .arg(label)
                                             .arg(largest);
    }
    return true;
}

// Once per process: USB3 Vision devices this user may not open, which aravis
// leaves out of its list without a word.
void sayWhatCannotBeOpened(State &s)
{
    if (s.permissionSaid)
        return;
    const QStringList denied = usbaccess::devicesWithoutPermission();
    if (denied.isEmpty())
        return;
    s.permissionSaid = true;
    qCWarning(lcAravis).noquote()
        << QStringLiteral("%1 USB3 Vision camera%2 (USB id %3) this user may not open: install the udev rule "
                          "60-tessavo.rules (the tessavo package puts it in /lib/udev/rules.d; the README, "
                          "/usr/share/doc/tessavo/README.md, has the line), then plug the camera in again")
               .arg(denied.size() == 1 ? QStringLiteral("a") : QString::number(denied.size()),
                    denied.size() == 1 ? QString() : QStringLiteral("s"), denied.join(QStringLiteral(", ")));
}

} // namespace

bool araviscamera::testing::holdsControl(void *handle)
{
    const Handle *h = findHandle(handle);
    return h && h->device && ARV_IS_GV_DEVICE(h->device) && arv_gv_device_is_controller(ARV_GV_DEVICE(h->device));
}

extern "C" int MV_CC_EnumDevices(unsigned int transportLayerMask, CameraDeviceList *deviceList)
{
    if (const int rc = librarysupport::checkEnumeration(transportLayerMask, deviceList))
        return rc;
    if (!aravisload::load())
        return CAMERA_E_LIBRARY;
    CallLog log(QStringLiteral("looking for cameras"));

    State &s = state();
    std::vector<CameraDeviceInfo> records;
    std::vector<std::string> targets;
    // Only the transports asked for are searched: a USB3-only search makes no
    // GigE broadcast, and waits no second for its answers.
    (transportLayerMask & CAMERA_TL_GIGE) ? arv_enable_interface("GigEVision") : arv_disable_interface("GigEVision");
    (transportLayerMask & CAMERA_TL_USB3) ? arv_enable_interface("USB3Vision") : arv_disable_interface("USB3Vision");
    arv_update_device_list();
    s.broken.clear();
    const unsigned int n = arv_get_n_devices();
    for (unsigned int i = 0; i < n && records.size() < CAMERA_MAX_DEVICES; ++i) {
        const char *protocol = arv_get_device_protocol(i);
        const bool gige = protocol && std::strcmp(protocol, "GigEVision") == 0;
        const bool usb3 = protocol && std::strcmp(protocol, "USB3Vision") == 0;
        if (!(gige && (transportLayerMask & CAMERA_TL_GIGE)) && !(usb3 && (transportLayerMask & CAMERA_TL_USB3)))
            continue;

        CameraDeviceInfo info;
        std::memset(&info, 0, sizeof info);
        const char *id = arv_get_device_id(i);
        if (gige) {
            info.transportLayerType = CAMERA_TL_GIGE;
            auto &g = info.special.gige;
            g.currentIp = ipv4FromText(arv_get_device_address(i));
            macFromText(arv_get_device_physical_id(i), g.macAddress);
            copyText(g.manufacturerName, sizeof g.manufacturerName, arv_get_device_vendor(i));
            copyText(g.modelName, sizeof g.modelName, arv_get_device_model(i));
            copyText(g.serialNumber, sizeof g.serialNumber, arv_get_device_serial_nbr(i));
            // By the device id this search found, aravis opens it from what the
            // search learnt; by address it would ask every network interface.
            targets.push_back(id && *id ? std::string(id) : ipv4ToText(g.currentIp));
        } else {
            info.transportLayerType = CAMERA_TL_USB3;
            auto &u = info.special.usb3;
            copyText(u.deviceGuid, sizeof u.deviceGuid, id);
            copyText(u.vendorName, sizeof u.vendorName, arv_get_device_vendor(i));
            copyText(u.modelName, sizeof u.modelName, arv_get_device_model(i));
            copyText(u.serialNumber, sizeof u.serialNumber, arv_get_device_serial_nbr(i));
            if (leftOut(s, info, id))
                continue;
            targets.push_back(id ? id : "");
        }
        records.push_back(info);
    }
    if (transportLayerMask & CAMERA_TL_USB3)
        sayWhatCannotBeOpened(s);

    // Handles made meanwhile on other threads look at the records.
    const std::lock_guard<std::mutex> held(s.lock);
    s.records = std::move(records);
    s.targets = std::move(targets);
    librarysupport::publish(s.records, deviceList);
    return log.done(0);
}

extern "C" unsigned int CAMERA_LongestCallMs(void)
{
    // GigE Vision: every try of one command unanswered, and a moment more
    // for aravis's own work; a USB3 Vision transfer times out sooner.
    return kGvcpTries * kGvcpTimeoutMs + 500;
}

extern "C" int CAMERA_SetDeadline(void *handle, unsigned int ms)
{
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    h->deadline = ms == 0 ? std::chrono::steady_clock::time_point::max()
                          : std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (h->channel)
        h->channel->setDeadline(h->deadline);
    return 0;
}

namespace {

thread_local CameraWaitFunction t_wait = nullptr;
thread_local void *t_waitContext = nullptr;

int waitAside(void *, int fd, int timeoutMs)
{
    // Other cameras' calls run on this thread meanwhile: what they say is theirs.
    CallLog *mine = CallLog::setCurrent(nullptr);
    const int rc = t_wait(t_waitContext, fd, timeoutMs);
    CallLog::setCurrent(mine);
    return rc;
}

}

extern "C" int CAMERA_SetThreadWaiter(CameraWaitFunction wait, void *context)
{
    t_wait = wait;
    t_waitContext = context;
    gvcp::setThreadWaiter(wait ? waitAside : nullptr, nullptr);
    return 0;
}

extern "C" int CAMERA_KeepAlive(void *handle)
{
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->open())
        return CAMERA_E_CALLORDER;
    // aravis keeps its own devices alive from a thread of its own.
    if (!h->channel || !h->exclusive)
        return 0;
    CallLog log(h->label);
    return log.done(h->channel->heartbeatIfDue());
}

extern "C" int CAMERA_EnumDeniedDevices(CameraDeviceList *deviceList)
{
    if (!deviceList)
        return CAMERA_E_PARAMETER;
    if (!aravisload::load())
        return CAMERA_E_LIBRARY;
    State &s = state();
    s.denied.clear();
    for (const QString &id : usbaccess::devicesWithoutPermission()) {
        CameraDeviceInfo info;
        std::memset(&info, 0, sizeof info);
        info.transportLayerType = CAMERA_TL_USB3;
        info.denied = CAMERA_DENIED_PERMISSION;
        info.special.usb3.vendorId = id.section(QLatin1Char(':'), 0, 0).toUInt(nullptr, 16);
        info.special.usb3.productId = id.section(QLatin1Char(':'), 1, 1).toUInt(nullptr, 16);
        s.denied.push_back(info);
    }
    s.denied.insert(s.denied.end(), s.broken.begin(), s.broken.end());
    librarysupport::publish(s.denied, deviceList);
    return 0;
}

extern "C" int MV_CC_CreateHandle(void **handle, const CameraDeviceInfo *deviceInfo)
{
    if (!handle || !deviceInfo)
        return CAMERA_E_PARAMETER;
    State &s = state();
    Handle h;
    if (deviceInfo->transportLayerType == CAMERA_TL_GIGE) {
        h.gige = true;
        h.ip = deviceInfo->special.gige.currentIp;
        if (h.ip)
            h.target = ipv4ToText(h.ip);
    } else if (deviceInfo->transportLayerType == CAMERA_TL_USB3) {
        // A copy made by the caller carries what fits into the GUID field.
        const auto &guid = deviceInfo->special.usb3.deviceGuid;
        h.target = std::string(guid, strnlen(guid, sizeof guid));
    } else {
        return CAMERA_E_PARAMETER;
    }
    h.label = labelOf(*deviceInfo);
    const std::lock_guard<std::mutex> held(s.lock);
    // A record of the latest enumeration, or a copy of one, knows aravis's
    // own way to its camera.
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        if (&s.records[i] == deviceInfo || sameCamera(s.records[i], *deviceInfo))
            h.target = s.targets[i];
    }
    if (h.target.empty())
        return CAMERA_E_PARAMETER;
    *handle = s.handles.add(h);
    return 0;
}

namespace {

// Over this library's own channel: whether another controller holds it and
// its heartbeat timeout in one read, then control taken (not exclusive:
// other programs may still read it as a monitor), or nothing more as a
// monitor. No description file is read.
int openDirect(Handle *h, bool monitor)
{
    if (!h->gige || !h->ip)
        return CAMERA_E_SUPPORT;
    auto channel = std::make_shared<gvcp::Channel>(h->ip, kGvcpTries, kGvcpTimeoutMs);
    channel->setDeadline(h->deadline);
    const uint32_t registers[2] = {gvcp::kControlPrivilege, gvcp::kHeartbeatTimeout};
    uint32_t values[2] = {};
    int answered = 0;
    if (const int rc = channel->readRegisters(registers, 2, values, &answered))
        return rc;
    if (answered < 2)
        values[1] = 0; // it gave the privilege alone
    if (!monitor) {
        if (values[0] & gvcp::kControlHeld)
            return CAMERA_E_ACCESS_DENIED;
        if (const int rc = channel->writeRegister(gvcp::kControlPrivilege, gvcp::kControlAccess))
            return rc;
        // Its own timeout; GigE Vision's three seconds where it says none.
        channel->keepAlive(values[1] ? values[1] : 3000);
        h->exclusive = true;
    }
    h->monitor = monitor;
    h->channel = channel;
    return 0;
}

}

extern "C" int MV_CC_OpenDevice(void *handle, unsigned int accessMode, unsigned short switchoverKey)
{
    (void)switchoverKey;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (h->open())
        return CAMERA_E_CALLORDER;
    if (h->pastDeadline())
        return CAMERA_E_DEADLINE;
    const bool direct = accessMode & CAMERA_ACCESS_DIRECT;
    accessMode &= ~CAMERA_ACCESS_DIRECT;
    if (accessMode != CAMERA_ACCESS_EXCLUSIVE && accessMode != CAMERA_ACCESS_MONITOR)
        return CAMERA_E_SUPPORT;
    if (direct) {
        CallLog log(h->label);
        return log.done(openDirect(h, accessMode == CAMERA_ACCESS_MONITOR));
    }
    if (!aravisload::load())
        return CAMERA_E_LIBRARY;
    CallLog log(h->label);
    arv_enable_interface(h->gige ? "GigEVision" : "USB3Vision");
    if (h->gige && h->ip) {
        // Asked first, in one round trip: does another controller hold it?
        // aravis would try to take control, and wait out the silence of a
        // camera that another controller holds.
        uint32_t privilege = 0;
        const int rc = gvcp::readRegister(h->ip, gvcp::kControlPrivilege, &privilege, kGvcpTries, kGvcpTimeoutMs);
        if (rc != 0)
            return log.done(rc);
        if (accessMode == CAMERA_ACCESS_MONITOR) {
            // A monitor holds nothing: it reads beside whoever controls the
            // camera, and never takes control, not even for a moment.
            h->monitor = true;
            return log.done(0);
        }
        if (privilege & gvcp::kControlHeld)
            return log.done(CAMERA_E_ACCESS_DENIED);
    }
    GError *error = nullptr;
    ArvDevice *device = arv_open_device(h->target.c_str(), &error);
    if (!device) {
        const int code = error ? cameraCodeFor(error) : CAMERA_E_NOT_FOUND;
        g_clear_error(&error);
        return log.done(code);
    }
    g_clear_error(&error);
    // Exclusive access: on GigE Vision that means holding the control channel.
    // A USB3 Vision camera is ours while its interface is claimed, which
    // aravis does at open and keeps until close, in either mode.
    h->exclusive = true;
    if (ARV_IS_GV_DEVICE(device)) {
        ArvGvDevice *gv = ARV_GV_DEVICE(device);
        if (!arv_gv_device_is_controller(gv)) {
            g_object_unref(device);
            return log.done(CAMERA_E_ACCESS_DENIED);
        }
    }
    h->device = device;
    return log.done(0);
}

extern "C" int MV_CC_ReadMemory(void *handle, void *buffer, int64_t address, int64_t length)
{
    Handle *h = findHandle(handle);
    if (const int rc = checkAccess(h, buffer, address, length))
        return rc;
    CallLog log(h->label);
    if (const int rc = keepControl(h))
        return log.done(rc);
    // aravis may scribble on the buffer when a read fails: the caller's
    // buffer changes only on success.
    std::vector<unsigned char> scratch(static_cast<std::size_t>(length));
    int rc = 0;
    if (h->channel) {
        rc = h->channel->readMemory(uint32_t(address), scratch.data(), uint32_t(length));
    } else if (h->monitor) {
        rc = gvcp::readMemory(h->ip, uint32_t(address), scratch.data(), uint32_t(length), kGvcpTries, kGvcpTimeoutMs);
    } else {
        GError *error = nullptr;
        const gboolean ok =
            arv_device_read_memory(h->device, guint64(address), guint32(length), scratch.data(), &error);
        rc = afterAccess(h, ok && !error ? 0 : cameraCodeFor(error));
        g_clear_error(&error);
    }
    if (rc == 0)
        std::memcpy(buffer, scratch.data(), scratch.size());
    return log.done(rc);
}

extern "C" int MV_CC_WriteMemory(void *handle, const void *buffer, int64_t address, int64_t length)
{
    Handle *h = findHandle(handle);
    if (const int rc = checkAccess(h, buffer, address, length))
        return rc;
    if (h->monitor)
        return CAMERA_E_ACCESS_DENIED; // a monitor only reads
    CallLog log(h->label);
    if (h->channel)
        return log.done(h->channel->writeMemory(uint32_t(address), buffer, uint32_t(length)));
    if (const int rc = keepControl(h))
        return log.done(rc);
    GError *error = nullptr;
    // aravis does not write through its buffer argument; it is only not const.
    const gboolean ok =
        arv_device_write_memory(h->device, guint64(address), guint32(length), const_cast<void *>(buffer), &error);
    const int rc = afterAccess(h, ok && !error ? 0 : cameraCodeFor(error));
    g_clear_error(&error);
    return log.done(rc);
}

extern "C" int MV_CC_CloseDevice(void *handle)
{
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->open())
        return CAMERA_E_CALLORDER;
    CallLog log(h->label);
    return log.done(closeDevice(h));
}

extern "C" int MV_CC_DestroyHandle(void *handle)
{
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (h->open()) {
        CallLog log(h->label);
        closeDevice(h);
    }
    const std::lock_guard<std::mutex> held(state().lock);
    state().handles.remove(handle);
    return 0;
}

// GigE Vision's bootstrap registers and the USB3 Vision ABRM say what the
// camera is, whichever program controls it.
namespace {

// The GigE bootstrap's identity in one read: MAC, names and serial.
int gigeInfo(const Handle *h, CameraGigEInfo *g)
{
    uint8_t boot[0xf8] = {};
    if (const int rc = h->channel ? h->channel->readMemory(0, boot, sizeof boot)
                                  : gvcp::readMemory(h->ip, 0, boot, sizeof boot, kGvcpTries, kGvcpTimeoutMs))
        return rc;
    auto text = [&](uint32_t at, uint32_t size, char *field, std::size_t fieldSize) {
        copyText(field, fieldSize,
                 std::string(reinterpret_cast<const char *>(boot + at),
                             strnlen(reinterpret_cast<const char *>(boot + at), size))
                     .c_str());
    };
    g->currentIp = h->ip;
    std::memcpy(g->macAddress, boot + 0x0a, sizeof g->macAddress);
    text(0x0048, 32, g->manufacturerName, sizeof g->manufacturerName);
    text(0x0068, 32, g->modelName, sizeof g->modelName);
    text(0x00d8, 16, g->serialNumber, sizeof g->serialNumber);
    text(0x00e8, 16, g->userDefinedName, sizeof g->userDefinedName);
    return 0;
}

int usb3Info(const Handle *h, CameraUsb3Info *u)
{
    char text[64] = {};
    auto read = [&](uint64_t address, char *field, std::size_t fieldSize) {
        std::memset(text, 0, sizeof text);
        GError *error = nullptr;
        int rc = 0;
        if (!arv_device_read_memory(h->device, address, sizeof text, text, &error))
            rc = cameraCodeFor(error);
        g_clear_error(&error);
        if (rc == 0)
            copyText(field, fieldSize, std::string(text, strnlen(text, sizeof text)).c_str());
        return rc;
    };
    copyText(u->deviceGuid, sizeof u->deviceGuid, h->target.c_str());
    int rc = read(0x0004, u->vendorName, sizeof u->vendorName);
    if (rc == 0)
        rc = read(0x0044, u->modelName, sizeof u->modelName);
    if (rc == 0)
        rc = read(0x0144, u->serialNumber, sizeof u->serialNumber);
    return rc;
}

}

extern "C" int MV_CC_GetDeviceInfo(void *handle, CameraDeviceInfo *deviceInfo)
{
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->open())
        return CAMERA_E_CALLORDER;
    if (!deviceInfo)
        return CAMERA_E_PARAMETER;
    if (h->pastDeadline())
        return CAMERA_E_DEADLINE;
    CallLog log(h->label);
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.transportLayerType = h->gige ? CAMERA_TL_GIGE : CAMERA_TL_USB3;
    const int rc = h->gige ? gigeInfo(h, &info.special.gige) : usb3Info(h, &info.special.usb3);
    if (rc == 0) {
        *deviceInfo = info;
        h->label = labelOf(info);
    }
    return log.done(rc);
}
