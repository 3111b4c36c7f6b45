#ifndef PROVISIONING_H
#define PROVISIONING_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/provisioning.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"
#include "cli/commands.h"
#include "cli/report.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace cli {

// Each opens the camera, does its work and closes and destroys the handle
// again on every path.

// What is said to a camera about to be written: go on, or not (why: another
// station's claim; the record lost: nothing more is begun).
struct WriteVerdict
{
    bool go = true;
    bool lost = false;
    QString why;
    // The record is away for now: the camera is given back untouched, to be
    // begun again once it is back.
    bool away = false;
};

// Asked right before the block is first sent to a camera (the record's
// "writing" event, a worker's word to its parent). A gate that waits calls
// keepAlive at least once a second meanwhile: the camera is held open, and
// kept so.
using KeepAlive = std::function<void()>;
using WriteGate = std::function<WriteVerdict(const KeepAlive &keepAlive)>;

// How a camera is opened: over the camera library's own GigE control
// channel (direct), and within a deadline (the time a gate waits does not
// count: it is ours, not the camera's).
struct Access
{
    bool direct = false;
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
};

// Opens the camera alone, writes the block and reads it back: the read-back
// decides the result.
Result writeCamera(const CameraDeviceInfo &info, const QByteArray &block, std::int64_t address,
                   const WriteGate &gate = {}, Access access = {});

// Reads the block as a monitor, beside whoever holds the camera. With
// expected content, compares the stored block with the one it makes.
Result readCamera(const CameraDeviceInfo &info, std::int64_t address, const QByteArray *expected = nullptr,
                  const Access &access = {});

// What a command does to each camera: the same in this process and in a
// worker.
struct Work
{
    const CommandRow *command = nullptr; // its row: its task, and its name between processes
    std::int64_t address = 0;
    std::optional<QByteArray> content; // write, verify and station
    bool again = false;                // station: writes over another content too
    bool direct = false;               // GigE over the camera library's own channel (a thread lane)
    // Past it the camera's calls fail ("no answer within its deadline"); a
    // thread lane sets it, a worker is ended by its parent instead.
    QDeadlineTimer deadline{QDeadlineTimer::Forever};
};

// A station's camera: read first; one that holds the content is left as it
// is (flash memory has writes to spare), an empty or invalid block is
// written, and one that holds another content only with --again. One that
// cannot be read is failed, never written blind.
Result workOn(const Work &work, const CameraDeviceInfo &info, const WriteGate &gate = {});

}

#endif
