#ifndef SIMULATED_STATE_H
#define SIMULATED_STATE_H

#ifndef TESSAVO_CAMERA_SIMULATED_INSIDE
#error "camera/simulated/state.h: only the simulated camera library includes it"
#endif

#include "camera/cameracontrol.h"
#include "camera/librarysupport.h"
#include "camera/simulated/memoryfiles.h"
#include "camera/simulated/simulatedcameras.h"

#include <QLoggingCategory>
#include <QThread>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcSimulated)

// What the simulated cameras' calls and their test controls share.
namespace simulated {

struct Camera
{
    CameraSpec config;
    uint32_t ip = 0;     // GigE: 127.0.0.1 for the first, 127.0.0.2 for the next, ...
    uint32_t forced = 0; // GigE: the address it was given, while it stays attached
    QByteArray memory = QByteArray(kMemorySize, '\0');
    bool heldOpen = false;  // by a handle of this process, in exclusive access
    memoryfiles::Hold hold; // against other processes, while heldOpen
};

struct Handle
{
    CameraSpec identity;
    std::shared_ptr<Camera> camera; // set while open
    bool exclusive = false;
    // CAMERA_SetDeadline's: past it, every call but closing fails.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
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
    std::vector<CameraDeviceInfo> records;     // what the latest enumeration handed out
    std::vector<CameraDeviceInfo> gigeRecords; // what the latest GigE search or watch read handed out
    librarysupport::HandleRegistry<Handle> handles;
    std::map<QString, Failure> failures;
    QStringList journal;
    bool journaling = true;
    bool loseNextWrite = false;
    int lostReads = 0; // GigE watch reads still to say answers were dropped
    int delayMs = 0;   // each camera call takes this long
    std::function<void(const QString &)> hook;
    std::map<std::pair<QString, QString>, int> cameraFailures; // (serial, function) -> code
};

State &state();

// Takes the cameras, failures and delay from the environment, once, unless a
// test has set cameras up.
void configureFromEnvironment();
// Re-reads TESSAVO_SIMULATED_PLUGGED, where it is set: at every enumeration.
void replug();

// One camera call, from any thread: it takes as long as the simulated delay
// says without holding up the calls of other threads, then has the cameras
// to itself until it returns.
class CallGuard
{
public:
    CallGuard();
    ~CallGuard();
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

    // The simulated delay, the cameras let go of meanwhile.
    static void sleep(int ms);

private:
    std::unique_lock<std::recursive_mutex> m_lock;
    CallGuard *m_outer;
};

// Journals the call and returns what an injected failure asks of it; serial
// names the camera the call is for, where there is one.
Injected enter(const QString &function, const QString &arguments, const QString &serial = QString());

// The record an enumeration hands out for the camera; answering, as its
// answers to a search say it (claims and all).
CameraDeviceInfo recordFor(const Camera &camera, bool answering = false);

// A camera is known by its transport and serial number.
bool sameCamera(const CameraSpec &a, const CameraSpec &b);

}

#endif
