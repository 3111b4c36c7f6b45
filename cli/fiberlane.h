#ifndef CLIFIBERLANE_H
#define CLIFIBERLANE_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/fiberlane.h: only targets that link tessavo_cli include it"
#endif

#include "cli/dispatch.h"

#include <memory>

// A lane whose camera calls run on a stack of their own, on a thread it
// shares with up to 7 other such lanes (at most 4 such threads): over the
// camera library's own control channel (CAMERA_ACCESS_DIRECT), each wait for
// a camera's answer hands the thread to the lanes whose answers are in, and
// the thread sleeps only when none is, in one poll of every camera's socket.
// Many cameras in flight cost a few threads and a wake-up per batch of
// answers, not a thread and a wake-up per answer. Otherwise it behaves as a
// thread lane: its gate is asked on this program's main thread, each call is
// bounded by the camera library.
namespace cli {

// nullptr where the camera library keeps its own waits (the simulated
// cameras), or where there are no such stacks (Windows).
// `asks`: whether the gate is asked before a write (false: there is nothing
// to ask).
std::unique_ptr<Lane> fiberLane(const Work &work, bool asks);

}

#endif
