#include "cli/fiberlane.h"

#ifndef _WIN32
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>
#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/common_interface_defs.h>
#endif
#endif

namespace cli {

#ifdef _WIN32

std::unique_ptr<Lane> fiberLane(const Work &, bool)
{
    return nullptr;
}

#else

namespace {

using Clock = std::chrono::steady_clock;

// AddressSanitizer follows the switches between stacks only when told.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStackBytes = 1024 * 1024;
void startSwitch(void **fake, const void *bottom, std::size_t size)
{
    __sanitizer_start_switch_fiber(fake, bottom, size);
}
void finishSwitch(void *fake, const void **bottom, std::size_t *size)
{
    __sanitizer_finish_switch_fiber(fake, bottom, size);
}
// Its own swapcontext warns, once, that it may be wrong; told of every
// switch as here, it is not: libc's is called.
int switchContext(ucontext_t *from, const ucontext_t *to)
{
    using Swap = int (*)(ucontext_t *, const ucontext_t *);
    static const Swap libc = [] {
        void *c = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        return c ? reinterpret_cast<Swap>(::dlsym(c, "swapcontext")) : nullptr;
    }();
    return libc ? libc(from, to) : ::swapcontext(from, to);
}
#else
constexpr std::size_t kStackBytes = 256 * 1024;
void startSwitch(void **, const void *, std::size_t) {}
void finishSwitch(void *, const void **, std::size_t *) {}
int switchContext(ucontext_t *from, const ucontext_t *to)
{
    return ::swapcontext(from, to);
}
#endif

// An eventfd that is readable while `up` says so, both changed under one
// lock: one wake-up, however many things happened before it was read.
class Signal
{
public:
    Signal()
        : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~Signal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;

