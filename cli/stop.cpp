#include "cli/stop.h"

namespace cli {

volatile std::sig_atomic_t stopRequested = 0;

}
