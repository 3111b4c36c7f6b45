#ifndef CLIWORKERS_H
#define CLIWORKERS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/workers.h: only targets that link tessavo_cli include it"
#endif

#include "cli/dispatch.h"
#include "cli/fiberlane.h"
#include "cli/provisioning.h"
#include "cli/threadlane.h"

#include <QString>

#include <memory>

// Cameras worked on in worker processes, one level deep. aravis opens a
// camera behind one lock of its own and parses GenICam files with state of
// its own, so threads gain nothing; processes do, and a camera that crashes
// the camera library costs its own process only. This process searches once
// and hands each worker one camera at a time, the record it found; a worker
// never searches and never starts workers, and this process alone writes the
// report. Workers die with this process, whatever kills it.
namespace cli {

// How many workers for that many cameras when --jobs does not say: one
// while more gain nothing measurable.
int defaultJobs(int cameras);

// A lane that is a worker process, started with the work; nullptr when it
// cannot be started. Before it first writes to a camera the worker asks for
// the word, which the program gives with the others that wait.
std::unique_ptr<Lane> workerLane(const QString &program, const Work &work);

// The lanes of a run. With this program's file: GigE cameras on threads of
// this process, over the camera library's own control channel, many at
// once; USB3 cameras in worker processes. Without it (a Windows build, the
// tests that drive the program in-process): everything in this process, one
// camera after another. jobs is --jobs (0: as many as the cameras need).
struct LanePlan
{
    Lanes gige;
    Lanes usb3;
};
LanePlan lanesFor(const QString &program, int jobs, int gigeCameras, int usb3Cameras);
// How many GigE cameras at once when --jobs does not say.
int defaultGigEJobs(int cameras);

// Whether this process was started as a worker by its parent; then
// runWorker is all it does.
bool startedAsWorker();
// Reads the job and the cameras from standard input, writes each result to
// standard output. Returns the exit status.
int runWorker();

// Ends every worker at once: for a second Ctrl-C. Safe in a signal handler's
// thread.
void killWorkers();

}

#endif
