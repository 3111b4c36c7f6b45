#ifndef CLIDISPATCH_H
#define CLIDISPATCH_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/dispatch.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"
#include "camera/identity.h"
#include "cli/provisioning.h"
#include "cli/report.h"

#include <QElapsedTimer>
#include <QHash>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// One way to work a list of cameras, whatever works on them: each camera is
// a job, handed to a lane (this process, or a worker process) one at a time,
// its result reported as it comes. The one-off commands run it until every
// job has its result; a station adds jobs as cameras appear and keeps it
// going between searches. One stop rule for all: once a stop is asked for,
// the output is lost or the record cannot be kept, nothing more is handed
// out, and the jobs in hand are finished.
namespace cli {

// One camera to work on, as the run found it.
struct Job
{
    int token = -1;                    // the run's number for this camera: its result carries it back
    CameraDeviceInfo record{};         // what the search found, or what --ip named
    CameraIdentity identity;           // who it is
    CameraName name;                   // how the output names it until the camera says more
    std::optional<QByteArray> content; // its own content (a manifest), instead of the run's
};

// Asked right before a job's camera is first written to, by a lane that
// works in this program's thread.
using JobGate = std::function<WriteVerdict(const Job &)>;

// Where a job is worked on. A lane holds one job at a time.
class Lane
{
public:
    virtual ~Lane() = default;
    // Begins the job. False when the lane has ended and cannot take it: the
    // job stays waiting for another lane.
    virtual bool take(const Job &job) = 0;
    // Ends the job in hand, past its deadline: its failure is read next.
    virtual void expire() {}
    // The job in hand, where its worker or thread waits for the gate's word
    // before it writes; answered with answer().
    virtual std::optional<Job> asking() const { return std::nullopt; }
    virtual void answer(const WriteVerdict &) {}
    // No more jobs will come.
    virtual void close() = 0;
    // Readable when a result may have come in; -1 where results are there
    // as soon as take() returns.
    virtual int fd() const = 0;
    // What has come in: the result of the job in hand once it is there. A
    // lane that ended with a job in hand gives a failure for it.
    virtual void read(std::vector<Result> &results) = 0;
    virtual bool holding() const = 0;
    virtual bool ended() const = 0;
};

// Makes a lane for the work, or nullptr when none can be had; the lane asks
// the gate before each write, or nothing where it is empty (no record: the
// word would be "go" at once).
using LaneMaker = std::function<std::unique_ptr<Lane>(const Work &work, const JobGate &gate)>;

// A lane that does each job in this process, before take() returns.
std::unique_ptr<Lane> inProcessLane(const Work &work, const JobGate &gate);

// How long a job may take before its lane is ended: a job makes a few
// camera calls, each of which the camera library bounds. Time spent waiting
// for the gate (the record) does not count.
int jobDeadlineMs();
// How long past its deadline a lane may still hold a camera: its close,
// which gives control back, and a moment for this loop to hear of it.
int closeAllowanceMs();

// Where the jobs of one transport are worked on: the lanes made for them,
// at most `most` at once.
struct Lanes
{
    LaneMaker make;
    int most = 1;
};

class Dispatcher
{
public:
    struct Hooks
    {
        // Called right before the cameras of jobs are first written to (their
        // "writing" events), as many as wait together; a verdict each. One
        // that says the record is lost hands out nothing more.
        std::function<std::vector<WriteVerdict>(const std::vector<Job> &)> writing;
        // The same in two halves, where the record answers later: begun for
        // the jobs whose lanes ask, their verdicts once writingDone() has
        // them (writingFd() readable); meanwhile the run goes on, and the
        // lanes that ask next wait for the next batch.
        std::function<void(const std::vector<Job> &)> beginWriting;
        std::function<std::optional<std::vector<WriteVerdict>>()> writingDone;
        std::function<int()> writingFd;
        // Each result as it comes, with its job; false hands out nothing more
        // (the output is lost).
        std::function<bool(const Job &, const Result &)> report;
        // Said of a job that keeps its lane waiting.
        std::function<void(const QString &)> note;
        // Called after each wait: what else the run listens to.
        std::function<void()> after;
        // While it says so, nothing new is handed out (the output is backed
        // up); the jobs in hand go on.
        std::function<bool()> held;
    };

    // GigE and USB3 jobs each to their own lanes, made as jobs wait for them.
    Dispatcher(const Work &work, Hooks hooks, const Lanes &gige, const Lanes &usb3);
    ~Dispatcher();
    Dispatcher(const Dispatcher &) = delete;
    Dispatcher &operator=(const Dispatcher &) = delete;

    void add(const Job &job);
    // At most that many lanes of each from now on (those running finish
    // their job).
    void setLanes(int gige, int usb3);
    // Hands out what it may, then waits up to timeoutMs for results, or for
    // one of `wake` to be readable.
    void step(int timeoutMs, const std::vector<int> &wake = {});
    // A job waits or is in hand.
    bool busy() const;
    int inHand() const { return int(m_inHand.size()); }
    int waiting() const { return int(m_pools[0].waiting.size() + m_pools[1].waiting.size()); }
    // The cameras whose lanes hold them past the deadline and the close: the
    // lanes are stuck, whatever the cameras do (for the service manager's
    // watchdog).
    QStringList stuck() const;
    bool stopping() const { return m_stopping; }
    // Steps until every job has its result, or nothing more may be handed
    // out and those in hand have theirs, waking for `wake` too. Returns how
    // many jobs were never handed out; they are dropped.
    int run(const std::vector<int> &wake = {});

private:
    struct Pool
    {
        LaneMaker make;
        int most = 1;
        int startsLeft = 1;
        std::vector<std::unique_ptr<Lane>> lanes;
        std::deque<Job> waiting;
    };

    Pool &poolOf(const Job &job);
    bool stoppingNow();
    bool held() const;
    WriteVerdict permit(const Job &job);
    void answerGates();
    void give(const std::vector<int> &tokens, std::vector<WriteVerdict> verdicts);
    void noteAsking();
    void expireOverdue();
    void handOut(Pool &pool);
    bool handTo(Pool &pool, Lane &lane);
    void startLanes(Pool &pool);
    void failWaiting(Pool &pool, const QString &detail);
    void collect();
    void reap();
    void deliver(const Result &result);
    void sayWhoKeepsUsWaiting();

    struct InHand
    {
        Job job;
        QElapsedTimer since;
        qint64 gateMs = 0;    // of since, spent waiting for the gate: not the camera's
        QElapsedTimer asking; // since its lane was first seen asking, while it waits
        bool waitSaid = false;
        bool expired = false;
        Lane *lane = nullptr;

        qint64 cameraMs() const { return since.elapsed() - gateMs - (asking.isValid() ? asking.elapsed() : 0); }
    };

    Work m_work;
    Hooks m_hooks;
    std::vector<int> m_writing; // the tokens of the batch under way
    Pool m_pools[2];            // GigE, USB3
    int m_deadlineMs;
    QHash<int, InHand> m_inHand;
    bool m_stopping = false;
};

}

#endif
