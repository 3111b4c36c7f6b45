#include "camera/simulated/simulatedcameras.h"

#include "camera/cameracontrol.h"
#include "camera/librarysupport.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QUrl>

#include <cstring>
#include <map>
#include <memory>

Q_LOGGING_CATEGORY(lcSimulated, "tessavo.simulated")

namespace simulated {
namespace {

struct Camera
{
    CameraSpec config;
    QByteArray memory = QByteArray(kMemorySize, '\0');
    bool heldOpen = false;
};

struct Handle
{
    CameraSpec identity;
    std::shared_ptr<Camera> camera; // set while open
};

struct Failure
{
    int code;
    bool once;
    bool afterEffect;
};

// What an injected failure asks of the call being made.
struct Injected
{
    int code = 0;
    bool afterEffect = false;
    // The call returns this without doing anything.
    int before() const { return afterEffect ? 0 : code; }
    // The call's own result, or the injected code once it has taken effect.
    int after(int rc) const { return rc == 0 && afterEffect ? code : rc; }
};

struct State
{
    bool configured = false;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<CameraDeviceInfo> records; // what the latest enumeration handed out
    librarysupport::HandleRegistry<Handle> handles;
    std::map<QString, Failure> failures;
    QStringList journal;
    bool journaling = true;
    bool loseNextWrite = false;
    std::function<void(const QString &)> hook;
    std::map<std::pair<QString, QString>, int> cameraFailures; // (serial, function) -> code
};

State &state()
{
    static State s;
    return s;
}

void configureFromEnvironment()
{
    State &s = state();
    if (s.configured)
        return;
    s.configured = true;
    if (!qEnvironmentVariableIsSet("TESSAVO_SIMULATED_CAMERAS")) {
        setCameras({CameraSpec{Transport::Usb3, QStringLiteral("SimCam"), QStringLiteral("SIM0001")}});
        return;
    }
    QString error;
    const auto cameras = parseCameraList(qEnvironmentVariable("TESSAVO_SIMULATED_CAMERAS"), &error);
    if (!cameras) {
        qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_CAMERAS:" << error << "- no simulated camera";
        setCameras({});
        return;
    }
    setCameras(*cameras);

    const QString failures = qEnvironmentVariable("TESSAVO_SIMULATED_FAILURES");
    if (failures.trimmed().isEmpty())
        return;
    const auto parsed = parseFailureList(failures, &error);
    if (!parsed) {
        qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_FAILURES:" << error << "- no failure injected";
        return;
    }
    for (const CameraFailure &f : *parsed)
        failAlwaysFor(f.serial, f.function, f.code);
}

QString handleName(const void *handle)
{
    return QStringLiteral("h%1").arg(reinterpret_cast<std::uintptr_t>(handle));
}

// Journals the call and returns what an injected failure asks of it; serial
// names the camera the call is for, where there is one.
Injected enter(const QString &function, const QString &arguments, const QString &serial = QString())
{
    State &s = state();
    if (s.journaling)
        s.journal << QStringLiteral("%1(%2)").arg(function, arguments);
    if (s.hook)
        s.hook(function);
    if (!serial.isEmpty()) {
        const auto camera = s.cameraFailures.find({serial, function});
        if (camera != s.cameraFailures.end())
            return Injected{camera->second, false};
    }
    auto it = s.failures.find(function);
    if (it == s.failures.end())
        return {};
    const Injected injected{it->second.code, it->second.afterEffect};
    if (it->second.once)
        s.failures.erase(it);
    return injected;
}

// Where a camera keeps its memory between runs, or empty when it does not.
QString memoryFile(const CameraSpec &config)
{
    const QString folder = qEnvironmentVariable("TESSAVO_SIMULATED_MEMORY");
    if (folder.isEmpty())
        return QString();
    // Percent-encoded, so that no serial can name another folder.
    return QDir(folder).filePath(QStringLiteral("%1-%2.mem")
                                     .arg(config.transport == Transport::GigE ? QLatin1String("gige")
                                                                              : QLatin1String("usb3"),
                                          QString::fromLatin1(QUrl::toPercentEncoding(config.serial))));
}

void loadMemory(Camera &camera)
{
    const QString path = memoryFile(camera.config);
    if (path.isEmpty() || !QFile::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_MEMORY:" << path << "cannot be read:" << file.errorString();
        return;
    }
    const QByteArray bytes = file.read(kMemorySize + 1);
    if (bytes.size() != kMemorySize) {
        qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_MEMORY:" << path << "holds" << bytes.size()
                                         << "bytes, not" << kMemorySize << "- ignored";
        return;
    }
    camera.memory = bytes;
}

// Written to a temporary file and renamed, so that a crash never leaves a
// torn file.
bool saveMemory(const Camera &camera)
{
    const QString path = memoryFile(camera.config);
    if (path.isEmpty())
        return true;
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(camera.memory) == camera.memory.size() && file.commit())
        return true;
    qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_MEMORY:" << path << "cannot be written:" << file.errorString();
    return false;
}

// A camera is known by its transport and serial number.
bool sameCamera(const CameraSpec &a, const CameraSpec &b)
{
    return a.serial == b.serial && a.transport == b.transport;
}

Handle *findHandle(void *handle)
{
    return state().handles.find(handle);
}

QString serialOf(void *handle)
{
    const Handle *h = findHandle(handle);
    return h ? h->identity.serial : QString();
}

bool attached(const std::shared_ptr<Camera> &camera)
{
    for (const auto &c : state().cameras) {
        if (c == camera)
            return true;
    }
    return false;
}

template<std::size_t N>
QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, int(strnlen(field, N)));
}

