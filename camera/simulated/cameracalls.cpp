// The camera interface answered by the simulated cameras.
#include "camera/simulated/state.h"

#include <QCryptographicHash>

#include <cstring>

using namespace simulated;

namespace {

// Only the number behind the pointer is printed and nothing is looked up, so unknown handles can
// be traced too: the first handle made prints as "h1", a null one as "h0".
QString handleName(const void *handle)
{
    return QStringLiteral("h%1").arg(reinterpret_cast<std::uintptr_t>(handle));
}

// Null for a number the registry does not hold. The pointer stays good while other handles come
// and go, since map nodes do not move, but not past the removal of this handle.
Handle *findHandle(void *handle)
{
    return state().handles.find(handle);
}

// The serial the handle was created for, whether or not it is open. An unknown handle gives an
// empty string, so the calls can pass this to enter() before they have checked the handle.
QString serialOf(void *handle)
{
    const Handle *h = findHandle(handle);
    return h ? h->identity.serial : QString();
}

// Compares the object, not the serial. An open handle's shared pointer keeps its camera alive
// after the camera has left the list, so a non-null h->camera does not prove that it is still
// there.
bool attached(const std::shared_ptr<Camera> &camera)
{
    for (const auto &c : state().cameras) {
        if (c == camera)
            return true;
    }
    return false;
}

// The length is bounded by the array, so a field filled to its last byte without a NUL is not read
// past its end.
template<std::size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, int(strnlen(field, N)));
}

// The size counts UTF-8 bytes, the terminator included. The temporary byte array lives until the
// call returns, so its pointer is valid for the copy.
void copyText(char *field, std::size_t size, const QString &text)
{
    librarysupport::copyText(field, size, text.toUtf8().constData());
}

// Whether [address, address + length) lies inside the modelled memory.
bool inMemory(std::int64_t address, std::int64_t length)
{
    // Written with subtractions so that address + length, which could overflow, is never formed. A
    // length equal to kMemorySize fits at kMemoryBase alone; a longer one makes the right side
    // negative and fails at every address.
    return address >= kMemoryBase && length >= 0 && address - kMemoryBase <= kMemorySize - length;
}

// The checks reads and writes share. Their order decides which code a call with several faults
// gets, and the first two must stay first, since the later ones dereference h and its camera.
int checkAccess(Handle *h, const void *buffer, std::int64_t address, std::int64_t length)
{
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->camera)
        return CAMERA_E_CALLORDER;
    if (const int rc = librarysupport::checkBuffer(buffer, length))
        return rc;
    if (!attached(h->camera))
        return CAMERA_E_NOT_FOUND;
    if (!inMemory(address, length))
        return CAMERA_E_ADDRESS;
    // The deadline is compared once, before the access. With time_point::max(), which
    // CAMERA_SetDeadline stores for 0 ms, this does not trigger.
    if (std::chrono::steady_clock::now() >= h->deadline)
        return CAMERA_E_DEADLINE;
    return 0;
}

// Handle 1, address 4096 and length 4 give "h1, 0x1000, 4".
QString accessArguments(const void *handle, std::int64_t address, std::int64_t length)
{
    return QStringLiteral("%1, 0x%2, %3").arg(handleName(handle)).arg(address, 0, 16).arg(length);
}

// What another process may have written since: a camera's memory is the file.
void reload(Camera &camera)
{
    QString warning;
    // When load() returns nothing (no folder set, no file yet, a file of the wrong size) the
    // camera keeps the memory it has. The warning is not passed on.
    if (const auto stored = memoryfiles::load(camera.config, &warning))
        camera.memory = *stored;
}

// Only an exclusive handle clears heldOpen and the lock: a monitor closing must not free a camera
// that another handle holds. On a handle that is not open this changes nothing, which
// MV_CC_DestroyHandle relies on.
void release(Handle &h)
{
    if (h.camera && h.exclusive) {
        h.camera->heldOpen = false;
        h.camera->hold.release();
    }
    h.camera.reset();
    h.exclusive = false;
}

} // namespace

