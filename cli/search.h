#ifndef CLISEARCH_H
#define CLISEARCH_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/search.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"
#include "cli/options.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace cli {

// The cameras a run works on: found by one search, or by several where the
// options say what must be there (a search is one broadcast, and a lost
// reply leaves a camera out), or named by --ip with no search at all.
struct Found
{
    std::vector<CameraDeviceInfo> cameras; // copies, in the order found
    // USB3 Vision devices seen that this user may not open: a search for
    // every camera counts them as failed, not as absent.
    std::vector<CameraDeviceInfo> denied;
    int searches = 0;
    QString error; // why the run cannot go on: it ends with kExitNotFound
};

// The most searches a run makes for what it expects.
constexpr int kMaxSearches = 5;

// note says, as it happens, each search made again and why.
Found findCameras(const Options &options, const std::function<void(const QString &)> &note = {});

// The cameras the options pick, in the order found; every serial asked for
// must match one, or nothing is picked and *missing names those that did not.
std::vector<const CameraDeviceInfo *> select(const Options &options, const Found &found, QStringList *missing);

}

#endif
