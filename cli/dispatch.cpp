#include "cli/dispatch.h"

#include "cli/stop.h"

#include <algorithm>

#ifndef _WIN32
#include <cerrno>
#include <poll.h>
#endif

namespace cli {

namespace {

class InProcessLane : public Lane
{
public:
    InProcessLane(const Work &work, const JobGate &gate)
        : m_work(work)
        , m_gate(gate)
    {
    }

    bool take(const Job &job) override
    {
        Work one = m_work;
        if (job.content)
            one.content = job.content;
        m_result =
            m_gate ? workOn(one, job.record, [&](const KeepAlive &) { return m_gate(job); }) : workOn(one, job.record);
        m_result->token = job.token;
        return true;
    }
    void close() override {}
    int fd() const override { return -1; }
    void read(std::vector<Result> &results) override
    {
        if (m_result)
            results.push_back(*m_result);
        m_result.reset();
    }
    bool holding() const override { return bool(m_result); }
    bool ended() const override { return false; }

private:
    Work m_work;
    JobGate m_gate;
    std::optional<Result> m_result;
};

}

std::unique_ptr<Lane> inProcessLane(const Work &work, const JobGate &gate)
{
    return std::make_unique<InProcessLane>(work, gate);
}

int jobDeadlineMs()
{
    // Open, name, write, read back, close, destroy, with room to spare; never
    // so short that a loaded machine's slow start counts.
    constexpr int kCalls = 8;
    constexpr int kLeast = 5000;
    return std::max(kLeast, kCalls * int(CAMERA_LongestCallMs()));
}

int closeAllowanceMs()
{
    constexpr int kHearing = 2000;
    return int(CAMERA_LongestCallMs()) + kHearing;
}

Dispatcher::Dispatcher(const Work &work, Hooks hooks, const Lanes &gige, const Lanes &usb3)
    : m_work(work)
    , m_hooks(std::move(hooks))
    , m_deadlineMs(jobDeadlineMs())
{
    const Lanes *given[2] = {&gige, &usb3};
    for (int i = 0; i < 2; ++i) {
        m_pools[i].make = given[i]->make;
        m_pools[i].most = std::max(1, given[i]->most);
        // Each start either begins a lane or ends the life of one that held
        // a camera, so this bounds them even when every lane dies.
        m_pools[i].startsLeft = m_pools[i].most;
    }
}

Dispatcher::~Dispatcher()
{
    for (Pool &pool : m_pools) {
        for (auto &lane : pool.lanes)
            lane->close();
    }
}

Dispatcher::Pool &Dispatcher::poolOf(const Job &job)
{
    return m_pools[job.record.transportLayerType == CAMERA_TL_GIGE ? 0 : 1];
}

void Dispatcher::add(const Job &job)
{
    Pool &pool = poolOf(job);
    pool.waiting.push_back(job);
    ++pool.startsLeft;
}

void Dispatcher::setLanes(int gige, int usb3)
{
    m_pools[0].most = std::max(1, gige);
    m_pools[1].most = std::max(1, usb3);
}

bool Dispatcher::busy() const
{
    return !m_pools[0].waiting.empty() || !m_pools[1].waiting.empty() || !m_inHand.isEmpty();
}

QStringList Dispatcher::stuck() const
{
    QStringList held;
    for (const InHand &h : m_inHand) {
        if (h.cameraMs() > m_deadlineMs + closeAllowanceMs())
            held << escapeControls(h.job.name.label);
    }
    held.sort();
    return held;
}

bool Dispatcher::stoppingNow()
{
    m_stopping = m_stopping || stopRequested;
    return m_stopping;
}

bool Dispatcher::held() const
{
    return m_hooks.held && m_hooks.held();
}

WriteVerdict Dispatcher::permit(const Job &job)
{
    if (!m_hooks.writing)
        return {};
    const std::vector<WriteVerdict> verdicts = m_hooks.writing({job});
    WriteVerdict v = verdicts.empty() ? WriteVerdict{false, true, QString()} : verdicts.front();
    m_stopping = m_stopping || v.lost;
    return v;
}

// Every lane that waits for the gate's word, answered together: their
// "writing" events made durable in one batch. Where the record answers later,
// the batch is begun and answered once its verdicts are there; the lanes that
// ask meanwhile make the next one.
void Dispatcher::answerGates()
{
    noteAsking();
    const bool async = m_hooks.beginWriting && m_hooks.writingDone;
    if (!m_writing.empty()) {
        std::optional<std::vector<WriteVerdict>> verdicts = m_hooks.writingDone();
        if (!verdicts)
            return;
        give(m_writing, *verdicts);
        m_writing.clear();
    }
    std::vector<int> tokens;
    std::vector<Job> jobs;
    for (Pool &pool : m_pools) {
        for (auto &lane : pool.lanes) {
            if (const auto job = lane->asking()) {
                tokens.push_back(job->token);
                jobs.push_back(*job);
            }
        }
    }
    if (jobs.empty())
        return;
    if (!async) {
        std::vector<WriteVerdict> verdicts = m_hooks.writing ? m_hooks.writing(jobs) : std::vector<WriteVerdict>();
        give(tokens, verdicts);
        return;
    }
    m_writing = tokens;
    m_hooks.beginWriting(jobs);
    // A record that keeps its events at once has them now.
    if (std::optional<std::vector<WriteVerdict>> verdicts = m_hooks.writingDone()) {
        give(m_writing, *verdicts);
        m_writing.clear();
    }
}

// The gate's word to the lanes of those jobs, still in hand; the time they
// waited for it is not their cameras'.
void Dispatcher::give(const std::vector<int> &tokens, std::vector<WriteVerdict> verdicts)
{
    verdicts.resize(tokens.size(),
                    m_hooks.writing || m_hooks.beginWriting ? WriteVerdict{false, true, QString()} : WriteVerdict{});
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto h = m_inHand.find(tokens[i]);
        if (h == m_inHand.end())
            continue;
        if (h->asking.isValid()) {
            h->gateMs += h->asking.elapsed();
            h->asking.invalidate();
        }
        m_stopping = m_stopping || verdicts[i].lost;
        h->lane->answer(verdicts[i]);
    }
}