// With answering set, the record shows what the camera claims to be instead of its configured
// serial. The search uses that form, so a record's serial may differ from the one in
// camera.config.
CameraDeviceInfo simulated::recordFor(const Camera &camera, bool answering)
{
    CameraSpec config = camera.config;
    QString macSeed = config.serial;
    if (answering && !config.claims.isEmpty()) {
        // Claims read as serial, slash, MAC seed. "A/B" reports serial A with a MAC made from B,
        // "A" uses A for both, and "A/" leaves the seed empty, so the MAC stays all zero.
        const int slash = config.claims.indexOf(QLatin1Char('/'));
        config.serial = config.claims.left(slash);
        macSeed = slash < 0 ? config.serial : config.claims.mid(slash + 1);
    }
    CameraDeviceInfo info;
    // Fields not set below must read as zero; CAMERA_GigEReaddress, for one, takes an all-zero MAC
    // to mean that there is none.
    std::memset(&info, 0, sizeof info);
    if (config.transport == Transport::GigE) {
        info.transportLayerType = CAMERA_TL_GIGE;
        auto &g = info.special.gige;
        g.currentIp = camera.ip;
        g.subnetMask = 0xff000000u;
        // A locally administered MAC made from the serial: the same camera
        // has the same one in every run and every process.
        // An empty seed: an answer that carries no MAC.
        if (!macSeed.isEmpty()) {
            const QByteArray hash = QCryptographicHash::hash(macSeed.toUtf8(), QCryptographicHash::Md5);
            // 0x02 also leaves the lowest bit clear, which marks a unicast address;
            // CAMERA_GigEReaddress refuses a MAC with that bit set. Five bytes of the hash fill
            // the other five places.
            g.macAddress[0] = 0x02;
            std::memcpy(g.macAddress + 1, hash.constData(), 5);
        }
        copyText(g.manufacturerName, sizeof g.manufacturerName, QStringLiteral("Tessavo"));
        copyText(g.modelName, sizeof g.modelName, config.model);
        copyText(g.serialNumber, sizeof g.serialNumber, config.serial);
    } else {
        info.transportLayerType = CAMERA_TL_USB3;
        auto &u = info.special.usb3;
        copyText(u.deviceGuid, sizeof u.deviceGuid, QStringLiteral("Tessavo-%1-%2").arg(config.model, config.serial));
        copyText(u.vendorName, sizeof u.vendorName, QStringLiteral("Tessavo"));
        copyText(u.modelName, sizeof u.modelName, config.model);
        copyText(u.serialNumber, sizeof u.serialNumber, config.serial);
    }
    return info;
}

namespace {

// The records live in s.records and the caller's list only points at them, so the next search
// invalidates the earlier list. publish() must come after the loop, since push_back may move the
// records.
void publishCameras(unsigned int transportLayerMask, CameraDeviceList *deviceList)
{
    State &s = state();
    s.records.clear();
    for (const auto &camera : s.cameras) {
        const unsigned int bit = camera->config.transport == Transport::GigE ? CAMERA_TL_GIGE : CAMERA_TL_USB3;
        if ((transportLayerMask & bit) && s.records.size() < CAMERA_MAX_DEVICES)
            s.records.push_back(recordFor(*camera, true));
    }
    librarysupport::publish(s.records, deviceList);
}

}

extern "C" int MV_CC_EnumDevices(unsigned int transportLayerMask, CameraDeviceList *deviceList)
{
    const CallGuard guard;
    configureFromEnvironment();
    replug();
    // The pattern of most calls here: a non-zero before() ends the call ahead of its argument
    // checks and its work, and after() has the last word on the result once the work is done.
    const Injected injected = enter(QStringLiteral("MV_CC_EnumDevices"), QString::number(transportLayerMask));
    if (const int rc = injected.before())
        return rc;
    if (const int rc = librarysupport::checkEnumeration(transportLayerMask, deviceList))
        return rc;
    publishCameras(transportLayerMask, deviceList);
    return injected.after(0);
}

