#ifndef PRIVATENETNS_H
#define PRIVATENETNS_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

// A test program that makes aravis look for cameras (or runs nft) must not
// run in the machine's own network namespace: its broadcasts would reach
// every interface. It recognises a private one by what it holds: loopback
// alone (the interfaces in /proc/self/net/dev, which, unlike /sys, follow the
// namespace), and refuses to start anywhere else. Listing its test functions
// (-functions), which the build does, sends nothing.
namespace privatenetns {

inline bool inPrivateNetworkNamespace()
{
    std::ifstream devices("/proc/self/net/dev");
    std::string line;
    int interfaces = 0;
    while (std::getline(devices, line)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue; // the two heading lines
        const std::size_t start = line.find_first_not_of(' ');
        if (line.compare(start, colon - start, "lo") != 0)
            return false;
        ++interfaces;
    }
    return interfaces == 1;
}

inline bool onlyListsFunctions()
{
    std::ifstream cmdline("/proc/self/cmdline");
    std::string argument;
    std::getline(cmdline, argument, '\0'); // the program
    bool listing = false;
    while (std::getline(cmdline, argument, '\0')) {
        if (argument != "-functions" && argument != "-datatags")
            return false;
        listing = true;
    }
    return listing;
}

// Refuses (exit 2, one line on standard error) outside a private namespace.
struct Guard
{
    explicit Guard(const char *program)
    {
        if (inPrivateNetworkNamespace() || onlyListsFunctions())
            return;
        std::fprintf(stderr,
                     "%s: refusing to run outside a private network namespace (its camera search would leave this "
                     "machine): run it with ctest, or as tests/in-private-netns.sh %s\n",
                     program, program);
        std::_Exit(2);
    }
};

}

// Placed once in a test program: the check runs before main.
#define TESSAVO_REFUSE_OUTSIDE_PRIVATE_NETNS(program) static const privatenetns::Guard tessavoPrivateNetnsGuard(program)

#endif
