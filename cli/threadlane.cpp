#include "cli/threadlane.h"

#ifndef _WIN32
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#endif

namespace cli {

#ifdef _WIN32

std::unique_ptr<Lane> threadLane(const Work &, bool)
{
    return nullptr;
}

#else

namespace {

class ThreadLane : public Lane
{
public:
    ThreadLane(const Work &work, bool asks)
        : m_work(work)
        , m_asks(asks)
    {
        m_work.direct = true;
    }

    ~ThreadLane() override
    {
        close();
        if (m_thread.joinable())
            m_thread.join();
        for (const int fd : m_wake) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    ThreadLane(const ThreadLane &) = delete;
    ThreadLane &operator=(const ThreadLane &) = delete;

    bool start()
    {
        if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        m_thread = std::thread([this] { loop(); });
        return true;
    }

    bool take(const Job &job) override
    {
        const std::lock_guard<std::mutex> held(m_lock);
        if (m_closing)
            return false;
        m_next = job;
        m_holding = true;
        m_changed.notify_all();
        return true;
    }

    void close() override
    {
        const std::lock_guard<std::mutex> held(m_lock);
        m_closing = true;
        m_changed.notify_all();
    }

    int fd() const override { return m_wake[0]; }

    void read(std::vector<Result> &results) override
    {
        char drained[64];
        while (::read(m_wake[0], drained, sizeof drained) > 0) {}
        const std::lock_guard<std::mutex> held(m_lock);
        if (m_result) {
            results.push_back(*m_result);
            m_result.reset();
            m_holding = false;
        }
    }

    // The gate is this program's: asked on its own thread, with the others.
    std::optional<Job> asking() const override
    {
        const std::lock_guard<std::mutex> held(m_lock);
        return m_asking ? m_inHand : std::nullopt;
    }

    void answer(const WriteVerdict &verdict) override
    {
        const std::lock_guard<std::mutex> held(m_lock);
        if (!m_asking)
            return;
        m_asking = false;
        m_answer = verdict;
        m_answered = true;
        m_changed.notify_all();
    }

    bool holding() const override
    {
        const std::lock_guard<std::mutex> held(m_lock);
        return m_holding;
    }

    bool ended() const override
    {
        const std::lock_guard<std::mutex> held(m_lock);
        return m_closing && !m_holding;
    }

private:
    void wake()
    {
        const char one = 1;
        if (::write(m_wake[1], &one, 1) < 0) {
            // Full: it will be read anyway.
        }
    }

    WriteVerdict askGate(const KeepAlive &keepAlive)
    {
        std::unique_lock<std::mutex> held(m_lock);
        m_asking = true;
        wake();
        // The camera is held meanwhile: kept, outside the lock.
        while (!m_changed.wait_for(held, std::chrono::milliseconds(500), [this] { return m_answered; })) {
            held.unlock();
            keepAlive();
            held.lock();
        }
        m_answered = false;
        return m_answer;
    }

    void loop()
    {
        for (;;) {
            std::unique_lock<std::mutex> held(m_lock);
            m_changed.wait(held, [this] { return m_next || m_closing; });
            if (!m_next)
                return;
            m_inHand = m_next;
            m_next.reset();
            const Job job = *m_inHand;
            held.unlock();
            Work one = m_work;
            if (job.content)
                one.content = job.content;
            // The camera library bounds every wait by it: a camera that
            // answers "pending" for ever costs its own lane this long.
            one.deadline = QDeadlineTimer(jobDeadlineMs());
            Result r = m_asks
                           ? workOn(one, job.record, [this](const KeepAlive &keepAlive) { return askGate(keepAlive); })
                           : workOn(one, job.record);
            r.token = job.token;
            held.lock();
            m_result = r;
            wake();
        }
    }

    Work m_work;
    bool m_asks;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::optional<Job> m_next;   // handed to the thread
    std::optional<Job> m_inHand; // the thread works on it
    std::optional<Result> m_result;
    bool m_holding = false;
    bool m_closing = false;
    bool m_asking = false;
    bool m_answered = false;
    WriteVerdict m_answer;
};

}

std::unique_ptr<Lane> threadLane(const Work &work, bool asks)
{
    auto lane = std::make_unique<ThreadLane>(work, asks);
    if (!lane->start())
        return nullptr;
    return lane;
}

#endif

}
