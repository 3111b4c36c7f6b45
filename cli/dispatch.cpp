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
        m_result = workOn(one, job.record, [&] { return m_gate(job); });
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

Dispatcher::Dispatcher(const Work &work, Hooks hooks, LaneMaker makeLane, int lanes)
    : m_work(work)
    , m_hooks(std::move(hooks))
    , m_makeLane(std::move(makeLane))
    , m_maxLanes(std::max(1, lanes))
    // Each start either begins a lane or ends the life of one that held a
    // camera, so this bounds them even when every lane dies.
    , m_startsLeft(m_maxLanes)
    , m_deadlineMs(jobDeadlineMs())
{
}

Dispatcher::~Dispatcher()
{
    for (auto &lane : m_lanes)
        lane->close();
}

void Dispatcher::add(const Job &job)
{
    m_waiting.push_back(job);
    ++m_startsLeft;
}

void Dispatcher::setLanes(int lanes)
{
    m_maxLanes = std::max(1, lanes);
}

bool Dispatcher::busy() const
{
    return !m_waiting.empty() || !m_inHand.isEmpty();
}

bool Dispatcher::has(int token) const
{
    if (m_inHand.contains(token))
        return true;
    return std::any_of(m_waiting.begin(), m_waiting.end(), [token](const Job &j) { return j.token == token; });
}

bool Dispatcher::stoppingNow()
{
    m_stopping = m_stopping || stopRequested;
    return m_stopping;
}

bool Dispatcher::permit(const Job &job)
{
    if (m_hooks.writing && !m_hooks.writing(job)) {
        m_stopping = true;
        return false;
    }
    return true;
}

bool Dispatcher::handTo(Lane &lane)
{
    const Job job = m_waiting.front();
    if (!lane.take(job))
        return false; // it has ended: the job waits for another
    m_waiting.pop_front();
    InHand &h = m_inHand[job.token];
    h.job = job;
    h.since.start();
    h.lane = &lane;
    // A lane that works in this process has its result already.
    if (lane.fd() < 0)
        collect();
    return true;
}

void Dispatcher::handOut()
{
    if (m_hooks.held && m_hooks.held())
        return;
    for (std::size_t i = 0; i < m_lanes.size() && !m_waiting.empty() && !stoppingNow(); ++i) {
        Lane &lane = *m_lanes[i];
        while (!lane.holding() && !lane.ended() && !m_waiting.empty() && !stoppingNow()) {
            if (!handTo(lane))
                break;
        }
    }
    startLanes();
    if (stoppingNow()) {
        // Nothing more for the lanes that hold nothing: they end.
        for (auto &lane : m_lanes) {
            if (!lane->holding())
                lane->close();
        }
    }
}

void Dispatcher::startLanes()
{
    if (m_hooks.held && m_hooks.held())
        return;
    while (!m_waiting.empty() && !stoppingNow() && int(m_lanes.size()) < m_maxLanes) {
        const bool idle =
            std::any_of(m_lanes.begin(), m_lanes.end(), [](const auto &l) { return !l->holding() && !l->ended(); });
        if (idle)
            return;
        std::unique_ptr<Lane> lane =
            m_startsLeft > 0 ? m_makeLane(m_work, [this](const Job &job) { return permit(job); }) : nullptr;
        if (m_startsLeft > 0)
            --m_startsLeft;
        if (!lane) {
            if (m_lanes.empty())
                failWaiting(QStringLiteral("no process could be started for it"));
            return;
        }
        m_lanes.push_back(std::move(lane));
        Lane &added = *m_lanes.back();
        while (!added.holding() && !added.ended() && !m_waiting.empty() && !stoppingNow()) {
            if (!handTo(added))
                break;
        }
    }
}

void Dispatcher::failWaiting(const QString &detail)
{
    while (!m_waiting.empty() && !stoppingNow()) {
        const Job job = m_waiting.front();
        m_waiting.pop_front();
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
    // What the run knows of the camera and its lane does not.
    Result r = result;
    r.camera.was = job.name.was;
    if (m_hooks.report && !m_hooks.report(job, r))
        m_stopping = true;
}

void Dispatcher::collect()
{
    std::vector<Result> results;
    for (auto &lane : m_lanes)
        lane->read(results);
    for (const Result &r : results)
        deliver(r);
}

void Dispatcher::reap()
{
    // A lane that ended is gone; its job in hand has had its failure.
    m_lanes.erase(
        std::remove_if(m_lanes.begin(), m_lanes.end(), [](const auto &l) { return l->ended() && !l->holding(); }),
        m_lanes.end());
}

// A lane that has held its job past the deadline (a worker that stopped
// answering) is ended: its camera fails, the others go on.
void Dispatcher::expireOverdue()
{
    for (InHand &h : m_inHand) {
        if (h.since.elapsed() > m_deadlineMs && !h.expired) {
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
        if (!h.waitSaid && h.since.elapsed() > kSilenceMs && m_hooks.note) {
            h.waitSaid = true;
            m_hooks.note(QStringLiteral("%1: no answer, trying again").arg(escapeControls(h.job.name.label)));
        }
    }
}

void Dispatcher::step(int timeoutMs, const std::vector<int> &wake)
{
    handOut();
#ifndef _WIN32
    std::vector<pollfd> fds;
    for (const auto &lane : m_lanes) {
        if (lane->fd() >= 0)
            fds.push_back({lane->fd(), POLLIN, 0});
    }
    for (const int fd : wake)
        fds.push_back({fd, POLLIN, 0});
    if (!fds.empty() && ::poll(fds.data(), nfds_t(fds.size()), timeoutMs) < 0 && errno != EINTR)
        return;
#else
    (void)timeoutMs;
    (void)wake;
#endif
    sayWhoKeepsUsWaiting();
    expireOverdue();
    collect();
    reap();
    if (m_hooks.after)
        m_hooks.after();
    handOut();
}

int Dispatcher::run(const std::vector<int> &wake)
{
    while (busy()) {
        if (stoppingNow() && m_inHand.isEmpty())
            break;
        step(100, wake);
    }
    const int never = int(m_waiting.size());
    m_waiting.clear();
    return never;
}

}
