#include "cli/threadlane.h"

#ifndef _WIN32
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#endif

namespace cli {

#ifdef _WIN32

std::unique_ptr<Lane> threadLane(const Work &, const JobGate &)
{
    return nullptr;
}

#else

namespace {

class ThreadLane : public Lane
{
public:
    ThreadLane(const Work &work, const JobGate &gate)
        : m_work(work)
        , m_gate(gate)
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
        std::unique_lock<std::mutex> held(m_lock);
        if (m_asking) {
            // The gate is this program's: asked here, on its own thread.
            m_asking = false;
            const Job job = *m_inHand;
            held.unlock();
            const bool go = m_gate(job);
            held.lock();
            m_answer = go;
            m_answered = true;
            m_changed.notify_all();
        }
        if (m_result) {
            results.push_back(*m_result);
            m_result.reset();
            m_holding = false;
        }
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

    bool askGate()
    {
        std::unique_lock<std::mutex> held(m_lock);
        m_asking = true;
        wake();
        m_changed.wait(held, [this] { return m_answered; });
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
            Result r = workOn(one, job.record, [this] { return askGate(); });
            r.token = job.token;
            held.lock();
            m_result = r;
            wake();
        }
    }

    Work m_work;
    JobGate m_gate;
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
    bool m_answer = false;
};

}

std::unique_ptr<Lane> threadLane(const Work &work, const JobGate &gate)
{
    auto lane = std::make_unique<ThreadLane>(work, gate);
    if (!lane->start())
        return nullptr;
    return lane;
}

#endif

}
