#include "cli/workers.h"

#include "cli/workerprotocol.h"

#include <QFile>

#include <algorithm>
#include <atomic>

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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace cli {

int defaultGigEJobs(int cameras)
{
    // A camera costs a few round trips on its own socket and no process:
    // below eight, one at a time keeps the lines in order at no cost worth
    // a word; past that, as many at once as the network takes.
    constexpr int kFewest = 8;
    constexpr int kMost = 32;
    return cameras < kFewest ? 1 : std::min(cameras, kMost);
}

LanePlan lanesFor(const QString &program, int jobs, int gigeCameras, int usb3Cameras)
{
    LanePlan plan;
    if (program.isEmpty()) {
        plan.gige.make = [](const Work &work, const JobGate &gate) { return inProcessLane(work, gate); };
        plan.usb3.make = plan.gige.make;
        return plan;
    }
    plan.gige = {[](const Work &work, const JobGate &gate) {
                     if (auto lane = fiberLane(work, bool(gate)))
                         return lane;
                     return threadLane(work, bool(gate));
                 },
                 jobs > 0 ? jobs : defaultGigEJobs(gigeCameras)};
    plan.usb3 = {[program](const Work &work, const JobGate &) { return workerLane(program, work); },
                 jobs > 0 ? jobs : defaultJobs(usb3Cameras)};
    return plan;
}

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

std::unique_ptr<Lane> workerLane(const QString &, const Work &)
{
    return nullptr; // never asked for: there are no workers here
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

// Writes all of it, or fails: QFile writes again what a pipe took in part
// or a signal cut short.
bool sendAll(int fd, const QByteArray &bytes)
{
    QFile out;
    return out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
           && out.write(bytes) == bytes.size();
}

QString endOf(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    return QStringLiteral("exit %1").arg(WEXITSTATUS(status));
}

// A worker process: the program itself, handed one camera at a time on its
// standard input, answering on its standard output. One that ends with a
// camera in hand costs that camera.
class WorkerLane : public Lane
{
public:
    explicit WorkerLane(const Work &work)
        : m_work(work)
    {
    }
    ~WorkerLane() override;
    WorkerLane(const WorkerLane &) = delete;
    WorkerLane &operator=(const WorkerLane &) = delete;

    bool start(const QString &program);
    bool take(const Job &job) override;
    void expire() override;
    void close() override;
    int fd() const override { return m_out; }
    void read(std::vector<Result> &results) override;
    bool holding() const override { return bool(m_job); }
    bool ended() const override { return m_out < 0; }
    std::optional<Job> asking() const override { return m_asking ? m_job : std::nullopt; }
    void answer(const WriteVerdict &verdict) override;

private:
    void end(std::vector<Result> &results);
    void line(const QByteArray &text, std::vector<Result> &results);

    Work m_work;
    pid_t m_pid = -1;
    int m_in = -1;  // its standard input
    int m_out = -1; // its standard output
    QByteArray m_pending;
    std::optional<Job> m_job; // the camera it works on
    bool m_asking = false;    // it waits for the word to write
    bool m_writing = false;   // it was told to send the camera's block
    bool m_expired = false;   // ended, past its deadline
};

// Starts the program as a worker: signals blocked as they are here (this
// process alone decides on a stop), the same process group (a signal to the
// group reaches it too), and the job already on its way.
bool WorkerLane::start(const QString &program)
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

    const QByteArray path = program.toLocal8Bit();
    char *argv[] = {const_cast<char *>(path.constData()), nullptr};
    // What only this process can hand it: the pipe it reads its cameras from.
    struct stat pipe
    {};
    ::fstat(toWorker[0], &pipe);
    const QByteArray variable =
        QByteArray(wp::kWorkerVariable) + '=' + wp::workerMark(::getpid(), quint64(pipe.st_dev), quint64(pipe.st_ino));
    std::vector<char *> environment{const_cast<char *>(variable.constData())};
    const std::size_t nameLength = std::strlen(wp::kWorkerVariable);
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, wp::kWorkerVariable, nameLength) != 0 || (*e)[nameLength] != '=')
            environment.push_back(*e);
    }
    environment.push_back(nullptr);
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(toWorker[0]);
    ::close(fromWorker[1]);
    if (rc != 0) {
        ::close(toWorker[1]);
        ::close(fromWorker[0]);
        m_pid = -1;
        return false;
    }
    rememberWorker(m_pid);
    m_in = toWorker[1];
    m_out = fromWorker[0];
    sendAll(m_in, wp::jobLine(m_work));
    return true;
}

WorkerLane::~WorkerLane()
{
    close();
    if (m_out >= 0)
        ::close(m_out);
    if (m_pid <= 0)
        return;
    // One that holds nothing ends with its input; one that does not (stopped,
    // or still in hand as the program ends) is ended.
    for (int i = 0; i < 100; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) != 0) {
            forgetWorker(m_pid);
            return;
        }
        if (m_job)
            break;
        ::usleep(10000);
    }
    ::kill(m_pid, SIGKILL);
    while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {}
    forgetWorker(m_pid);
}

