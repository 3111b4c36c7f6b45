// GigE Vision cameras for a test, on this network namespace's addresses,
// until SIGTERM or SIGINT (see standincameras.h).
//
//   standin-camera [--plugged FILE] [--blocks DIR] [--log FILE] [--many N PREFIX FIRST] [CAMERA...]
//
// CAMERA is SERIAL@ADDRESS[,mac=..,model=..,mask=BITS,pending,protected,stays,
// silent,heartbeat=MS,holds=HEX]; --many adds N cameras PREFIX0001... from
// FIRST up.
// --blocks keeps each camera's block in DIR/SERIAL after every write; --log
// writes what each camera is asked, one line each. --plugged adds the
// cameras FILE names (a CAMERA a line), read again whenever it changes: a test
// plugs cameras in and out by replacing it. Prints "ready" once it answers.
// Run it only inside a private network namespace.
#include "standin/standincameras.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char *argv[])
{
    std::vector<standin::Camera> cameras;
    std::string blocks;
    std::FILE *log = nullptr;
    std::string plugged;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--plugged" && i + 1 < argc) {
            plugged = argv[++i];
        } else if (a == "--blocks" && i + 1 < argc) {
            blocks = argv[++i];
        } else if (a == "--log" && i + 1 < argc) {
            log = std::fopen(argv[++i], "a");
        } else if (a == "--many" && i + 3 < argc) {
            const int count = std::atoi(argv[i + 1]);
            in_addr first{};
            if (count < 1 || inet_pton(AF_INET, argv[i + 3], &first) != 1) {
                std::fprintf(stderr, "standin-camera: --many N PREFIX FIRST-ADDRESS\n");
                return 2;
            }
            const auto more = standin::many(count, argv[i + 2], ntohl(first.s_addr));
            cameras.insert(cameras.end(), more.begin(), more.end());
            i += 3;
        } else {
            std::string error;
            const auto one = standin::parse(a, &error);
            if (one.empty()) {
                std::fprintf(stderr, "standin-camera: %s\n", error.c_str());
                return 2;
            }
            cameras.insert(cameras.end(), one.begin(), one.end());
        }
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    std::mutex logLock;
    standin::Cameras answering(cameras, [&](const std::string &line) {
        if (!log)
            return;
        const std::lock_guard<std::mutex> held(logLock);
        std::fprintf(log, "%s\n", line.c_str());
        std::fflush(log);
    });
    if (!answering.ready()) {
        std::perror("standin-camera: port 3956");
        return 1;
    }
    answering.keepBlocksIn(blocks);
    auto replug = [&, seen = std::string("\n")]() mutable {
        std::ifstream file(plugged);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (text == seen)
            return;
        seen = text;
        std::vector<standin::Camera> now = cameras;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::string error;
            const auto one = line.empty() ? std::vector<standin::Camera>() : standin::parse(line, &error);
            now.insert(now.end(), one.begin(), one.end());
        }
        answering.plug(now);
    };
    if (!plugged.empty())
        replug();
    std::printf("ready\n");
    std::fflush(stdout);
    const timespec every{0, 50 * 1000 * 1000};
    while (sigtimedwait(&stop, nullptr, &every) < 0) {
        if (!plugged.empty())
            replug();
    }
    return 0;
}
