#include "cli/clirun.h"

#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/provisioning.h"
#include "cli/report.h"
#include "cli/search.h"
#include "cli/workers.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCoreApplication>

#include <vector>

namespace cli {

volatile std::sig_atomic_t stopRequested = 0;

namespace {

// A run that ends before any camera: the message on standard error and, for
// JSON, the closing object.
int endEarly(Printer &p, int code, const QString &message, bool tryHelp = false)
{
    p.error(message);
    if (tryHelp)
        p.tryHelp();
    if (p.json())
        p.object(errorObject(message, code));
    return p.finish(code);
}

}

int runList(const Options &o, Printer &p)
{
    const Found found = findCameras(o, [&](const QString &note) { p.error(note); });
    if (!found.error.isEmpty() || found.cameras.empty())
        return endEarly(p, kExitNotFound, found.error.isEmpty() ? QStringLiteral("no camera found") : found.error);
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
        return endEarly(p, kExitUsage, refusal);
    p.line(QString::fromLatin1(contentDigest(fieldPlainText(o.digestText)).toHex()));
    return p.finish(kExitOk);
}

int runOnCameras(const Options &o, Printer &p)
{
    // Everything that can be refused is refused before any camera is touched.
    Work work;
    work.command = o.command;
    work.address = o.address;
    if (o.row->takesContent) {
        QString refusal;
        work.content = content(o, &refusal);
        if (!work.content)
            return endEarly(p, kExitUsage, refusal);
    }
    const Found found = findCameras(o, [&](const QString &note) { p.error(note); });
    if (!found.error.isEmpty())
        return endEarly(p, kExitNotFound, found.error);
    QStringList missing;
    const std::vector<const CameraDeviceInfo *> picked = select(o, found, &missing);
    if (!missing.isEmpty()) {
        QStringList quoted;
        for (const QString &serial : missing)
            quoted << QLatin1Char('"') + escapeControls(serial) + QLatin1Char('"');
        return endEarly(p, kExitNotFound,
                        QStringLiteral("no camera with serial %1 among the %2 found; nothing was done")
                            .arg(quoted.join(QLatin1String(", ")))
                            .arg(found.cameras.size()));
    }
    for (const CameraDeviceInfo *info : picked) {
        if (info->transportLayerType == CAMERA_TL_GIGE && !fitsGigE(o.address)) {
            return endEarly(p, kExitUsage,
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
    auto report = [&](const Result &r) {
        tally.add(r.outcome);
        if (o.json)
            p.object(resultObject(r));
        else
            p.line(resultLine(r));
        return !p.lost();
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
        report(r);
    }
    if (p.lost()) {
        tally.notDone = tally.cameras - tally.done();
    } else if (!o.workerProgram.isEmpty()) {
        const int jobs = o.jobs > 0 ? o.jobs : defaultJobs(int(picked.size()));
        auto note = [&](const QString &text) { p.error(text); };
        tally.notDone = runInWorkers({work, o.workerProgram, jobs, report, note}, picked);
    } else {
        for (const CameraDeviceInfo *info : picked) {
            if (stopRequested || p.lost())
                break;
            report(workOn(work, *info));
        }
        tally.notDone = tally.cameras - tally.done();
    }

    const int code = p.lost() ? kExitOutputLost : tally.notDone > 0 ? kExitInterrupted : exitCodeOf(tally);
    if (o.json)
        p.object(summaryObject(tally, code));
    else
        p.line(summaryLine(tally));
    if (p.lost())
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
        return endEarly(p, kExitUsage, parsed.error, true);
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
