// A command's start: tessavo-cli --version and digest, each from spawn to
// exit, beside the smallest Qt Core program that prints a line.
#include "spawnquiet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace {

// Seconds from spawn to a clean exit, or a negative value on failure.
double runOnce(const std::vector<std::string> &command)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = spawnQuiet(command);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Start(benchmark::State &state, const std::vector<std::string> &command)
{
    for (auto _ : state) {
        const double seconds = runOnce(command);
        if (seconds < 0) {
            state.SkipWithError("the command failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void add(const char *name, const std::vector<std::string> &command)
{
    benchmark::RegisterBenchmark(name, BM_Start, command)
        ->UseManualTime()
        ->Iterations(50)
        ->Unit(benchmark::kMillisecond);
}

}

int main(int argc, char **argv)
{
    add("BM_StartVersion", {START_CLI, "--version"});
    add("BM_StartDigest", {START_CLI, "digest", "hello"});
    add("BM_StartQtCore", {START_QTCORE});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
