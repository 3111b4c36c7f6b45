#include "cli/clirun.h"

#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "cli/options.h"
#include "cli/provisioning.h"
#include "cli/report.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstring>
#include <vector>

namespace cli {

volatile std::sig_atomic_t stopRequested = 0;

namespace {

void printJson(QTextStream &out, const QJsonObject &object)
{
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
    out.flush();
}

int usage(QTextStream &err, const QString &error)
{
    err << "tessavo-cli: " << error << "\nTry 'tessavo-cli --help' for more.\n";
    err.flush();
    return kExitUsage;
}

// One enumeration; the records stay valid until the next one, which this
// program never makes.
struct Found
{
    CameraDeviceList list{};
    std::vector<const CameraDeviceInfo *> cameras;
};

bool enumerate(Found &found, QTextStream &err)
{
    std::memset(&found.list, 0, sizeof found.list);
    const int rc = MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &found.list);
    if (rc != 0) {
        err << "tessavo-cli: looking for cameras failed: MV_CC_EnumDevices returned " << returnCodeText(rc) << '\n';
        err.flush();
        return false;
    }
    for (unsigned int i = 0; i < found.list.deviceCount && i < CAMERA_MAX_DEVICES && found.list.devices[i]; ++i)
        found.cameras.push_back(found.list.devices[i]);
    if (found.cameras.empty()) {
        err << "tessavo-cli: no camera found\n";
        err.flush();
        return false;
    }
    return true;
}

// The cameras the options pick, in the order they were found; every serial
// asked for must match one, or nothing is picked.
bool select(const Options &o, const Found &found, std::vector<const CameraDeviceInfo *> &picked, QTextStream &err)
{
    if (o.serials.isEmpty()) {
        picked = found.cameras;
        return true;
    }
    bool complete = true;
    for (const QString &serial : o.serials) {
        bool matched = false;
        for (const CameraDeviceInfo *info : found.cameras)
            matched = matched || deviceSerial(*info) == serial;
        if (!matched) {
            err << "tessavo-cli: no camera with serial \"" << serial << "\"\n";
            complete = false;
        }
    }
    if (!complete) {
        err << "tessavo-cli: nothing was done\n";
        err.flush();
        return false;
    }
    for (const CameraDeviceInfo *info : found.cameras) {
        if (o.serials.contains(deviceSerial(*info)))
            picked.push_back(info);
    }
    return true;
}

int list(const Options &o, QTextStream &out, QTextStream &err)
{
    Found found;
    if (!enumerate(found, err))
        return kExitUsage;
    for (const CameraDeviceInfo *info : found.cameras) {
        const CameraName name = nameOf(*info);
        if (o.json)
            printJson(out, listObject(name));
        else
            out << listLine(name) << '\n';
    }
    if (o.json) {
        QJsonObject summary{{QStringLiteral("summary"), true}, {QStringLiteral("cameras"), int(found.cameras.size())}};
        printJson(out, summary);
    }
    out.flush();
    return kExitOk;
}

int provision(const Options &o, QTextStream &out, QTextStream &err)
{
    // Everything that can be refused is refused before any camera is touched.
    std::optional<QByteArray> block;
    std::optional<QByteArray> expected;
    if (o.command == Command::Write || o.command == Command::Verify) {
        QString refusal;
        expected = content(o, &refusal);
        if (!expected) {
            err << "tessavo-cli: " << refusal << '\n';
            err.flush();
            return kExitUsage;
        }
        block = storage::buildBlock(*expected);
    }
    Found found;
    if (!enumerate(found, err))
        return kExitUsage;
    std::vector<const CameraDeviceInfo *> picked;
    if (!select(o, found, picked, err))
        return kExitUsage;
    for (const CameraDeviceInfo *info : picked) {
        if (info->transportLayerType == CAMERA_TL_GIGE && !fitsGigE(o.address)) {
            return usage(err, QStringLiteral("--address 0x%1 does not fit a GigE Vision camera (%2): it must be a "
                                             "multiple of 4 and leave 512 bytes below 2^32")
                                  .arg(o.address, 0, 16)
                                  .arg(deviceLabel(*info)));
        }
    }

    Tally tally;
    tally.cameras = int(picked.size());
    for (const CameraDeviceInfo *info : picked) {
        if (stopRequested) {
            tally.notDone = tally.cameras - (tally.ok + tally.mismatch + tally.empty + tally.invalid + tally.failed);
            break;
        }
        const Result r = o.command == Command::Write ? writeCamera(*info, *block, o.address)
            : o.command == Command::Verify           ? readCamera(*info, o.address, &*expected)
                                                     : readCamera(*info, o.address);
        tally.add(r.outcome);
        if (o.json)
            printJson(out, resultObject(r));
        else
            out << resultLine(r) << '\n';
        out.flush();
    }
    if (o.json)
        printJson(out, summaryObject(tally));
    else
        out << summaryLine(tally) << '\n';
    out.flush();
    if (tally.notDone > 0) {
        err << "tessavo-cli: interrupted: " << tally.notDone << " of " << tally.cameras
            << " cameras were not touched\n";
        err.flush();
        return kExitInterrupted;
    }
    return exitCodeOf(tally);
}

}

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty())
        return usage(err, parsed.error);
    const Options &o = parsed.options;
    switch (o.command) {
    case Command::Help:
        out << helpText();
        out.flush();
        return kExitOk;
    case Command::Version:
        out << "tessavo-cli " << QCoreApplication::applicationVersion() << '\n';
        out.flush();
        return kExitOk;
    case Command::Digest:
        out << QString::fromLatin1(contentDigest(o.digestText).toHex()) << '\n';
        out.flush();
        return kExitOk;
    case Command::List:
        return list(o, out, err);
    case Command::Write:
    case Command::Read:
    case Command::Verify:
        break;
    }
    return provision(o, out, err);
}

}
