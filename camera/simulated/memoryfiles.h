#ifndef SIMULATED_MEMORYFILES_H
#define SIMULATED_MEMORYFILES_H

#ifndef TESSAVO_CAMERA_SIMULATED_INSIDE
#error "camera/simulated/memoryfiles.h: only the simulated camera library includes it"
#endif

#include "camera/simulated/simulatedcameras.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Simulated cameras' memory kept between runs: one regular file per camera in
// the folder TESSAVO_SIMULATED_MEMORY names, replaced whole on each write,
// and a lock beside it while a process holds the camera.
namespace simulated::memoryfiles {

// The folder, or empty when memory does not last.
QString folder();

// Whether a folder is named that is not there: then no camera can be opened
// (creating it would make every camera read as empty, where the memory meant
// is elsewhere).
bool folderMissing();

// The camera's file, or empty when memory does not last. Named after its
// transport and its serial, percent-encoded so that no serial names another
// folder.
QString path(const CameraSpec &camera);

// What the file holds; nullopt when there is none or it cannot be used, and
// then *warning says why where there is something to say.
std::optional<QByteArray> load(const CameraSpec &camera, QString *warning);

// Replaces the file with bytes, or leaves it as it was and says why: every
// write and flush is checked, and a file that is not a regular file (a
// symlink) is never followed nor replaced.
bool save(const CameraSpec &camera, const QByteArray &bytes, QString *why);

// A camera held by this process alone, as a real camera is held by whoever
// opened it: a lock on a file beside its memory, let go when it goes (or the
// process ends). Without a folder it always succeeds.
class Hold
{
public:
    Hold() = default;
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    // false when another holds the camera; *why says so, or why no lock could
    // be had.
    bool take(const CameraSpec &camera, QString *why);
    void release();

private:
    int m_fd = -1;
};

}

#endif