// The jobs whose lanes ask for the gate's word, marked from when this loop
// first sees it: however long the loop is held up elsewhere (the record),
// that wait is not the camera's.
void Dispatcher::noteAsking()
{
    for (InHand &h : m_inHand) {
        if (!h.asking.isValid() && h.lane->asking())
            h.asking.start();
    }
}

bool Dispatcher::handTo(Pool &pool, Lane &lane)
{
    const Job job = pool.waiting.front();
    if (!lane.take(job))
        return false; // it has ended: the job waits for another
    pool.waiting.pop_front();
    InHand &h = m_inHand[job.token];
    h.job = job;
    h.since.start();
    h.lane = &lane;
    // A lane that works in this process has its result already.
    if (lane.fd() < 0)
        collect();
    return true;
}

void Dispatcher::handOut(Pool &pool)
{
    if (held())
        return;
    for (std::size_t i = 0; i < pool.lanes.size() && !pool.waiting.empty() && !stoppingNow(); ++i) {
        Lane &lane = *pool.lanes[i];
        while (!lane.holding() && !lane.ended() && !pool.waiting.empty() && !stoppingNow()) {
            if (!handTo(pool, lane))
                break;
        }
    }
    startLanes(pool);
    if (stoppingNow()) {
        // Nothing more for the lanes that hold nothing: they end.
        for (auto &lane : pool.lanes) {
            if (!lane->holding())
                lane->close();
        }
    }
}

void Dispatcher::startLanes(Pool &pool)
{
    while (!pool.waiting.empty() && !stoppingNow() && !held() && int(pool.lanes.size()) < pool.most) {
        const bool idle = std::any_of(pool.lanes.begin(), pool.lanes.end(),
                                      [](const auto &l) { return !l->holding() && !l->ended(); });
        if (idle)
            return;
        // Without a record to ask, a lane is spared the asking.
        const JobGate gate = m_hooks.writing || m_hooks.beginWriting
                                 ? JobGate([this](const Job &job) { return permit(job); })
                                 : JobGate();
        std::unique_ptr<Lane> lane = pool.startsLeft > 0 ? pool.make(m_work, gate) : nullptr;
        if (pool.startsLeft > 0)
            --pool.startsLeft;
        if (!lane) {
            if (pool.lanes.empty())
                failWaiting(pool, QStringLiteral("no process could be started for it"));
            return;
        }
        pool.lanes.push_back(std::move(lane));
        Lane &added = *pool.lanes.back();
        while (!added.holding() && !added.ended() && !pool.waiting.empty() && !stoppingNow()) {
            if (!handTo(pool, added))
                break;
        }
    }
}

