#include "cli/workers.h"

#include "cli/clirun.h"
#include "cli/workerprotocol.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <deque>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace cli {

int defaultJobs(int cameras)
{
    // Measured on fake GigE cameras: a process costs about what opening three
    // cameras does, so below eight cameras one does best; past sixteen
    // processes the network and aravis's own work gain nothing more.
    constexpr int kFewest = 8;
    constexpr int kCamerasPerWorker = 4;
    constexpr int kMostWorkers = 16;
    if (cameras < kFewest)
        return 1;
    return std::min((cameras + kCamerasPerWorker - 1) / kCamerasPerWorker, kMostWorkers);
}

#ifdef _WIN32

int runInWorkers(const WorkersRun &, const std::vector<const CameraDeviceInfo *> &cameras)
{
    return int(cameras.size()); // never asked for: there are no workers here
}

bool startedAsWorker()
{
    return false;
}

int runWorker()
{
    return kExitUsage;
}

void killWorkers() {}

#else

namespace wp = workerprotocol;

namespace {

// The workers running, for the signal thread's "quit at once".
std::atomic<pid_t> g_workers[128];

void rememberWorker(pid_t pid)
{
    for (auto &slot : g_workers) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid))
            return;
    }
}

void forgetWorker(pid_t pid)
{
    for (auto &slot : g_workers) {
        pid_t was = pid;
        if (slot.compare_exchange_strong(was, 0))
            return;
    }
}

// Writes all of it, or fails.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, std::size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= n;
    }
    return true;
}

struct Worker
{
    pid_t pid = -1;
    int in = -1;  // its standard input
    int out = -1; // its standard output
    QByteArray pending;
    int inHand = -1;     // the camera it works on, or none
    QElapsedTimer since; // it was handed that camera
    bool waitSaid = false;
};

// Starts the program as a worker: signals blocked as they are here (this
// process alone decides on a stop), the same process group (a signal to the
// group reaches it too), and the job already on its way.
bool start(Worker &w, const WorkersRun &run)
{
    int toWorker[2];
    int fromWorker[2];
    if (::pipe2(toWorker, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(fromWorker, O_CLOEXEC) != 0) {
        ::close(toWorker[0]);
        ::close(toWorker[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toWorker[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromWorker[1], STDOUT_FILENO);

    const QByteArray program = run.program.toLocal8Bit();
    char *argv[] = {const_cast<char *>(program.constData()), nullptr};
    const QByteArray variable = QByteArray(wp::kWorkerVariable) + '=' + QByteArray::number(::getpid());
    std::vector<char *> environment{const_cast<char *>(variable.constData())};
    const std::size_t nameLength = std::strlen(wp::kWorkerVariable);
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, wp::kWorkerVariable, nameLength) != 0 || (*e)[nameLength] != '=')
            environment.push_back(*e);
    }
    environment.push_back(nullptr);
    const int rc = posix_spawn(&w.pid, argv[0], &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toWorker[0]);
    ::close(fromWorker[1]);
    if (rc != 0) {
        ::close(toWorker[1]);
        ::close(fromWorker[0]);
        w.pid = -1;
        return false;
    }
    rememberWorker(w.pid);
    w.in = toWorker[1];
    w.out = fromWorker[0];
    w.pending.clear();
    w.inHand = -1;
    writeAll(w.in, wp::jobLine(run.work));
    return true;
}

QString endOf(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    return QStringLiteral("exit %1").arg(WEXITSTATUS(status));
}

}

namespace {

// One run of workers: this process hands out the cameras and reads back
// their results; a worker that ends with a camera in hand costs that camera.
class Supervisor
{
public:
    Supervisor(const WorkersRun &run, const std::vector<const CameraDeviceInfo *> &cameras)
        : m_run(run)
        , m_cameras(cameras)
        , m_writes(commandRow(run.work.command).writes)
        , m_workers(std::size_t(std::clamp(run.jobs, 1, std::max(1, int(cameras.size())))))
        // Each start either begins or ends the life of a worker that holds a
        // camera, so this bounds them even when every worker dies.
        , m_startsLeft(int(m_workers.size()) + int(cameras.size()))
    {
        for (int i = 0; i < int(cameras.size()); ++i)
            m_waiting.push_back(i);
    }

    // Returns how many cameras were never handed out.
    int run()
    {
        for (Worker &w : m_workers)
            begin(w);
        if (std::none_of(m_workers.begin(), m_workers.end(), [](const Worker &w) { return w.out >= 0; })) {
            while (!m_waiting.empty() && !stopping()) {
                fail(m_waiting.front(), Outcome::FailedBefore, QStringLiteral("no process could be started for it"));
                m_waiting.pop_front();
            }
        }
        while (wait()) {}
        return int(m_waiting.size());
    }

private:
    bool stopping()
    {
        m_stopping = m_stopping || stopRequested;
        return m_stopping;
    }

    void fail(int camera, Outcome outcome, const QString &detail)
    {
        Result r;
        r.camera = nameOf(*m_cameras[std::size_t(camera)]);
        r.outcome = outcome;
        r.detail = detail;
        r.time = QDateTime::currentDateTimeUtc();
        report(r);
    }

    void report(const Result &r)
    {
        if (!m_run.report(r))
            m_stopping = true;
    }

