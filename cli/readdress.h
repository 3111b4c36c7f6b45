#ifndef CLIREADDRESS_H
#define CLIREADDRESS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/readdress.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"
#include "cli/dispatch.h"
#include "cli/options.h"
#include "cli/report.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Cameras out of the box: heard from where they cannot be opened (a
// link-local address, a factory default outside the network, two on one
// address). Without --force-ip such a camera fails untouched, saying what to
// do; with it, it gets a temporary address on the network of the interface
// that heard it before it is opened. Nothing is sent to any other camera.
namespace cli {

// Why --force-ip-range cannot be used here (no interface's network holds
// it), or empty.
QString rangeRefusal(const Options &options);

class Readdresser
{
public:
    // answered: every camera the search heard (their addresses are taken).
    Readdresser(const Options &options, const std::vector<CameraDeviceInfo> &answered);

    // Whether the job's camera can be opened where it is.
    static bool reachable(const Job &job);
    // A camera that cannot: with --force-ip, given an address (the job then
    // names it there, and nullopt is returned); otherwise, or when that
    // fails, its failed result. note says what was done.
    std::optional<Result> prepare(Job &job, const std::function<void(const QString &)> &note);
    // The two halves of prepare(), for a caller that readdresses beside its
    // own work: why the camera is not readdressed at all, at once (nullopt
    // when it is to be); then the readdress itself, which waits for the
    // camera's acknowledge and answer (seconds), and may run on another
    // thread while nothing else calls this object.
    std::optional<Result> refusal(const Job &job) const;
    std::optional<Result> readdress(Job &job, const std::function<void(const QString &)> &note);
    // The cameras heard now: their addresses are taken, as are those given.
    void heard(const std::vector<CameraDeviceInfo> &answered);

private:
    Result failure(const Job &job, const QString &detail) const;

    const Options &m_o;
    std::vector<CameraDeviceInfo> m_answered;
    std::vector<std::uint32_t> m_given;
    std::vector<std::uint32_t> m_taken;
};

}

#endif