bool WorkerLane::take(const Job &job)
{
    wp::Camera c;
    c.token = job.token;
    c.record = job.record;
    c.content = job.content;
    if (m_in < 0 || !sendAll(m_in, wp::cameraLine(c)))
        return false; // it has ended: its end is seen on its output
    m_job = job;
    m_writing = false;
    m_asking = false;
    return true;
}

void WorkerLane::answer(const WriteVerdict &verdict)
{
    if (!m_asking || !m_job)
        return;
    m_asking = false;
    m_writing = verdict.go;
    sendAll(m_in, wp::goLine(m_job->token, verdict));
}

void WorkerLane::expire()
{
    if (m_pid > 0 && !m_expired) {
        m_expired = true;
        ::kill(m_pid, SIGKILL);
    }
}

// One line from the worker: its word that it writes (answered at once, once
// the gate has said), or its camera's result.
void WorkerLane::line(const QByteArray &text, std::vector<Result> &results)
{
    if (const auto token = wp::parseWriting(text)) {
        if (m_job && *token == m_job->token)
            m_asking = true; // answered with the others that wait
        return;
    }
    const auto result = wp::parseResult(text);
    if (!result || !m_job || result->token != m_job->token)
        return; // not ours to believe: the camera stays in hand
    m_job.reset();
    results.push_back(*result);
}

void WorkerLane::close()
{
    // Nothing more for it: its input ends, and so does it.
    if (m_in >= 0) {
        ::close(m_in);
        m_in = -1;
    }
}

void WorkerLane::read(std::vector<Result> &results)
{
    if (m_out < 0)
        return;
    pollfd in{m_out, POLLIN, 0};
    if (::poll(&in, 1, 0) <= 0)
        return;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(m_out, buffer, sizeof buffer)) < 0 && errno == EINTR) {}
    if (n > 0)
        m_pending.append(buffer, int(n));
    int end;
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray text = m_pending.left(end);
        m_pending.remove(0, end + 1);
        line(text, results);
    }
    if (n <= 0)
        this->end(results);
}

// Its output ended: so has it.
void WorkerLane::end(std::vector<Result> &results)
{
    ::close(m_out);
    m_out = -1;
    close();
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
    forgetWorker(m_pid);
    m_pid = -1;
    if (!m_job)
        return;
    Result r;
    r.token = m_job->token;
    r.camera = m_job->name;
    // Whether it may have changed: only once the worker said it writes.
    r.outcome = !m_work.command->writes ? Outcome::Failed : m_writing ? Outcome::FailedAfter : Outcome::FailedBefore;
    r.detail = m_expired ? QStringLiteral("the process working on it gave no result within %1 s and was ended")
                               .arg(jobDeadlineMs() / 1000.0, 0, 'g', 3)
                         : QStringLiteral("the process working on it ended before its result (%1)").arg(endOf(status));
    r.time = QDateTime::currentDateTimeUtc();
    m_job.reset();
    results.push_back(r);
}

}

std::unique_ptr<Lane> workerLane(const QString &program, const Work &work)
{
    auto lane = std::make_unique<WorkerLane>(work);
    if (!lane->start(program))
        return nullptr;
    return lane;
}

bool startedAsWorker()
{
    // The variable alone means nothing: it must name the parent, and the
    // pipe on standard input that the parent made for this worker.
    const QByteArray mark = qgetenv(wp::kWorkerVariable);
    struct stat in
    {};
    if (mark.isEmpty() || ::fstat(STDIN_FILENO, &in) != 0 || !S_ISFIFO(in.st_mode))
        return false;
    return mark == wp::workerMark(::getppid(), quint64(in.st_dev), quint64(in.st_ino));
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
            if (work.command->takesContent && !work.content) {
                status = kExitUsage;
                break;
            }
            // The program hears of the write before the camera does.
            auto gate = [&](const KeepAlive &keepAlive) {
                if (!sendAll(STDOUT_FILENO, wp::writingLine(camera->token)))
                    return WriteVerdict{false, true, QString()};
                // Nothing else is on its way meanwhile: the word comes alone,
                // and until it does the camera is kept.
                for (;;) {
                    pollfd in{STDIN_FILENO, POLLIN, 0};
                    const int ready = ::poll(&in, 1, 500);
                    if (ready != 0 && !(ready < 0 && errno == EINTR))
                        break;
                    keepAlive();
                }
                const auto answer = next();
                return answer ? wp::parseGo(*answer, camera->token) : WriteVerdict{false, true, QString()};
            };
            Result r = workOn(work, camera->record, gate);
            r.token = camera->token;
            if (!sendAll(STDOUT_FILENO, wp::resultLine(r))) {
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