    void handOut(Worker &w)
    {
        if (!stopping() && !m_waiting.empty()) {
            const int next = m_waiting.front();
            if (!m_run.before || m_run.before(next)) {
                wp::Camera c;
                c.tag = next;
                c.record = *m_cameras[std::size_t(next)];
                if (m_run.contentOf)
                    c.content = m_run.contentOf(next);
                if (!writeAll(w.in, wp::cameraLine(c)))
                    return; // it has ended: its end is seen on its output
                m_waiting.pop_front();
                w.inHand = next;
                w.since.start();
                w.waitSaid = false;
                return;
            }
            m_stopping = true;
        }
        // Nothing more for it: its input ends, and so does it.
        if (w.in >= 0) {
            ::close(w.in);
            w.in = -1;
        }
    }

    void begin(Worker &w)
    {
        while (m_startsLeft > 0 && !stopping() && !m_waiting.empty()) {
            --m_startsLeft;
            if (start(w, m_run)) {
                handOut(w);
                return;
            }
        }
    }

    // One wait for output; false once no worker is left.
    bool wait()
    {
        std::vector<pollfd> fds;
        std::vector<Worker *> owners;
        for (Worker &w : m_workers) {
            if (w.out < 0)
                continue;
            if (stopping() && w.inHand < 0 && w.in >= 0) {
                ::close(w.in);
                w.in = -1;
            }
            fds.push_back({w.out, POLLIN, 0});
            owners.push_back(&w);
        }
        if (fds.empty() || (::poll(fds.data(), nfds_t(fds.size()), 100) < 0 && errno != EINTR))
            return false;
        sayWhoKeepsUsWaiting();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                read(*owners[i]);
        }
        return true;
    }

    // A camera that answers within a second is not worth a word; one that
    // does not is being asked again by the camera library.
    void sayWhoKeepsUsWaiting()
    {
        constexpr qint64 kSilenceMs = 1000;
        for (Worker &w : m_workers) {
            if (w.inHand >= 0 && !w.waitSaid && w.since.elapsed() > kSilenceMs && m_run.note) {
                w.waitSaid = true;
                m_run.note(QStringLiteral("%1: no answer, trying again")
                               .arg(escapeControls(nameOf(*m_cameras[std::size_t(w.inHand)]).label)));
            }
        }
    }

    void read(Worker &w)
    {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(w.out, buffer, sizeof buffer)) < 0 && errno == EINTR) {}
        if (n > 0)
            w.pending.append(buffer, int(n));
        int end;
        while ((end = w.pending.indexOf('\n')) >= 0) {
            const auto tagged = wp::parseResult(w.pending.left(end));
            w.pending.remove(0, end + 1);
            if (!tagged || tagged->tag != w.inHand)
                continue; // not ours to believe: the camera stays in hand
            w.inHand = -1;
            report(tagged->result);
            handOut(w);
        }
        if (n <= 0)
            ended(w);
    }

    // Its output ended: so has it. The rest go to a new worker.
    void ended(Worker &w)
    {
        ::close(w.out);
        w.out = -1;
        if (w.in >= 0) {
            ::close(w.in);
            w.in = -1;
        }
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {}
        forgetWorker(w.pid);
        if (w.inHand >= 0) {
            const int camera = w.inHand;
            w.inHand = -1;
            fail(camera, m_writes ? Outcome::FailedAfter : Outcome::Failed,
                 QStringLiteral("the process working on it ended before its result (%1)").arg(endOf(status)));
        }
        begin(w);
    }

    const WorkersRun &m_run;
    const std::vector<const CameraDeviceInfo *> &m_cameras;
    const bool m_writes;
    std::vector<Worker> m_workers;
    int m_startsLeft;
    std::deque<int> m_waiting;
    bool m_stopping = false;
};

}

int runInWorkers(const WorkersRun &run, const std::vector<const CameraDeviceInfo *> &cameras)
{
    return Supervisor(run, cameras).run();
}

bool startedAsWorker()
{
    const QByteArray parent = qgetenv(wp::kWorkerVariable);
    return !parent.isEmpty() && parent == QByteArray::number(::getppid());
}

int runWorker()
{
    // Dies with the program that started it, whatever kills that: no camera
    // is touched once the program has ended. If it ended before this line,
    // this process now has another parent.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (!startedAsWorker())
        return kExitInterrupted;
    // Stops are the program's to decide: it hands out no more cameras.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    char *line = nullptr;
    std::size_t capacity = 0;
    auto next = [&]() -> std::optional<QByteArray> {
        const ssize_t n = ::getline(&line, &capacity, stdin);
        if (n <= 0)
            return std::nullopt;
        return QByteArray(line, int(n));
    };
    int status = kExitOk;
    const auto jobText = next();
    const auto job = jobText ? wp::parseJob(*jobText) : std::nullopt;
    if (!job) {
        status = kExitUsage;
    } else {
        while (const auto text = next()) {
            const auto camera = wp::parseCamera(*text);
            if (!camera) {
                status = kExitUsage;
                break;
            }
            wp::Job work = *job;
            if (camera->content)
                work.content = camera->content;
            if (commandRow(work.command).takesContent && !work.content) {
                status = kExitUsage;
                break;
            }
            const Result r = workOn(work, camera->record);
            if (!writeAll(STDOUT_FILENO, wp::resultLine(camera->tag, r))) {
                status = kExitOutputLost;
                break;
            }
        }
    }
    std::free(line);
    return status;
}

void killWorkers()
{
    for (auto &slot : g_workers) {
        const pid_t pid = slot.load();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
}

#endif

}
