// The camera interface on aravis 0.8, for real GigE Vision and USB3 Vision
// cameras. Everything runs on the caller's thread; aravis blocks it for the
// duration of each call (discovery about 1 s, a vanished camera 2.5 s), and
// keeps control of an open GigE camera with heartbeats from a thread of its own.
#include "camera/aravis/araviserrors.h"
#include "camera/cameracontrol.h"
#include "camera/librarysupport.h"

#include <arv.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// GigE Vision's control channel privilege register, and its two bits that
// say a controller holds the camera (exclusive or control access).
constexpr guint64 kControlPrivilegeRegister = 0x0a00;
constexpr guint32 kControlHeld = 0x3;

// What the heartbeat thread tells the caller's thread: control was lost
// (the camera gave it up when heartbeats failed, or restarted).
struct ControlWatch
{
    std::atomic<bool> lost{false};
    std::string address;
};

struct Handle
{
    std::string target; // what arv_open_device needs: the GigE address or the device id
    bool gige = false;
    ArvDevice *device = nullptr;
    bool exclusive = false;                // opened in exclusive access, not as a monitor
    std::shared_ptr<ControlWatch> control; // GigE in exclusive access, while open
    gulong lostHandler = 0;
};

struct State
{
    std::vector<CameraDeviceInfo> records; // what the latest enumeration handed out
    std::vector<std::string> targets;      // per record, what arv_open_device takes
    librarysupport::HandleRegistry<Handle> handles;
};

State &state()
{
    static State s;
    return s;
}

Handle *findHandle(void *handle)
{
    return state().handles.find(handle);
}

// Runs on aravis's heartbeat thread.
void onControlLost(ArvDevice *, gpointer data)
{
    auto *control = static_cast<ControlWatch *>(data);
    control->lost = true;
    g_log("tessavo", G_LOG_LEVEL_MESSAGE, "Control of the camera at %s was lost", control->address.c_str());
}

void closeDevice(Handle *h)
{
    if (h->lostHandler)
        g_signal_handler_disconnect(h->device, h->lostHandler);
    // The last reference: aravis leaves control and joins its heartbeat
    // thread here, so the watch is no longer used once this returns.
    g_object_unref(h->device);
    h->device = nullptr;
    h->lostHandler = 0;
    h->control.reset();
}

// Exclusive access, kept or refused before any memory access: a GigE handle
// that lost control takes it back when the camera is free, and is refused at
// once when another controller holds it (that camera would not answer us).
int keepControl(Handle *h)
{
    if (!h->gige || !h->exclusive)
        return 0;
    ArvGvDevice *gv = ARV_GV_DEVICE(h->device);
    if (!h->control->lost && arv_gv_device_is_controller(gv))
        return 0;
    GError *error = nullptr;
    guint32 privilege = 0;
    if (!arv_device_read_register(h->device, kControlPrivilegeRegister, &privilege, &error)) {
        const int code = cameraCodeFor(error);
        g_clear_error(&error);
        return code;
    }
    if (privilege & kControlHeld)
        return CAMERA_E_ACCESS_DENIED;
    if (!arv_gv_device_take_control(gv, &error)) {
        g_clear_error(&error);
        return CAMERA_E_ACCESS_DENIED;
    }
    h->control->lost = false;
    return 0;
}

using librarysupport::copyText;

// Host-order IPv4 address from dotted text; 0 when it is not one.
uint32_t ipv4FromText(const char *text)
{
    uint32_t value = 0;
    if (!text)
        return 0;
    GInetAddress *address = g_inet_address_new_from_string(text);
    if (address && g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4) {
        const guint8 *bytes = g_inet_address_to_bytes(address);
        value = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    }
    if (address)
        g_object_unref(address);
    return value;
}

std::string ipv4ToText(uint32_t ip)
{
    char text[16]; // "255.255.255.255"
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xffu, (ip >> 8) & 0xffu, ip & 0xffu);
    return text;
}

// Checks made before any traffic.
int checkAccess(Handle *h, const void *buffer, int64_t address, int64_t length)
{
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->device)
        return CAMERA_E_CALLORDER;
    if (const int rc = librarysupport::checkBuffer(buffer, length))
        return rc;
    // GigE Vision addresses are 32 bits wide.
    const int64_t limit = h->gige ? int64_t(0x100000000) : INT64_MAX;
    if (address < 0 || address > limit - length)
        return CAMERA_E_ADDRESS;
    return 0;
}

} // namespace

