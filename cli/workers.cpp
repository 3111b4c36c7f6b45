#include "cli/workers.h"

#include "camera/labels.h"
#include "cli/clirun.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string.h>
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

Unreported runInWorkers(const WorkersRun &, const std::vector<const CameraDeviceInfo *> &cameras)
{
    Unreported left;
    left.notDone = int(cameras.size()); // never asked for: jobs is 1 here
    return left;
}

#else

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

struct Worker
{
    std::vector<const CameraDeviceInfo *> cameras;
    std::vector<bool> reported;
    pid_t pid = -1;
    int out = -1; // its standard output
    QByteArray pending;
    QString error; // a closing object's error, when it ended before its cameras
    int status = 0;
    bool running = false;
};

bool sameCamera(const CameraDeviceInfo &info, const Result &r)
{
    if ((info.transportLayerType == CAMERA_TL_GIGE) != r.camera.gige)
        return false;
    return r.camera.gige ? deviceWhere(info) == r.camera.where : deviceSerial(info) == r.camera.serial;
}

QStringList namingArguments(const std::vector<const CameraDeviceInfo *> &cameras)
{
    QStringList arguments;
    const bool gige = cameras.front()->transportLayerType == CAMERA_TL_GIGE;
    if (!gige)
        arguments << QStringLiteral("--transport") << QStringLiteral("usb3");
    for (const CameraDeviceInfo *info : cameras)
        arguments << (gige ? QStringLiteral("--ip") : QStringLiteral("--serial"))
                  << (gige ? deviceWhere(*info) : deviceSerial(*info));
    return arguments;
}

bool start(Worker &w, const WorkersRun &run)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Signals unblocked (they take them as this process does), and a process
    // group of its own: Ctrl-C reaches this process alone, which passes one
    // stop on, so that no worker takes a second signal for "quit at once".
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    const QStringList arguments = QStringList{run.program} + run.arguments + namingArguments(w.cameras);
    std::vector<QByteArray> bytes;
    bytes.reserve(std::size_t(arguments.size()));
    for (const QString &a : arguments)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    argv.reserve(bytes.size() + 1);
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    // A worker says nothing of a stop: this process does.
    std::vector<char *> environment{const_cast<char *>("TESSAVO_CLI_WORKER=1")};
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, "TESSAVO_CLI_WORKER=", 19) != 0)
            environment.push_back(*e);
    }
    environment.push_back(nullptr);
    const int rc = posix_spawn(&w.pid, argv[0], &actions, &attributes, argv.data(), environment.data());
    if (rc == 0)
        rememberWorker(w.pid);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    w.out = pipeFds[0];
    w.running = true;
    return true;
}

QString endOf(int status)
{
    if (WIFSIGNALED(status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(status));
    return QStringLiteral("exit %1").arg(WEXITSTATUS(status));
}

}

Unreported runInWorkers(const WorkersRun &run, const std::vector<const CameraDeviceInfo *> &cameras)
{
    // GigE and USB3 cameras apart (they are named differently), then shared
    // out in turn, so that each worker gets about as many.
    std::vector<const CameraDeviceInfo *> gige, usb3;
    for (const CameraDeviceInfo *info : cameras)
        (info->transportLayerType == CAMERA_TL_GIGE ? gige : usb3).push_back(info);
    const int total = int(cameras.size());
    const int jobs = std::clamp(run.jobs, 1, total);
    const int gigeJobs = gige.empty() ? 0 : std::max(1, jobs * int(gige.size()) / total);
    const int usb3Jobs = usb3.empty() ? 0 : std::max(1, jobs - gigeJobs);
    std::vector<Worker> workers;
    for (const auto &[group, count] : {std::pair{&gige, gigeJobs}, std::pair{&usb3, usb3Jobs}}) {
        const std::size_t first = workers.size();
        for (int i = 0; i < count; ++i)
            workers.emplace_back();
        for (std::size_t i = 0; i < group->size(); ++i)
            workers[first + i % std::size_t(count)].cameras.push_back((*group)[i]);
    }

    Unreported left;
    for (Worker &w : workers) {
        w.reported.assign(w.cameras.size(), false);
        if (!start(w, run)) {
            for (const CameraDeviceInfo *info : w.cameras) {
                Result r;
                r.camera = nameOf(*info);
                r.result = QStringLiteral("failed");
                r.message = QStringLiteral("failed: no process could be started for it");
                left.failed.push_back(r);
            }
        }
    }

    bool stopping = false;
    auto stopAll = [&] {
        if (stopping)
            return;
        stopping = true;
        for (Worker &w : workers) {
            if (w.running)
                ::kill(w.pid, SIGTERM); // each finishes the camera in hand
        }
    };
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Worker *> owners;
        for (Worker &w : workers) {
            if (w.out >= 0) {
                fds.push_back({w.out, POLLIN, 0});
                owners.push_back(&w);
            }
        }
        if (fds.empty())
            break;
        if (stopRequested)
            stopAll();
        if (::poll(fds.data(), nfds_t(fds.size()), 100) < 0 && errno != EINTR)
            break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Worker &w = *owners[i];
            char buffer[65536];
            const ssize_t n = ::read(w.out, buffer, sizeof buffer);
            if (n > 0)
                w.pending.append(buffer, int(n));
            int end;
            while ((end = w.pending.indexOf('\n')) >= 0) {
                const QJsonObject object = QJsonDocument::fromJson(w.pending.left(end)).object();
                w.pending.remove(0, end + 1);
                if (object.value(QStringLiteral("summary")).toBool()) {
                    w.error = object.value(QStringLiteral("error")).toString();
                    continue;
                }
                Result r = resultFromObject(object);
                for (std::size_t c = 0; c < w.cameras.size(); ++c) {
                    if (!w.reported[c] && sameCamera(*w.cameras[c], r)) {
                        w.reported[c] = true;
                        // A worker knows a GigE camera by its address until
                        // it has opened it: the search's name stands.
                        if (r.camera.serial.isEmpty())
                            r.camera = nameOf(*w.cameras[c]);
                        break;
                    }
                }
                if (!run.report(r))
                    stopAll();
            }
            if (n <= 0) {
                ::close(w.out);
                w.out = -1;
                while (::waitpid(w.pid, &w.status, 0) < 0 && errno == EINTR) {}
                forgetWorker(w.pid);
                w.running = false;
            }
        }
    }

    for (const Worker &w : workers) {
        for (std::size_t c = 0; c < w.cameras.size(); ++c) {
            if (w.reported[c] || w.pid < 0)
                continue;
            const bool stopped = WIFEXITED(w.status) && WEXITSTATUS(w.status) == kExitInterrupted;
            if (stopped) {
                ++left.notDone;
                continue;
            }
            Result r;
            r.camera = nameOf(*w.cameras[c]);
            r.result = QStringLiteral("failed");
            r.message = w.error.isEmpty()
                            ? QStringLiteral("failed: the process working on it ended before its result (%1)")
                                  .arg(endOf(w.status))
                            : QStringLiteral("failed: %1").arg(w.error);
            left.failed.push_back(r);
        }
    }
    return left;
}

#endif

void killWorkers()
{
#ifndef _WIN32
    for (auto &slot : g_workers) {
        const pid_t pid = slot.load();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
#endif
}

}