void copyText(char *field, std::size_t size, const QString &text)
{
    librarysupport::copyText(field, size, text.toUtf8().constData());
}

CameraDeviceInfo recordFor(const CameraSpec &config)
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    if (config.transport == Transport::GigE) {
        info.transportLayerType = CAMERA_TL_GIGE;
        auto &g = info.special.gige;
        g.currentIp = 0x7f000001u;
        g.subnetMask = 0xff000000u;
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

// Whether [address, address + length) lies inside the modelled memory.
bool inMemory(std::int64_t address, std::int64_t length)
{
    return address >= kMemoryBase && length >= 0 && address - kMemoryBase <= kMemorySize - length;
}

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
    return 0;
}

QString accessArguments(const void *handle, std::int64_t address, std::int64_t length)
{
    return QStringLiteral("%1, 0x%2, %3").arg(handleName(handle)).arg(address, 0, 16).arg(length);
}

// The model and serial must fit the smaller GigE fields with their NUL.
constexpr int kMaxText = int(sizeof(CameraGigEInfo::modelName)) - 1;

} // namespace

std::optional<std::vector<CameraSpec>> parseCameraList(const QString &text, QString *error)
{
    std::vector<CameraSpec> cameras;
    if (text.trimmed().isEmpty())
        return cameras;
    const QStringList entries = text.split(QLatin1Char(','));
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        CameraSpec config;
        QString rest = entry;
        if (rest.startsWith(QLatin1String("gige:"))) {
            config.transport = Transport::GigE;
            rest = rest.mid(5);
        } else if (rest.startsWith(QLatin1String("usb3:"))) {
            rest = rest.mid(5);
        }
        const QStringList parts = rest.split(QLatin1Char(':'));
        const bool ok = parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty()
            && parts[0].toUtf8().size() <= kMaxText && parts[1].toUtf8().size() <= kMaxText;
        if (!ok) {
            if (error) {
                *error = QStringLiteral("malformed entry \"%1\" (expected [gige:|usb3:]model:serial, "
                                        "each at most %2 bytes, entries separated by commas)")
                             .arg(entry)
                             .arg(kMaxText);
            }
            return std::nullopt;
        }
        config.model = parts[0];
        config.serial = parts[1];
        cameras.push_back(config);
    }
    return cameras;
}

