#include "cli/clirun.h"

#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "cli/commands.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/provisioning.h"
#include "cli/record.h"
#include "cli/report.h"
#include "cli/search.h"
#include "cli/workers.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCoreApplication>

#include <algorithm>
#include <vector>

namespace cli {

volatile std::sig_atomic_t stopRequested = 0;

int runList(const Options &o, Printer &p)
{
    const Found found = findCameras(o, [&](const QString &note) { p.error(note); });
    if (!found.error.isEmpty() || found.cameras.empty())
        return p.endEarly(kExitNotFound, found.error.isEmpty() ? QStringLiteral("no camera found") : found.error);
    for (const CameraDeviceInfo &info : found.cameras) {
        const CameraName name = nameOf(info);
        if (o.json)
            p.object(listObject(name));
        else
            p.line(listLine(name));
    }
    if (o.json) {
        p.object(QJsonObject{{QStringLiteral("summary"), true},
                             {QStringLiteral("exit"), kExitOk},
                             {QStringLiteral("cameras"), int(found.cameras.size())}});
    }
    return p.finish(kExitOk);
}

int runDigest(const Options &o, Printer &p)
{
    if (const QString refusal = textRefusal(QStringLiteral("TEXT"), o.digestText); !refusal.isEmpty())
        return p.endEarly(kExitUsage, refusal);
    p.line(QString::fromLatin1(contentDigest(fieldPlainText(o.digestText)).toHex()));
    return p.finish(kExitOk);
}

int runOnCameras(const Options &o, Printer &p)
{
    // Everything that can be refused is refused before any camera is touched.
    Work work;
    work.command = o.command;
    work.address = o.address;
    std::optional<Manifest> manifest;
    if (QString refusal; o.row->takesContent && !readContent(o, &manifest, &work.content, &refusal))
        return p.endEarly(kExitUsage, refusal);
    if (manifest) {
        for (const QString &serial : o.serials) {
            if (!manifest->block.contains(serial))
                return p.endEarly(
                    kExitUsage,
                    QStringLiteral("the manifest names no camera with serial \"%1\"").arg(escapeControls(serial)));
        }
    }
    // The record is read and can be written, or no camera is touched.
    Record record;
    if (!o.record.isEmpty()) {
        QString error;
        QString warning;
        if (!record.open(o.record, &error, &warning))
            return p.endEarly(kExitOutputLost, error);
        if (!warning.isEmpty())
            p.error(warning);
    }
    const Found found = findCameras(o, [&](const QString &note) { p.error(note); });
    if (!found.error.isEmpty())
        return p.endEarly(kExitNotFound, found.error);
    QStringList missing;
    std::vector<const CameraDeviceInfo *> picked = select(o, found, &missing);
    if (manifest) {
        // --all: the cameras found that the manifest names; the others are
        // left alone.
        const auto named = [&](const CameraDeviceInfo *info) { return manifest->block.contains(deviceSerial(*info)); };
        const auto left = std::stable_partition(picked.begin(), picked.end(), named);
        if (left != picked.end())
            p.error(QStringLiteral("%1 found that the manifest does not name: left alone")
                        .arg(int(picked.end() - left) == 1 ? QStringLiteral("1 camera")
                                                           : QStringLiteral("%1 cameras").arg(picked.end() - left)));
        picked.erase(left, picked.end());
    }
    auto contentOf = [&](int i) -> std::optional<QByteArray> {
        if (manifest)
            return manifest->block.value(deviceSerial(*picked[std::size_t(i)]));
        return work.content;
    };
    if (!missing.isEmpty()) {
        QStringList quoted;
        for (const QString &serial : missing)
            quoted << QLatin1Char('"') + escapeControls(serial) + QLatin1Char('"');
        return p.endEarly(kExitNotFound, QStringLiteral("no camera with serial %1 among the %2 found; nothing was done")
                                             .arg(quoted.join(QLatin1String(", ")))
                                             .arg(found.cameras.size()));
    }
    for (const CameraDeviceInfo *info : picked) {
        if (info->transportLayerType == CAMERA_TL_GIGE && !fitsGigE(o.address)) {
            return p.endEarly(kExitUsage,
                              QStringLiteral("--address 0x%1 does not fit a GigE Vision camera (%2): it must be a "
                                             "multiple of 4 and leave 512 bytes below 2^32")
                                  .arg(o.address, 0, 16)
                                  .arg(escapeControls(nameOf(*info).label)),
                              true);
        }
    }
    // What "all" came to, where nothing said how many there should be.
    if (o.all && o.expect == 0)
        p.error(QStringLiteral("%1 %2 found")
                    .arg(found.cameras.size())
                    .arg(found.cameras.size() == 1 ? "camera" : "cameras"));

    Tally tally;
    tally.cameras = int(picked.size());
    // Every camera was asked for: one seen that may not be opened has failed.
    const bool everyCamera = o.serials.isEmpty() && o.ips.isEmpty();
    const int denied = everyCamera ? int(found.denied.size()) : 0;
    tally.cameras += denied;
    bool recordLost = false;
    auto say = [&](const Result &r) {
        tally.add(r.outcome);
        if (o.json)
            p.object(resultObject(r));
        else
            p.line(resultLine(r));
        return !p.lost();
    };
    // Each camera's outcome follows the "writing" line before it, on the disk.
    auto before = [&](int i) {
        if (!record.isOpen() || !o.row->writes)
            return true;
        if (!record.writing(nameOf(*picked[std::size_t(i)]), contentOf(i).value_or(QByteArray()))) {
            recordLost = true;
            return false;
        }
        return true;
    };
    auto report = [&](const Result &r) {
        const bool said = say(r);
        if (record.isOpen() && o.row->writes) {
            QByteArray content = work.content.value_or(QByteArray());
            if (manifest)
                content = manifest->block.value(r.camera.serial);
            if (!record.outcome(r, content))
                recordLost = true;
        }
        return said && !recordLost;
    };
    for (int i = 0; i < denied && !p.lost(); ++i) {
        Result r;
        r.camera = nameOf(found.denied[std::size_t(i)]);
        r.camera.label = QStringLiteral("USB id %1:%2")
                             .arg(found.denied[std::size_t(i)].special.usb3.vendorId, 4, 16, QLatin1Char('0'))
                             .arg(found.denied[std::size_t(i)].special.usb3.productId, 4, 16, QLatin1Char('0'));
        r.outcome = o.row->writes ? Outcome::FailedBefore : Outcome::Failed;
        r.detail = QStringLiteral("this user may not open it (see the udev rule)");
        r.time = QDateTime::currentDateTimeUtc();
        say(r);
    }
    if (p.lost()) {
        tally.notDone = tally.cameras - tally.done();
    } else if (!o.workerProgram.isEmpty()) {
        const int jobs = o.jobs > 0 ? o.jobs : defaultJobs(int(picked.size()));
        auto note = [&](const QString &text) { p.error(text); };
        tally.notDone = runInWorkers({work, o.workerProgram, jobs, report, note, contentOf, before}, picked);
    } else {
        for (int i = 0; i < int(picked.size()); ++i) {
            if (stopRequested || p.lost() || recordLost || !before(i))
                break;
            Work one = work;
            one.content = contentOf(i);
            report(workOn(one, *picked[std::size_t(i)]));
        }
        tally.notDone = tally.cameras - tally.done();
    }
    if (recordLost)
        p.error(record.error());

    const int code = p.lost() || recordLost ? kExitOutputLost
                     : tally.notDone > 0    ? kExitInterrupted
                                            : exitCodeOf(tally);
    if (o.json)
        p.object(summaryObject(tally, code));
    else
        p.line(summaryLine(tally));
    if (p.lost() || recordLost)
        p.error(summaryLine(tally)); // the summary still reaches someone
    else if (tally.notDone > 0)
        p.error(QStringLiteral("interrupted: %1 of %2 cameras were not touched").arg(tally.notDone).arg(tally.cameras));
    return p.finish(code);
}

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err, const QString &workerProgram)
{
    Printer p(out, err, asksForJson(arguments));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty())
        return p.endEarly(kExitUsage, parsed.error, true);
    Options o = parsed.options;
    o.workerProgram = workerProgram;
    switch (o.command) {
    case Command::Help:
        out << helpText();
        return p.finish(kExitOk);
    case Command::Version:
        p.line(QStringLiteral("tessavo-cli ") + QCoreApplication::applicationVersion());
        return p.finish(kExitOk);
    default:
        break;
    }
    return o.row->run(o, p);
}

}