extern "C" int MV_CC_EnumDevices(unsigned int transportLayerMask, CameraDeviceList *deviceList)
{
    if (const int rc = librarysupport::checkEnumeration(transportLayerMask, deviceList))
        return rc;

    State &s = state();
    s.records.clear();
    s.targets.clear();
    arv_update_device_list();
    const unsigned int n = arv_get_n_devices();
    for (unsigned int i = 0; i < n && s.records.size() < CAMERA_MAX_DEVICES; ++i) {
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
            copyText(g.manufacturerName, sizeof g.manufacturerName, arv_get_device_vendor(i));
            copyText(g.modelName, sizeof g.modelName, arv_get_device_model(i));
            copyText(g.serialNumber, sizeof g.serialNumber, arv_get_device_serial_nbr(i));
            // The address opens without a new discovery; a camera whose
            // address aravis does not give as IPv4 opens by its device id.
            s.targets.push_back(g.currentIp ? ipv4ToText(g.currentIp) : std::string(id ? id : ""));
        } else {
            info.transportLayerType = CAMERA_TL_USB3;
            auto &u = info.special.usb3;
            copyText(u.deviceGuid, sizeof u.deviceGuid, id);
            copyText(u.vendorName, sizeof u.vendorName, arv_get_device_vendor(i));
            copyText(u.modelName, sizeof u.modelName, arv_get_device_model(i));
            copyText(u.serialNumber, sizeof u.serialNumber, arv_get_device_serial_nbr(i));
            s.targets.push_back(id ? id : "");
        }
        s.records.push_back(info);
    }

    librarysupport::publish(s.records, deviceList);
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
        if (deviceInfo->special.gige.currentIp)
            h.target = ipv4ToText(deviceInfo->special.gige.currentIp);
    } else if (deviceInfo->transportLayerType == CAMERA_TL_USB3) {
        // A copy made by the caller carries what fits into the GUID field.
        const auto &guid = deviceInfo->special.usb3.deviceGuid;
        h.target = std::string(guid, strnlen(guid, sizeof guid));
    } else {
        return CAMERA_E_PARAMETER;
    }
    // A record of the latest enumeration knows aravis's own way to its camera.
    for (std::size_t i = 0; i < s.records.size(); ++i) {
        if (&s.records[i] == deviceInfo)
            h.target = s.targets[i];
    }
    if (h.target.empty())
        return CAMERA_E_PARAMETER;
    *handle = s.handles.add(h);
    return 0;
}

extern "C" int MV_CC_OpenDevice(void *handle, unsigned int accessMode, unsigned short switchoverKey)
{
    (void)switchoverKey;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (h->device)
        return CAMERA_E_CALLORDER;
    if (accessMode != CAMERA_ACCESS_EXCLUSIVE && accessMode != CAMERA_ACCESS_MONITOR)
        return CAMERA_E_SUPPORT;
    GError *error = nullptr;
    ArvDevice *device = arv_open_device(h->target.c_str(), &error);
    if (!device) {
        const int code = error ? cameraCodeFor(error) : CAMERA_E_NOT_FOUND;
        g_clear_error(&error);
        return code;
    }
    g_clear_error(&error);
    // Exclusive access: on GigE Vision that means holding the control channel.
    // A USB3 Vision camera is ours while its interface is claimed, which
    // aravis does at open and keeps until close.
    // A monitor holds nothing: it leaves control that aravis took, so that
    // reading never keeps the camera from another program.
    h->exclusive = accessMode == CAMERA_ACCESS_EXCLUSIVE || !ARV_IS_GV_DEVICE(device);
    if (ARV_IS_GV_DEVICE(device) && !h->exclusive) {
        if (arv_gv_device_is_controller(ARV_GV_DEVICE(device)))
            arv_gv_device_leave_control(ARV_GV_DEVICE(device), nullptr);
    } else if (ARV_IS_GV_DEVICE(device)) {
        if (!arv_gv_device_is_controller(ARV_GV_DEVICE(device))) {
            g_object_unref(device);
            return CAMERA_E_ACCESS_DENIED;
        }
        h->control = std::make_shared<ControlWatch>();
        h->control->address = h->target;
        h->lostHandler = g_signal_connect(device, "control-lost", G_CALLBACK(onControlLost), h->control.get());
    }
    h->device = device;
    return 0;
}

extern "C" int MV_CC_ReadMemory(void *handle, void *buffer, int64_t address, int64_t length)
{
    Handle *h = findHandle(handle);
    if (const int rc = checkAccess(h, buffer, address, length))
        return rc;
    if (const int rc = keepControl(h))
        return rc;
    // aravis may scribble on the buffer when a read fails: the caller's
    // buffer changes only on success.
    std::vector<unsigned char> scratch(static_cast<std::size_t>(length));
    GError *error = nullptr;
    const gboolean ok = arv_device_read_memory(h->device, guint64(address), guint32(length), scratch.data(), &error);
    const int rc = ok && !error ? 0 : cameraCodeFor(error);
    g_clear_error(&error);
    if (rc == 0)
        std::memcpy(buffer, scratch.data(), scratch.size());
    return rc;
}

extern "C" int MV_CC_WriteMemory(void *handle, const void *buffer, int64_t address, int64_t length)
{
    Handle *h = findHandle(handle);
    if (const int rc = checkAccess(h, buffer, address, length))
        return rc;
    if (!h->exclusive)
        return CAMERA_E_ACCESS_DENIED; // a monitor only reads
    if (const int rc = keepControl(h))
        return rc;
    GError *error = nullptr;
    // aravis does not write through its buffer argument; it is only not const.
    const gboolean ok =
        arv_device_write_memory(h->device, guint64(address), guint32(length), const_cast<void *>(buffer), &error);
    const int rc = ok && !error ? 0 : cameraCodeFor(error);
    g_clear_error(&error);
    return rc;
}

extern "C" int MV_CC_CloseDevice(void *handle)
{
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->device)
        return CAMERA_E_CALLORDER;
    closeDevice(h);
    return 0;
}

extern "C" int MV_CC_DestroyHandle(void *handle)
{
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (h->device)
        closeDevice(h);
    state().handles.remove(handle);
    return 0;
}
