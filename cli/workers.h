#ifndef CLIWORKERS_H
#define CLIWORKERS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/workers.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"
#include "cli/provisioning.h"
#include "cli/report.h"

#include <QString>

#include <functional>
#include <vector>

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

struct WorkersRun
{
    Work work;
    QString program; // this program
    int jobs = 1;
    // Called with each camera's result as it arrives; false stops handing
    // out cameras (the output is lost): those in hand are finished.
    std::function<bool(const Result &)> report;
    // Said of a camera that has kept its worker waiting for a while.
    std::function<void(const QString &)> note;
    // Each camera's own content, where it has one (a manifest).
    std::function<std::optional<QByteArray>(int)> contentOf;
    // Called before a camera is handed out; false stops handing out more.
    std::function<bool(int)> before;
};

// Runs the cameras in workers: every camera gets a result through report but
// those never handed out (the run was stopped): their number is returned.
int runInWorkers(const WorkersRun &run, const std::vector<const CameraDeviceInfo *> &cameras);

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
