// Cold start: from process start to the first paint of the window, offscreen
// with no camera, and the peak resident memory; the program beside its own
// form in a bare program, and beside a bare QMainWindow program.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Seconds until the child printed its line, or a negative value on failure.
double startOnce(const char *program, long *peakKb)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char *argv[] = {const_cast<char *>(program), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return -1;
    }
    std::string seen;
    char buffer[64];
    ssize_t n;
    while (seen.find("painted") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
        seen.append(buffer, std::size_t(n));
    const auto painted = std::chrono::steady_clock::now();
    close(out[0]);

    int status = 0;
    struct rusage usage = {};
    wait4(pid, &status, 0, &usage);
    *peakKb = usage.ru_maxrss;
    if (seen.find("painted") == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(painted - start).count();
}

void BM_ColdStart(benchmark::State &state, const char *program)
{
    long peakKb = 0;
    long peakSum = 0;
    for (auto _ : state) {
        const double seconds = startOnce(program, &peakKb);
        if (seconds < 0) {
            state.SkipWithError("the program did not paint");
            return;
        }
        state.SetIterationTime(seconds);
        peakSum += peakKb;
    }
    state.counters["peak_rss_kb"] = double(peakSum) / double(state.iterations());
}

}

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TESSAVO_SIMULATED_CAMERAS", "", 1);
    benchmark::RegisterBenchmark("BM_ColdStart/tessavo", BM_ColdStart, COLDSTART_TESSAVO)
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ColdStart/form", BM_ColdStart, COLDSTART_FORM)
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ColdStart/bare", BM_ColdStart, COLDSTART_BARE)
        ->UseManualTime()
        ->Iterations(10)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
