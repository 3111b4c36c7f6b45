// tessavo-cli as a production line runs it, beside what a user would run
// instead. scripts/bench starts it inside tests/fake-gige-network.sh (aravis's
// fake GigE cameras on a bridged network) or beside the fake USB3 Vision
// cameras of tests/fakeusb.
//   bench_cliprocess TESSAVO-CLI gige CAMERAS HOLDER [ARV-TOOL]  [benchmark options]
//     list, write --all (with --expect, and with one camera held by HOLDER),
//     write --ip; with ARV-TOOL, the block written as 128 register writes by
//     arv-tool -a IP, one camera after another and sixteen at a time (as
//     xargs -P 16 would)
//   bench_cliprocess TESSAVO-CLI usb3 CAMERAS  [benchmark options]
//     write --transport usb3 beside one GigE search
#include "spawnquiet.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Command = std::vector<std::string>;

// The block of the digest of "hello" with the test salt: 16 bytes behind
// their length, zeros after.
const char kContent[] = "44ed0582d7995195674a58d5268628d4";

// The CPU time (user and system) of the commands run since it was last read.
double g_cpuSeconds = 0;

// Exit status 0, or the one a command is known to end with.
bool succeeded(pid_t pid, int alsoFine)
{
    int status = 0;
    struct rusage usage = {};
    const bool ended = pid > 0 && wait4(pid, &status, 0, &usage) == pid;
    g_cpuSeconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                    + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return ended && WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == alsoFine);
}

// Seconds the commands took, at most `atOnce` running together; negative when
// one failed.
double run(const std::vector<Command> &commands, std::size_t atOnce = 1, int alsoFine = 0)
{
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    std::vector<pid_t> running;
    for (const Command &command : commands) {
        if (running.size() == atOnce) {
            ok = succeeded(running.front(), alsoFine) && ok;
            running.erase(running.begin());
        }
        running.push_back(spawnQuiet(command));
    }
    for (pid_t pid : running)
        ok = succeeded(pid, alsoFine) && ok;
    const auto end = std::chrono::steady_clock::now();
    return ok ? std::chrono::duration<double>(end - start).count() : -1;
}

void BM_Run(benchmark::State &state, const std::vector<Command> &commands, std::size_t atOnce, int alsoFine)
{
    double cpu = 0;
    for (auto _ : state) {
        g_cpuSeconds = 0;
        const double seconds = run(commands, atOnce, alsoFine);
        if (seconds < 0) {
            state.SkipWithError("a command failed");
            return;
        }
        cpu += g_cpuSeconds;
        state.SetIterationTime(seconds);
    }
    // Seconds of CPU per run, the commands' own (the kernel's work for them too).
    state.counters["cpu_s"] = cpu / double(state.iterations());
}

// The same, while another program holds the first camera: its refusal is
// what costs.
void BM_RunOneHeld(benchmark::State &state, const Command &command, const std::string &holder, const std::string &ip)
{
    int out[2];
    if (pipe(out) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char *argv[] = {const_cast<char *>(holder.c_str()), const_cast<char *>(ip.c_str()), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char said[16] = {};
    const bool holding = pid > 0 && read(out[0], said, sizeof said - 1) > 0;
    close(out[0]);
    for (auto _ : state) {
        const double seconds = holding ? run({command}, 1, 1) : -1; // one camera fails: status 1
        if (seconds < 0) {
            state.SkipWithError("no camera held, or the command failed otherwise");
            break;
        }
        state.SetIterationTime(seconds);
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

void add(const std::string &name, const std::vector<Command> &commands, std::size_t atOnce = 1, int alsoFine = 0)
{
    benchmark::RegisterBenchmark(name.c_str(), BM_Run, commands, atOnce, alsoFine)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
}

// The cameras' addresses, as tessavo-cli list prints them.
std::vector<std::string> addresses(const std::string &cli)
{
    std::vector<std::string> found;
    FILE *list = popen((cli + " list --transport gige 2>/dev/null").c_str(), "r");
    char line[512];
    while (list && std::fgets(line, sizeof line, list)) {
        std::istringstream fields(line);
        std::string transport, model, serial, ip;
        std::getline(fields, transport, '\t');
        std::getline(fields, model, '\t');
        std::getline(fields, serial, '\t');
        // The address, then why a camera cannot be opened (often nothing).
        std::getline(fields, ip, '\t');
        ip.erase(ip.find_last_not_of("\r\n") + 1);
        found.push_back(ip);
    }
    if (list)
        pclose(list);
    return found;
}

// arv-tool's register writes for the block at 0x1000: GigE registers are
// big-endian words of the block's bytes.
Command registerWrites(const std::string &tool, const std::string &ip)
{
    unsigned char block[512] = {16, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        block[4 + i] = static_cast<unsigned char>(std::stoi(std::string(kContent + 2 * i, 2), nullptr, 16));
    Command command{tool, "-a", ip, "control"};
    for (int word = 0; word < 128; ++word) {
        char text[40];
        std::snprintf(text, sizeof text, "R[0x%x]=0x%02x%02x%02x%02x", 0x1000 + 4 * word, block[4 * word],
                      block[4 * word + 1], block[4 * word + 2], block[4 * word + 3]);
        command.push_back(text);
    }
    return command;
}

}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (argc < 4)
        return 2;
    const std::string cli = argv[1];
    const std::string kind = argv[2];
    const std::string cameras = argv[3];
    const Command write{cli, "write", "--hex", kContent};

    if (kind == "usb3") {
        Command usb3 = write;
        usb3.insert(usb3.end(), {"--all", "--transport", "usb3"});
        add("BM_CliUsb3Only/" + cameras, {usb3});
        // No GigE camera is there to find: "no camera found" (3) it is.
        add("BM_CliGigESearch/" + cameras, {{cli, "list", "--transport", "gige"}}, 1, 3);
    } else {
        const std::vector<std::string> ips = addresses(cli);
        add("BM_CliList/" + cameras, {{cli, "list"}});
        Command all = write;
        all.insert(all.end(), {"--all", "--address", "0x1000"});
        add("BM_CliWriteAll/" + cameras, {all});
        Command expecting = all;
        expecting.insert(expecting.end(), {"--expect", cameras});
        add("BM_CliWriteAllExpect/" + cameras, {expecting});
        if (argc > 4 && !ips.empty()) {
            benchmark::RegisterBenchmark(("BM_CliWriteAllOneHeld/" + cameras).c_str(), BM_RunOneHeld, all,
                                         std::string(argv[4]), ips.front())
                ->UseManualTime()
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
        Command byAddress = write;
        byAddress.insert(byAddress.end(), {"--address", "0x1000"});
        for (const std::string &ip : ips)
            byAddress.insert(byAddress.end(), {"--ip", ip});
        add("BM_CliWriteIp/" + cameras, {byAddress});
        // Once untimed, so that no figure holds the neighbour (ARP) lookups
        // of a first contact, which a station makes once.
        run({byAddress});
        // The plain GVCP client: every camera at once from one loop.
        Command plain{GVCP_PLAIN, "0x1000"};
        plain.insert(plain.end(), ips.begin(), ips.end());
        add("BM_GvcpPlain/" + cameras, {plain});
        if (argc > 5) {
            std::vector<Command> peer;
            peer.reserve(ips.size());
            for (const std::string &ip : ips)
                peer.push_back(registerWrites(argv[5], ip));
            add("BM_ArvToolOneAfterAnother/" + cameras, peer);
            add("BM_ArvToolSixteenAtOnce/" + cameras, peer, 16);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
