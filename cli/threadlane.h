#ifndef CLITHREADLANE_H
#define CLITHREADLANE_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/threadlane.h: only targets that link tessavo_cli include it"
#endif

#include "cli/dispatch.h"

#include <memory>

// A lane that is a thread of this process, working on GigE cameras over the
// camera library's own control channel (CAMERA_ACCESS_DIRECT), which may be
// used from many threads at once: no process to start, no camera library
// state shared. Each call it makes is bounded by the camera library, so a
// camera that stops answering costs its own lane a bounded time. Its gate is
// asked on this program's main thread, as a worker's is.
namespace cli {

// nullptr where there are no such threads (Windows). `asks`: whether the
// gate is asked before a write (false: there is nothing to ask).
std::unique_ptr<Lane> threadLane(const Work &work, bool asks);

}

#endif