// The handle stores an identity and no camera. A record of a camera that is not there still gets a
// handle; MV_CC_OpenDevice does the lookup and reports CAMERA_E_NOT_FOUND.
extern "C" int MV_CC_CreateHandle(void **handle, const CameraDeviceInfo *deviceInfo)
{
    const CallGuard guard;
    configureFromEnvironment();
    // The bus as it is now: a camera plugged in since the last search opens,
    // one unplugged does not, as on a real bus.
    replug();
    // Built before the arguments are checked because enter() takes the serial, hence the tests of
    // deviceInfo in both branches.
    CameraSpec identity;
    if (deviceInfo && deviceInfo->transportLayerType == CAMERA_TL_GIGE) {
        identity.transport = Transport::GigE;
        identity.serial = fieldText(deviceInfo->special.gige.serialNumber);
        // Opened by its address: the camera there, whatever the record says
        // it is (another process may not know an address it was given).
        for (const auto &camera : state().cameras) {
            // A zero address matches no camera, so such a record is opened by its serial. A match
            // replaces a serial the camera merely claimed with its configured one, which
            // sameCamera() is later given.
            if (camera->ip && camera->ip == deviceInfo->special.gige.currentIp
                && camera->config.transport == Transport::GigE)
                identity.serial = camera->config.serial;
        }
    } else if (deviceInfo) {
        identity.serial = fieldText(deviceInfo->special.usb3.serialNumber);
    }
    const Injected injected = enter(QStringLiteral("MV_CC_CreateHandle"), identity.serial, identity.serial);
    if (const int rc = injected.before())
        return rc;
    if (!handle || !deviceInfo)
        return CAMERA_E_PARAMETER;
    if (deviceInfo->transportLayerType != CAMERA_TL_GIGE && deviceInfo->transportLayerType != CAMERA_TL_USB3)
        return CAMERA_E_PARAMETER;
    *handle = state().handles.add(Handle{identity, nullptr, false});
    return injected.after(0);
}