std::optional<std::vector<CameraFailure>> parseFailureList(const QString &text, QString *error)
{
    static const QStringList functions{"MV_CC_CreateHandle", "MV_CC_OpenDevice", "MV_CC_ReadMemory",
                                       "MV_CC_WriteMemory", "MV_CC_CloseDevice", "MV_CC_DestroyHandle"};
    std::vector<CameraFailure> failures;
    if (text.trimmed().isEmpty())
        return failures;
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString entry = raw.trimmed();
        const QStringList parts = entry.split(QLatin1Char(':'));
        bool ok = parts.size() == 3 && !parts[0].isEmpty() && functions.contains(parts[1]);
        QString code = ok ? parts[2] : QString();
        if (code.startsWith(QLatin1String("0x")))
            code = code.mid(2);
        const uint value = code.toUInt(&ok, 16);
        if (!ok || value == 0) {
            if (error) {
                *error = QStringLiteral("malformed entry \"%1\" (expected serial:function:code, such as "
                                        "SIM0001:MV_CC_OpenDevice:80000005, entries separated by commas)")
                             .arg(entry);
            }
            return std::nullopt;
        }
        failures.push_back({parts[0], parts[1], int(value)});
    }
    return failures;
}

void failAlwaysFor(const QString &serial, const QString &function, int code)
{
    state().cameraFailures[{serial, function}] = code;
}

void reset()
{
    State &s = state();
    s = State();
    s.configured = true;
}

void setCameras(const std::vector<CameraSpec> &cameras)
{
    State &s = state();
    s.configured = true;
    std::vector<std::shared_ptr<Camera>> next;
    for (const CameraSpec &config : cameras) {
        std::shared_ptr<Camera> camera;
        for (const auto &old : s.cameras) {
            if (sameCamera(old->config, config))
                camera = old;
        }
        if (!camera) {
            camera = std::make_shared<Camera>();
            camera->config = config;
            loadMemory(*camera);
        }
        camera->config = config;
        next.push_back(camera);
    }
    s.cameras = next;
}

void failNext(const QString &function, int code)
{
    state().failures[function] = Failure{code, true, false};
}

void failAlways(const QString &function, int code)
{
    state().failures[function] = Failure{code, false, false};
}

void failNextAfterEffect(const QString &function, int code)
{
    state().failures[function] = Failure{code, true, true};
}

void loseNextWrite()
{
    state().loseNextWrite = true;
}

void setCallHook(std::function<void(const QString &function)> hook)
{
    state().hook = std::move(hook);
}

void clearFailures()
{
    state().failures.clear();
    state().cameraFailures.clear();
    state().loseNextWrite = false;
}

QStringList journal()
{
    return state().journal;
}

void clearJournal()
{
    state().journal.clear();
}

QByteArray memory(int camera, std::int64_t address, int length)
{
    const State &s = state();
    if (camera < 0 || camera >= int(s.cameras.size()) || !inMemory(address, length))
        return QByteArray();
    return s.cameras[camera]->memory.mid(int(address - kMemoryBase), length);
}

void setMemory(int camera, std::int64_t address, const QByteArray &bytes)
{
    State &s = state();
    if (camera < 0 || camera >= int(s.cameras.size()) || !inMemory(address, bytes.size()))
        return;
    s.cameras[camera]->memory.replace(int(address - kMemoryBase), bytes.size(), bytes);
}

void setJournaling(bool on)
{
    state().journaling = on;
}

int liveHandleCount()
{
    return int(state().handles.size());
}

} // namespace simulated

using namespace simulated;