void Dispatcher::failWaiting(Pool &pool, const QString &detail)
{
    while (!pool.waiting.empty() && !stoppingNow()) {
        const Job job = pool.waiting.front();
        pool.waiting.pop_front();
        Result r;
        r.token = job.token;
        r.camera = job.name;
        r.outcome = Outcome::FailedBefore;
        r.detail = detail;
        r.time = QDateTime::currentDateTimeUtc();
        if (m_hooks.report && !m_hooks.report(job, r))
            m_stopping = true;
    }
}

void Dispatcher::deliver(const Result &result)
{
    const auto it = m_inHand.find(result.token);
    if (it == m_inHand.end())
        return; // not ours to believe: no job of that token is in hand
    const Job job = it->job;
    m_inHand.erase(it);
    // Given back untouched while the record is away: it waits, first, for
    // the record to be back.
    if (result.outcome == Outcome::NotBegun) {
        if (m_hooks.note)
            m_hooks.note(QStringLiteral("%1: %2").arg(escapeControls(job.name.label), messageOf(result)));
        Pool &pool = poolOf(job);
        pool.waiting.push_front(job);
        ++pool.startsLeft;
        return;
    }
    // What the run knows of the camera and its lane does not.
    Result r = result;
    r.camera.was = job.name.was;
    if (m_hooks.report && !m_hooks.report(job, r))
        m_stopping = true;
}

void Dispatcher::collect()
{
    std::vector<Result> results;
    for (Pool &pool : m_pools) {
        for (auto &lane : pool.lanes)
            lane->read(results);
    }
    for (const Result &r : results)
        deliver(r);
}

void Dispatcher::reap()
{
    // A lane that ended is gone; its job in hand has had its failure.
    for (Pool &pool : m_pools) {
        pool.lanes.erase(std::remove_if(pool.lanes.begin(), pool.lanes.end(),
                                        [](const auto &l) { return l->ended() && !l->holding(); }),
                         pool.lanes.end());
    }
}

// A lane that has held its job past the deadline (a worker that stopped
// answering) is ended: its camera fails, the others go on.
void Dispatcher::expireOverdue()
{
    for (InHand &h : m_inHand) {
        if (h.cameraMs() > m_deadlineMs && !h.expired) {
            h.expired = true;
            h.lane->expire();
        }
    }
}

void Dispatcher::sayWhoKeepsUsWaiting()
{
    // A camera that answers within a second is not worth a word; one that
    // does not is being asked again by the camera library.
    constexpr qint64 kSilenceMs = 1000;
    for (InHand &h : m_inHand) {
        if (!h.waitSaid && h.cameraMs() > kSilenceMs && m_hooks.note && !h.lane->asking()) {
            h.waitSaid = true;
            m_hooks.note(QStringLiteral("%1: no answer, trying again").arg(escapeControls(h.job.name.label)));
        }
    }
}

void Dispatcher::step(int timeoutMs, const std::vector<int> &wake)
{
    for (Pool &pool : m_pools)
        handOut(pool);
#ifndef _WIN32
    std::vector<pollfd> fds;
    for (const Pool &pool : m_pools) {
        for (const auto &lane : pool.lanes) {
            if (lane->fd() >= 0)
                fds.push_back({lane->fd(), POLLIN, 0});
        }
    }
    for (const int fd : wake)
        fds.push_back({fd, POLLIN, 0});
    if (!m_writing.empty() && m_hooks.writingFd && m_hooks.writingFd() >= 0)
        fds.push_back({m_hooks.writingFd(), POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), nfds_t(fds.size()), timeoutMs) < 0 && errno != EINTR)
        return;
#else
    (void)timeoutMs;
    (void)wake;
#endif
    // What came in first: a result that waits in its pipe is no silence,
    // however long this loop was away (the record's waits).
    collect();
    noteAsking();
    answerGates();
    sayWhoKeepsUsWaiting();
    expireOverdue();
    reap();
    if (m_hooks.after)
        m_hooks.after();
    for (Pool &pool : m_pools)
        handOut(pool);
}

int Dispatcher::run(const std::vector<int> &wake)
{
    while (busy()) {
        if (stoppingNow() && m_inHand.isEmpty())
            break;
        step(100, wake);
    }
    const int never = int(m_pools[0].waiting.size() + m_pools[1].waiting.size());
    for (Pool &pool : m_pools)
        pool.waiting.clear();
    return never;
}

}