extern "C" int MV_CC_OpenDevice(void *handle, unsigned int accessMode, unsigned short switchoverKey)
{
    const CallGuard guard;
    const Injected injected = enter(
        QStringLiteral("MV_CC_OpenDevice"),
        QStringLiteral("%1, %2, %3").arg(handleName(handle)).arg(accessMode).arg(switchoverKey), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    // One handle opens one camera at a time; it must be closed before it can be opened again.
    if (h->camera)
        return CAMERA_E_CALLORDER;
    // The library's own GigE channel: the same cameras, the same memory.
    if ((accessMode & CAMERA_ACCESS_DIRECT) && h->identity.transport != Transport::GigE)
        return CAMERA_E_SUPPORT;
    // The direct flag is removed once it has been checked, so that what is left can be compared as
    // a whole: any other extra bit is refused.
    accessMode &= ~CAMERA_ACCESS_DIRECT;
    if (accessMode != CAMERA_ACCESS_EXCLUSIVE && accessMode != CAMERA_ACCESS_MONITOR)
        return CAMERA_E_SUPPORT;
    if (memoryfiles::folderMissing())
        return CAMERA_E_NOT_FOUND; // said once, when the settings were read
    // A USB3 Vision camera is read through its claimed interface: ours alone.
    const bool exclusive = accessMode == CAMERA_ACCESS_EXCLUSIVE || h->identity.transport == Transport::Usb3;
    // The first camera that matches decides the outcome; if it is held, the call fails without
    // looking further.
    for (const auto &camera : state().cameras) {
        if (!sameCamera(camera->config, h->identity))
            continue;
        if (exclusive) {
            // Two guards: heldOpen keeps out other handles of this process, the hold keeps out
            // other processes. heldOpen must be tested first, because take() begins by releasing
            // the lock that the hold already has.
            if (camera->heldOpen)
                return CAMERA_E_ACCESS_DENIED;
            QString why;
            if (!camera->hold.take(camera->config, &why)) {
                // A camera in use elsewhere is an ordinary outcome and is not logged. The test
                // relies on the wording Hold::take() puts into why, so the two must change
                // together.
                if (!why.contains(QLatin1String("held by another process")))
                    qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_MEMORY:" << why;
                return CAMERA_E_ACCESS_DENIED;
            }
            camera->heldOpen = true;
        }
        // Loaded after the lock is taken, so an exclusive handle starts from what the last holder
        // saved.
        reload(*camera);
        h->camera = camera;
        h->exclusive = exclusive;
        return injected.after(0);
    }
    return CAMERA_E_NOT_FOUND;
}

extern "C" int MV_CC_ReadMemory(void *handle, void *buffer, int64_t address, int64_t length)
{
    const CallGuard guard;
    const Injected injected =
        enter(QStringLiteral("MV_CC_ReadMemory"), accessArguments(handle, address, length), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (const int rc = checkAccess(h, buffer, address, length))
        return rc;
    // An exclusive handle loaded the file when it opened and has written through memory since. A
    // monitor holds no lock, so the file may have changed since its last read.
    if (!h->exclusive)
        reload(*h->camera);
    // checkAccess() has proved the range: an address 16 above kMemoryBase with length 4 copies
    // bytes 16 to 19.
    std::memcpy(buffer, h->camera->memory.constData() + (address - kMemoryBase), std::size_t(length));
    return injected.after(0);
}

extern "C" int MV_CC_WriteMemory(void *handle, const void *buffer, int64_t address, int64_t length)
{
    const CallGuard guard;
    const Injected injected =
        enter(QStringLiteral("MV_CC_WriteMemory"), accessArguments(handle, address, length), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (const int rc = checkAccess(h, buffer, address, length))
        return rc;
    if (!h->exclusive)
        return CAMERA_E_ACCESS_DENIED; // a monitor only reads
    State &s = state();
    // Good for one write that has passed all the checks: it reports success while neither the
    // memory nor the file changes, and the next write works again.
    if (s.loseNextWrite) {
        s.loseNextWrite = false;
        return injected.after(0);
    }
    Camera &camera = *h->camera;
    // The change is made on a copy, which replaces the camera's memory only after save() succeeds.
    // A failed save thus leaves memory and file as they were. With no folder set, save() succeeds
    // without writing.
    QByteArray after = camera.memory;
    std::memcpy(after.data() + (address - kMemoryBase), buffer, std::size_t(length));
    // A write that cannot be kept did not happen.
    QString why;
    if (!memoryfiles::save(camera.config, after, &why)) {
        qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_MEMORY:" << why;
        return CAMERA_E_RESOURCE;
    }
    camera.memory = after;
    return injected.after(0);
}

// The handle stays registered with its identity, so it can be opened again.
extern "C" int MV_CC_CloseDevice(void *handle)
{
    const CallGuard guard;
    const Injected injected = enter(QStringLiteral("MV_CC_CloseDevice"), handleName(handle), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->camera)
        return CAMERA_E_CALLORDER;
    release(*h);
    return injected.after(0);
}

extern "C" int MV_CC_DestroyHandle(void *handle)
{
    const CallGuard guard;
    const Injected injected = enter(QStringLiteral("MV_CC_DestroyHandle"), handleName(handle), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    // An open handle may be destroyed directly. Without this step heldOpen would stay set after
    // the handle is gone and later exclusive opens would be denied. Nothing may use h after the
    // removal that follows.
    release(*h);
    state().handles.remove(handle);
    return injected.after(0);
}

// Sets a point in time, not an allowance per call: after 200 ms, reads and writes return
// CAMERA_E_DEADLINE until a new deadline is set. Zero lifts it.
extern "C" int CAMERA_SetDeadline(void *handle, unsigned int ms)
{
    const CallGuard guard;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    h->deadline = ms == 0 ? std::chrono::steady_clock::time_point::max()
                          : std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    return 0;
}

extern "C" int CAMERA_KeepAlive(void *handle)
{
    const CallGuard guard;
    const Injected injected = enter(QStringLiteral("CAMERA_KeepAlive"), handleName(handle), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->camera)
        return CAMERA_E_CALLORDER;
    return injected.after(0);
}

// Its calls sleep and hold its cameras on the thread that makes them.
extern "C" int CAMERA_SetThreadWaiter(CameraWaitFunction, void *)
{
    return CAMERA_E_SUPPORT;
}

extern "C" unsigned int CAMERA_LongestCallMs(void)
{
    const CallGuard guard;
    configureFromEnvironment();
    // The configured delay plus a margin of 100 ms: a delay of 250 gives 350. The settings are
    // read first so that delayMs is current.
    return unsigned(state().delayMs) + 100;
}

// Every simulated camera may be opened.
extern "C" int CAMERA_EnumDeniedDevices(CameraDeviceList *deviceList)
{
    const CallGuard guard;
    if (!deviceList)
        return CAMERA_E_PARAMETER;
    // Only the count is reset; the entries of the list keep whatever the caller had there.
    deviceList->deviceCount = 0;
    return 0;
}

extern "C" int MV_CC_GetDeviceInfo(void *handle, CameraDeviceInfo *deviceInfo)
{
    const CallGuard guard;
    const Injected injected = enter(QStringLiteral("MV_CC_GetDeviceInfo"), handleName(handle), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->camera)
        return CAMERA_E_CALLORDER;
    if (!deviceInfo)
        return CAMERA_E_PARAMETER;
    // The handle may still hold a camera that has left the list.
    if (!attached(h->camera))
        return CAMERA_E_NOT_FOUND;
    *deviceInfo = recordFor(*h->camera);
    return injected.after(0);
}