    bool valid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // Without the lock: false may be stale, but then the descriptor wakes
    // the reader again, and it looks again.
    bool up() const { return m_up.load(std::memory_order_acquire); }
    // Both under the same lock.
    void raise()
    {
        if (m_up)
            return;
        m_up.store(true, std::memory_order_release);
        const uint64_t one = 1;
        if (::write(m_fd, &one, sizeof one) < 0) {
            // Only a full counter, which is readable anyway.
        }
    }
    void lower()
    {
        if (!m_up)
            return;
        m_up.store(false, std::memory_order_release);
        uint64_t count = 0;
        if (::read(m_fd, &count, sizeof count) < 0) {
            // Already read.
        }
    }

private:
    int m_fd;
    std::atomic<bool> m_up{false};
};

class FiberLane;

// A thread of fiber lanes, and the lanes it runs.
class Loop
{
public:
    Loop() = default;
    ~Loop()
    {
        {
            const std::lock_guard<std::mutex> held(lock);
            m_quit = true;
            m_wake.raise();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    Loop(const Loop &) = delete;
    Loop &operator=(const Loop &) = delete;

    // A loop for one more lane: the one with the fewest lanes, or a new one
    // once each has kLanesPerLoop, up to kMostLoops. Measured on 250 fake
    // cameras: the kernel's work for the packets sent is most of a camera's
    // cost, and a few loops share it out at no more CPU than one; beyond
    // four, they only wake each other.
    static std::shared_ptr<Loop> forLane()
    {
        constexpr std::size_t kLanesPerLoop = 8;
        constexpr std::size_t kMostLoops = 4;
        static std::mutex made;
        static std::vector<std::weak_ptr<Loop>> loops;
        const std::lock_guard<std::mutex> held(made);
        std::shared_ptr<Loop> least;
        std::size_t fewest = SIZE_MAX;
        std::size_t live = 0;
        for (const auto &weak : loops) {
            if (auto loop = weak.lock()) {
                ++live;
                const std::lock_guard<std::mutex> counting(loop->lock);
                if (loop->m_lanes.size() < fewest) {
                    fewest = loop->m_lanes.size();
                    least = loop;
                }
            }
        }
        if (least && (fewest < kLanesPerLoop || live >= kMostLoops))
            return least;
        loops.erase(std::remove_if(loops.begin(), loops.end(), [](const auto &w) { return w.expired(); }), loops.end());
        auto fresh = std::make_shared<Loop>();
        if (!fresh->m_wake.valid() || !fresh->results.valid())
            return least;
        fresh->m_thread = std::thread([raw = fresh.get()] { raw->run(); });
        loops.push_back(fresh);
        return fresh;
    }

    void add(FiberLane *lane)
    {
        const std::lock_guard<std::mutex> held(lock);
        m_lanes.push_back(lane);
    }
    // Once its fiber is done with its job: under lock.
    void remove(FiberLane *lane) { m_lanes.erase(std::remove(m_lanes.begin(), m_lanes.end(), lane), m_lanes.end()); }

    // Under lock: the loop looks again.
    void wake() { m_wake.raise(); }

    // The fiber that runs gives the thread back until fd is readable (1) or
    // timeoutMs have passed (0). Only lanes' calls wait on this thread.
    int wait(int fd, int timeoutMs);

    std::mutex lock;
    std::condition_variable changed; // a fiber finished its job
    Signal results;                  // raised when a lane has a result or asks

private:
    static int waitThunk(void *context, int fd, int timeoutMs)
    {
        return static_cast<Loop *>(context)->wait(fd, timeoutMs);
    }
    static void entry();

    void run();
    void startJobs();
    void resume(FiberLane &lane);
    void yield(FiberLane &lane);
    [[noreturn]] void leave(FiberLane &lane);

    std::thread m_thread;
    std::vector<FiberLane *> m_lanes;
    Signal m_wake;
    bool m_quit = false;
    ucontext_t m_main{};
    FiberLane *m_current = nullptr;
    // The loop thread's own stack, for the sanitizer.
    const void *m_mainBottom = nullptr;
    std::size_t m_mainSize = 0;
    void *m_mainFake = nullptr;
};

thread_local Loop *t_loop = nullptr;

class FiberLane : public Lane
{
public:
    FiberLane(const Work &work, bool asks, std::shared_ptr<Loop> loop)
        : m_work(work)
        , m_asks(asks)
        , m_loop(std::move(loop))
    {
        m_work.direct = true;
    }

    ~FiberLane() override
    {
        leaveLoop();
        if (m_stack)
            ::munmap(m_stack, m_stackBytes + m_guardBytes);
    }
    FiberLane(const FiberLane &) = delete;
    FiberLane &operator=(const FiberLane &) = delete;

    bool start()
    {
        m_guardBytes = std::size_t(::sysconf(_SC_PAGESIZE));
        m_stackBytes = kStackBytes;
        void *at = ::mmap(nullptr, m_stackBytes + m_guardBytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (at == MAP_FAILED)
            return false;
        m_stack = at;
        // An overflow faults at once instead of writing over what lies below.
        if (::mprotect(m_stack, m_guardBytes, PROT_NONE) != 0)
            return false;
        m_loop->add(this);
        m_registered = true;
        return true;
    }

    // Waits for the job in hand, as a thread lane joins its thread.
    void leaveLoop()
    {
        if (!m_registered)
            return;
        std::unique_lock<std::mutex> held(m_loop->lock);
        m_closing = true;
        m_loop->changed.wait(held, [this] { return !m_next && !m_running; });
        m_loop->remove(this);
        m_registered = false;
    }

    bool take(const Job &job) override
    {
        const std::lock_guard<std::mutex> held(m_loop->lock);
        if (m_closing)
            return false;
        m_next = job;
        m_holding = true;
        m_loop->wake();
        return true;
    }

    void close() override
    {
        const std::lock_guard<std::mutex> held(m_loop->lock);
        m_closing = true;
    }

    int fd() const override { return m_loop->results.fd(); }

    // Called for every lane at every step: the lock only when there is
    // something to take.
    void read(std::vector<Result> &results) override
    {
        if (m_loop->results.up()) {
            const std::lock_guard<std::mutex> held(m_loop->lock);
            m_loop->results.lower();
        }
        if (!m_hasResult.load(std::memory_order_acquire))
            return;
        const std::lock_guard<std::mutex> held(m_loop->lock);
        results.push_back(*m_result);
        m_result.reset();
        m_hasResult.store(false, std::memory_order_release);
        m_holding = false;
    }

    std::optional<Job> asking() const override
    {
        // Looked at for every lane at every step: the lock only when it asks.
        if (!m_asking.load(std::memory_order_acquire))
            return std::nullopt;
        const std::lock_guard<std::mutex> held(m_loop->lock);
        return m_asking ? m_inHand : std::nullopt;
    }

    void answer(const WriteVerdict &verdict) override
    {
        const std::lock_guard<std::mutex> held(m_loop->lock);
        if (!m_asking)
            return;
        m_asking = false;
        m_answer = verdict;
        m_answered = true;
        m_loop->wake();
    }

    // Both changed on the calling thread alone.
    bool holding() const override { return m_holding; }
    bool ended() const override { return m_closing && !m_holding; }

private:
    friend class Loop;

    // On the fiber.
    WriteVerdict askGate(const KeepAlive &keepAlive)
    {
        constexpr int kKeepAliveMs = 500;
        {
            const std::lock_guard<std::mutex> held(m_loop->lock);
            m_asking = true;
            m_loop->results.raise();
        }
        for (;;) {
            {
                const std::lock_guard<std::mutex> held(m_loop->lock);
                if (m_answered) {
                    m_answered = false;
                    return m_answer;
                }
            }
            // The camera is held meanwhile: kept.
            if (m_loop->wait(-1, kKeepAliveMs) == 0)
                keepAlive();
        }
    }

    // On the fiber: the job in hand, its result handed to the main thread.
    void work()
    {
        Job job;
        {
            const std::lock_guard<std::mutex> held(m_loop->lock);
            job = *m_inHand;
        }
        Work one = m_work;
        if (job.content)
            one.content = job.content;
        // The camera library bounds every wait by it: a camera that answers
        // "pending" for ever costs its own lane this long.
        one.deadline = QDeadlineTimer(jobDeadlineMs());
        Result r = m_asks ? workOn(one, job.record, [this](const KeepAlive &keepAlive) { return askGate(keepAlive); })
                          : workOn(one, job.record);
        r.token = job.token;
        const std::lock_guard<std::mutex> held(m_loop->lock);
        m_result = r;
        m_hasResult.store(true, std::memory_order_release);
        m_loop->results.raise();
    }

    Work m_work;
    bool m_asks;
    std::shared_ptr<Loop> m_loop;
    void *m_stack = nullptr;
    std::size_t m_stackBytes = 0;
    std::size_t m_guardBytes = 0;
    bool m_registered = false;

    // The loop's, on its thread.
    ucontext_t m_context{};
    void *m_fake = nullptr;
    int m_waitFd = -1; // -1: a wait for the gate's word alone
    Clock::time_point m_until = Clock::time_point::max();
    bool m_waiting = false;
    bool m_ready = false;
    bool m_finished = false; // its job's last switch back
    int m_woke = 0;

    // Under the loop's lock.
    std::optional<Job> m_next;   // handed to the loop
    std::optional<Job> m_inHand; // its fiber works on it
    std::optional<Result> m_result;
    std::atomic<bool> m_hasResult{false};
    bool m_running = false; // its fiber is inside a job
    bool m_holding = false; // and m_closing: the dispatcher's thread's alone
    bool m_closing = false;
    std::atomic<bool> m_asking{false};
    bool m_answered = false;
    WriteVerdict m_answer;
};

void Loop::entry()
{
    Loop *loop = t_loop;
    FiberLane *lane = loop->m_current;
    finishSwitch(nullptr, &loop->m_mainBottom, &loop->m_mainSize);
    lane->work();
    loop->leave(*lane);
}

void Loop::resume(FiberLane &lane)
{
    m_current = &lane;
    startSwitch(&m_mainFake, static_cast<char *>(lane.m_stack) + lane.m_guardBytes, lane.m_stackBytes);
    switchContext(&m_main, &lane.m_context);
    finishSwitch(m_mainFake, nullptr, nullptr);
    m_current = nullptr;
    if (lane.m_finished) {
        // Off its stack now: the lane may go, and its stack with it.
        lane.m_finished = false;
        const std::lock_guard<std::mutex> held(lock);
        lane.m_running = false;
        lane.m_inHand.reset();
        changed.notify_all();
    }
}

void Loop::yield(FiberLane &lane)
{
    startSwitch(&lane.m_fake, m_mainBottom, m_mainSize);
    switchContext(&lane.m_context, &m_main);
    finishSwitch(lane.m_fake, &m_mainBottom, &m_mainSize);
}

void Loop::leave(FiberLane &lane)
{
    lane.m_finished = true;
    // Its stack is done with: the next job starts on it afresh.
    startSwitch(nullptr, m_mainBottom, m_mainSize);
    ::setcontext(&m_main);
    std::abort(); // setcontext returns only when it failed
}

int Loop::wait(int fd, int timeoutMs)
{
    FiberLane &lane = *m_current;
    lane.m_waitFd = fd;
    lane.m_until = timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    lane.m_waiting = true;
    lane.m_woke = 0;
    yield(lane);
    return lane.m_woke;
}

// Under lock: jobs handed out begin, on their lanes' stacks.
void Loop::startJobs()
{
    for (FiberLane *lane : m_lanes) {
        if (!lane->m_next || lane->m_running)
            continue;
        lane->m_inHand = lane->m_next;
        lane->m_next.reset();
        lane->m_running = true;
        ::getcontext(&lane->m_context);
        lane->m_context.uc_stack.ss_sp = static_cast<char *>(lane->m_stack) + lane->m_guardBytes;
        lane->m_context.uc_stack.ss_size = lane->m_stackBytes;
        lane->m_context.uc_link = nullptr;
        ::makecontext(&lane->m_context, &Loop::entry, 0);
        lane->m_waiting = false;
        lane->m_ready = true;
    }
}

void Loop::run()
{
    t_loop = this;
    CAMERA_SetThreadWaiter(&Loop::waitThunk, this);
    std::vector<FiberLane *> ready;
    std::vector<FiberLane *> polled;
    std::vector<pollfd> fds;
    for (;;) {
        int timeoutMs = -1;
        {
            const std::lock_guard<std::mutex> held(lock);
            m_wake.lower();
            if (m_quit && m_lanes.empty())
                break;
            startJobs();
            const Clock::time_point now = Clock::now();
            ready.clear();
            for (FiberLane *lane : m_lanes) {
                if (!lane->m_running)
                    continue;
                // A wait for the gate's word ends with the word.
                if (lane->m_waiting && lane->m_waitFd < 0 && lane->m_answered) {
                    lane->m_waiting = false;
                    lane->m_woke = 1;
                    lane->m_ready = true;
                } else if (lane->m_waiting && now >= lane->m_until) {
                    lane->m_waiting = false;
                    lane->m_woke = 0;
                    lane->m_ready = true;
                }
                if (lane->m_ready)
                    ready.push_back(lane);
            }
        }
        // Each runs to its next wait; a lane whose job ends there is not
        // looked at again until the lock is held (it may be gone).
        for (FiberLane *lane : ready) {
            lane->m_ready = false;
            resume(*lane);
        }
        fds.clear();
        polled.clear();
        fds.push_back({m_wake.fd(), POLLIN, 0});
        {
            const std::lock_guard<std::mutex> held(lock);
            const Clock::time_point now = Clock::now();
            bool due = false;
            for (FiberLane *lane : m_lanes) {
                if (!lane->m_running || !lane->m_waiting)
                    continue;
                if (lane->m_waitFd < 0 && lane->m_answered)
                    due = true;
                if (lane->m_waitFd >= 0) {
                    fds.push_back({lane->m_waitFd, POLLIN, 0});
                    polled.push_back(lane);
                }
                if (lane->m_until != Clock::time_point::max()) {
                    const auto left = std::chrono::ceil<std::chrono::milliseconds>(lane->m_until - now).count();
                    const int ms = int(std::max<long long>(0, left));
                    timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
                }
            }
            // Work to do already: a look, no sleep.
            if (due || std::any_of(m_lanes.begin(), m_lanes.end(), [](const FiberLane *l) {
                    return (l->m_next && !l->m_running) || l->m_ready;
                }))
                timeoutMs = 0;
        }
        if (::poll(fds.data(), nfds_t(fds.size()), timeoutMs) < 0 && errno != EINTR)
            continue;
        // The lanes polled still wait: only the loop ends a wait.
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (fds[i + 1].revents) {
                polled[i]->m_waiting = false;
                polled[i]->m_woke = 1;
                polled[i]->m_ready = true;
            }
        }
    }
    CAMERA_SetThreadWaiter(nullptr, nullptr);
    t_loop = nullptr;
}

}

std::unique_ptr<Lane> fiberLane(const Work &work, bool asks)
{
    // The camera library says whether its waits can be handed over.
    static const bool supported = CAMERA_SetThreadWaiter(nullptr, nullptr) == 0;
    if (!supported)
        return nullptr;
    std::shared_ptr<Loop> loop = Loop::forLane();
    if (!loop)
        return nullptr;
    auto lane = std::make_unique<FiberLane>(work, asks, loop);
    if (!lane->start())
        return nullptr;
    return lane;
}

#endif

}
