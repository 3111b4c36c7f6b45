#ifndef CLISTOP_H
#define CLISTOP_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/stop.h: only targets that link tessavo_cli include it"
#endif

#include <csignal>

namespace cli {

// Set (from the signal thread, or a test) to stop after the cameras in hand:
// nothing new is begun once it is set.
extern volatile std::sig_atomic_t stopRequested;

}

#endif
