#ifndef SIMULATEDCAMERAS_H
#define SIMULATEDCAMERAS_H

#ifndef TESSAVO_CAMERA_SIMULATED_CONTROL
#error "camera/simulated/simulatedcameras.h: only the simulated camera library and tests include it"
#endif

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Control of the in-process simulated cameras that answer the camera calls in
// tessavo-simulated and the window tests.
//
// Each camera models the 512 bytes at 0x7200000, zero at start. Until a test
// sets cameras up, the first enumeration takes them from the environment
// variable TESSAVO_SIMULATED_CAMERAS: "[gige:|usb3:]model:serial,..."; empty
// means none, unset means one USB3 camera "SimCam(SIM0001)". A GigE camera's
// serial may be followed by "@address": a camera out of the box, heard on
// loopback from outside its network, which a search lists as unreachable
// until it is given an address there (CAMERA_GigEReaddress); and by
// "~serial": the serial (and with it the MAC) its answers claim, or
// "~serial/seed": that serial with the MAC made from the seed instead (no
// MAC at all where the seed is empty). A GigE camera is opened at the
// address of the record it is opened by, where one is there.
//
// TESSAVO_SIMULATED_FAILURES makes one camera's calls fail, for trying a
// script's error handling: "serial:function:code,...", the code in hex, such
// as SIM0001:MV_CC_OpenDevice:80000005. TESSAVO_SIMULATED_DELAY_MS makes each
// camera call take that long, as over a slow link.
//
// When TESSAVO_SIMULATED_MEMORY names a folder, each camera keeps its memory
// there between runs, in a regular file named after its transport and serial
// (a symlink is never followed): read when the camera is attached and opened,
// replaced whole after each write, the old file kept when that fails. A camera
// opened in exclusive access is held against other processes too, by a lock
// beside it, as a real camera is; a GigE camera opened as a monitor only reads.
namespace simulated {

enum class Transport { GigE, Usb3 };

struct CameraSpec
{
    Transport transport = Transport::Usb3;
    QString model;
    QString serial;
    // A GigE camera's own address ("gige:M:S@169.254.3.4"), as one out of the
    // box has: outside the loopback network the others are on. 0: the next
    // of 127.0.0.1, 127.0.0.2, ...
    std::uint32_t address = 0;
    // The serial its answers to a search claim ("gige:M:FN002~FN003"), where
    // they lie: opened, it says its own.
    QString claims{};
};

constexpr std::int64_t kMemoryBase = 0x7200000;
constexpr int kMemorySize = 512;

// nullopt and *error set when the text is malformed.
std::optional<std::vector<CameraSpec>> parseCameraList(const QString &text, QString *error = nullptr);

struct CameraFailure
{
    QString serial;
    QString function;
    int code = 0;
};
// A failure "code" that is none: the call never returns ("hang"), as a
// camera library stuck in a call would be.
constexpr int kHangs = 0x7fffffff;
std::optional<std::vector<CameraFailure>> parseFailureList(const QString &text, QString *error = nullptr);

// TESSAVO_SIMULATED_DELAY_MS: milliseconds, 0 to 60000.
std::optional<int> parseDelay(const QString &text, QString *error = nullptr);

// No cameras, no injected failures, an empty journal, every handle gone.
void reset();
// Replaces the attached cameras, in enumeration order. A camera whose serial
// was attached before keeps its memory; open handles to a camera that is no
// longer attached fail from then on.
void setCameras(const std::vector<CameraSpec> &cameras);

// Makes the named function (for example "MV_CC_OpenDevice") return code
// without doing anything: once, or until clearFailures().
void failNext(const QString &function, int code);
void failAlways(const QString &function, int code);
// Every call of the function for the camera of that serial returns code.
void failAlwaysFor(const QString &serial, const QString &function, int code);
// The next call of the function takes effect and then returns code, as when
// its acknowledgement is lost on the way back.
void failNextAfterEffect(const QString &function, int code);
// The next memory write returns 0 and stores nothing, as a write that was
// acknowledged and never landed.
void loseNextWrite();
// The next reads of a GigE watch say that the kernel dropped answers on
// their way in, as a receive buffer that overflowed does.
void loseAnswersOfNextReads(int reads);
void clearFailures();
// Called with the function's name as each camera call begins.
void setCallHook(std::function<void(const QString &function)> hook);

// Every call so far, such as "MV_CC_OpenDevice(h1, 1, 0)". Handles show as
// h<number>; create shows the serial of the record it was given.
QStringList journal();
void clearJournal();
// On by default; benchmarks turn it off so that it does not grow without end.
void setJournaling(bool on);

// Direct access to a camera's memory by its index in setCameras().
QByteArray memory(int camera, std::int64_t address = kMemoryBase, int length = kMemorySize);
void setMemory(int camera, std::int64_t address, const QByteArray &bytes);

int liveHandleCount();

}

#endif
