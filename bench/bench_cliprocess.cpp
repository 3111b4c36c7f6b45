// tessavo-cli as a production line runs it, against aravis's fake GigE
// cameras on a bridged network (scripts/bench starts it inside
// tests/fake-gige-network.sh): "write --all" beside "list", whose one-second
// discovery is the floor of both.
//   bench_cliprocess TESSAVO-CLI CAMERAS [benchmark options]
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

// Seconds the program took, or a negative value when it failed.
double runOnce(const std::vector<std::string> &command)
{
    std::vector<char *> argv;
    argv.reserve(command.size() + 1);
    for (const std::string &word : command)
        argv.push_back(const_cast<char *>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(end - start).count();
}

void BM_Cli(benchmark::State &state, const std::vector<std::string> &command)
{
    for (auto _ : state) {
        const double seconds = runOnce(command);
        if (seconds < 0) {
            state.SkipWithError("tessavo-cli failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc < 3)
        return 2;
    const std::string cli = argv[1];
    const std::string cameras = argv[2];
    benchmark::RegisterBenchmark(("BM_CliList/" + cameras).c_str(), BM_Cli, std::vector<std::string>{cli, "list"})
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_CliWriteAll/" + cameras).c_str(), BM_Cli,
                                 std::vector<std::string>{cli, "write", "--hex", "44ed0582d7995195674a58d5268628d4",
                                                          "--all", "--address", "0x1000"})
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