extern "C" int MV_CC_EnumDevices(unsigned int transportLayerMask, CameraDeviceList *deviceList)
{
    configureFromEnvironment();
    const Injected injected = enter(QStringLiteral("MV_CC_EnumDevices"), QString::number(transportLayerMask));
    if (const int rc = injected.before())
        return rc;
    if (const int rc = librarysupport::checkEnumeration(transportLayerMask, deviceList))
        return rc;

    State &s = state();
    s.records.clear();
    for (const auto &camera : s.cameras) {
        const unsigned int bit = camera->config.transport == Transport::GigE ? CAMERA_TL_GIGE : CAMERA_TL_USB3;
        if ((transportLayerMask & bit) && s.records.size() < CAMERA_MAX_DEVICES)
            s.records.push_back(recordFor(camera->config));
    }
    librarysupport::publish(s.records, deviceList);
    return injected.after(0);
}

extern "C" int MV_CC_CreateHandle(void **handle, const CameraDeviceInfo *deviceInfo)
{
    configureFromEnvironment();
    CameraSpec identity;
    if (deviceInfo && deviceInfo->transportLayerType == CAMERA_TL_GIGE) {
        identity.transport = Transport::GigE;
        identity.serial = fieldText(deviceInfo->special.gige.serialNumber);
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
    State &s = state();
    *handle = s.handles.add(Handle{identity, nullptr});
    return injected.after(0);
}

extern "C" int MV_CC_OpenDevice(void *handle, unsigned int accessMode, unsigned short switchoverKey)
{
    const Injected injected = enter(QStringLiteral("MV_CC_OpenDevice"),
                                    QStringLiteral("%1, %2, %3").arg(handleName(handle)).arg(accessMode).arg(switchoverKey),
                                    serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (h->camera)
        return CAMERA_E_CALLORDER;
    if (accessMode != 1)
        return CAMERA_E_SUPPORT;
    for (const auto &camera : state().cameras) {
        if (sameCamera(camera->config, h->identity)) {
            if (camera->heldOpen)
                return CAMERA_E_ACCESS_DENIED;
            camera->heldOpen = true;
            h->camera = camera;
            return injected.after(0);
        }
    }
    return CAMERA_E_NOT_FOUND;
}

extern "C" int MV_CC_ReadMemory(void *handle, void *buffer, int64_t address, int64_t length)
{
    const Injected injected =
        enter(QStringLiteral("MV_CC_ReadMemory"), accessArguments(handle, address, length), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (const int rc = checkAccess(h, buffer, address, length))
        return rc;
    std::memcpy(buffer, h->camera->memory.constData() + (address - kMemoryBase), std::size_t(length));
    return injected.after(0);
}

extern "C" int MV_CC_WriteMemory(void *handle, const void *buffer, int64_t address, int64_t length)
{
    const Injected injected =
        enter(QStringLiteral("MV_CC_WriteMemory"), accessArguments(handle, address, length), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (const int rc = checkAccess(h, buffer, address, length))
        return rc;
    State &s = state();
    if (s.loseNextWrite) {
        s.loseNextWrite = false;
        return injected.after(0);
    }
    Camera &camera = *h->camera;
    const QByteArray before = camera.memory;
    std::memcpy(camera.memory.data() + (address - kMemoryBase), buffer, std::size_t(length));
    // A write that cannot be kept did not happen.
    if (!saveMemory(camera)) {
        camera.memory = before;
        return CAMERA_E_RESOURCE;
    }
    return injected.after(0);
}

extern "C" int MV_CC_CloseDevice(void *handle)
{
    const Injected injected = enter(QStringLiteral("MV_CC_CloseDevice"), handleName(handle), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (!h->camera)
        return CAMERA_E_CALLORDER;
    h->camera->heldOpen = false;
    h->camera.reset();
    return injected.after(0);
}

extern "C" int MV_CC_DestroyHandle(void *handle)
{
    const Injected injected = enter(QStringLiteral("MV_CC_DestroyHandle"), handleName(handle), serialOf(handle));
    if (const int rc = injected.before())
        return rc;
    Handle *h = findHandle(handle);
    if (!h)
        return CAMERA_E_HANDLE;
    if (h->camera)
        h->camera->heldOpen = false;
    state().handles.remove(handle);
    return injected.after(0);
}
