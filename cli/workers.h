#ifndef CLIWORKERS_H
#define CLIWORKERS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/workers.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"
#include "cli/report.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// Many cameras in parallel processes. aravis opens a camera behind one lock
// of its own and parses GenICam files with state of its own, so threads gain
// nothing; processes do. After one search, the cameras are shared out to
// worker processes, each the program itself with its cameras named (GigE by
// --ip, USB3 by --transport usb3 --serial), printing JSON Lines that this
// process turns into its own report as each line arrives.
namespace cli {

// How many workers for that many cameras when --jobs does not say: one
// process while more gain nothing measurable.
int defaultJobs(int cameras);

struct WorkersRun
{
    // The arguments every worker gets before its cameras (the command, the
    // content as --hex, --address, --json).
    QStringList arguments;
    QString program; // this program
    int jobs = 1;
    // Called with each camera's result as it arrives; false stops the run
    // after the cameras in hand (the output is lost).
    std::function<bool(const Result &)> report;
};

// Runs the cameras in workers. Returns the cameras no result came for (the
// run was stopped, or a worker ended without one), with what to say of them:
// Outcome::Failed with a message, or notDone set when they were never begun.
struct Unreported
{
    std::vector<Result> failed; // a worker ended without their result
    int notDone = 0;            // stopped before they were begun
};
Unreported runInWorkers(const WorkersRun &run, const std::vector<const CameraDeviceInfo *> &cameras);

// Ends every worker at once: for a second Ctrl-C. Safe in a signal handler's
// thread.
void killWorkers();

}

#endif
