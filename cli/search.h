#ifndef CLISEARCH_H
#define CLISEARCH_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/search.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"
#include "cli/options.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace cli {

// Where a camera is for telling answers apart: its MAC and address (GigE),
// or its device id (USB3).
QString placeOf(const CameraDeviceInfo &info);

// The cameras a run works on: found by one search, or by several where the
// options say what must be there (a search is one broadcast, and a lost
// reply leaves a camera out), or named by --ip with no search at all.
struct Found
{
    std::vector<CameraDeviceInfo> cameras; // copies: GigE by address, then USB3 as found
    // USB3 Vision devices seen that this user may not open: a search for
    // every camera counts them as failed, not as absent.
    std::vector<CameraDeviceInfo> denied;
    int searches = 0;
    QString error; // why the run cannot go on: it ends with kExitNotFound
    // More cameras answered than one run works (kMostCameras): it ends with
    // kExitCameraFailed, naming how many.
    bool tooMany = false;
    // The camera library could not be loaded (said on stderr, naming the
    // package): it ends with kExitUsage.
    bool library = false;
};

// Every camera the watch hears now, however many (the array is grown until
// they fit); lost and settled as the reads said. 0 or the watch's failure.
int readWatch(void *watch, std::vector<CameraDeviceInfo> &cameras, CameraWatchState &state);

// The most searches a run makes for what it expects.
constexpr int kMaxSearches = 5;
// How long a GigE search waits for answers when nothing says for what.
constexpr int kStandardWaitMs = 1000;
// Once what was asked for has answered, how long answers must have been
// quiet before the search ends: answers come in a burst, and one a moment
// after the last awaited is still heard. The burst takes what the network
// and this computer make of it (on 250 cameras behind one switch, idle: 1.5
// to 10 ms, no gap between two answers over 1.2 ms; a busy computer hears
// them later and further apart), so the gap is three times the time the
// answers heard so far took to come since the discovery, within bounds.
constexpr int kLeastQuietMs = 10;
constexpr int kMostQuietMs = 500;
int quietGapMs(qint64 answeredWithinMs);

// A search for cameras, whose GigE socket stays open for the run: an answer
// that comes in after the search is heard too.
class CameraSearch
{
public:
    explicit CameraSearch(const Options &options);
    ~CameraSearch();
    CameraSearch(const CameraSearch &) = delete;
    CameraSearch &operator=(const CameraSearch &) = delete;

    // note says, as it happens, each search made again and why. early: once
    // what was asked for has answered, the search returns at once and its
    // quiet gap is kept by arrivals(), while the work begins.
    Found find(const std::function<void(const QString &)> &note = {}, bool early = false);
    // GigE cameras that answered since and were not found, each once: those
    // still within the quiet gap after the last answer (the search goes on
    // for them: they join the run), and those after it (late).
    struct Arrivals
    {
        std::vector<CameraDeviceInfo> joining;
        std::vector<CameraDeviceInfo> late;
    };
    Arrivals arrivals();
    // Whether the quiet gap of an early search is still open.
    bool listening() const { return m_gapOpen && m_lastNew.elapsed() <= m_quietMs; }
    // A camera found where it now is (given an address): not a late answer.
    void know(const CameraDeviceInfo &info) { m_known.insert(placeOf(info)); }
    // Readable when answers came in; -1 without a GigE search.
    int fd() const;

private:
    enum class Searched { Whole, Lost, Failed };
    bool m_early = false;
    QElapsedTimer m_lastNew;   // the last new answer, while the quiet gap is open
    QElapsedTimer m_sinceSent; // the latest discovery
    qint64 m_quietMs = kLeastQuietMs;
    bool m_gapOpen = false;
    Searched once(Found &found);
    bool searchGigE(Found &found, bool *lost);
    void keep(const CameraDeviceInfo &info);

    const Options &m_o;
    void *m_watch = nullptr;
    QSet<QString> m_known;              // every place heard, late answers too
    QHash<QString, std::size_t> m_kept; // place -> index in its transport's list
    std::vector<CameraDeviceInfo> m_usb3;
    std::vector<CameraDeviceInfo> m_gige;
};

// One search, for the commands that need no more (list).
Found findCameras(const Options &options, const std::function<void(const QString &)> &note = {});

// The cameras the options pick, in the order found; every serial asked for
// must match one, or nothing is picked and *missing names those that did not.
std::vector<const CameraDeviceInfo *> select(const Options &options, const Found &found, QStringList *missing);

}

#endif
