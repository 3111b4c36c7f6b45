#include "cli/clirun.h"

#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/provisioning.h"
#include "cli/report.h"
#include "cli/search.h"
#include "cli/workers.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QJsonDocument>

#include <cstring>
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

int list(const Options &o, Printer &p)
{
    const Found found = findCameras(o);
    if (!found.error.isEmpty())
        return endEarly(p, kExitNotFound, found.error);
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

// What a worker is told to do, its cameras aside.
QStringList workerArguments(const Options &o, const std::optional<QByteArray> &expected)
{
    const char *command = o.command == Command::Write ? "write" : o.command == Command::Verify ? "verify" : "read";
    QStringList arguments{QString::fromLatin1(command)};
    if (expected)
        arguments << QStringLiteral("--hex") << QString::fromLatin1(expected->toHex());
    arguments << QStringLiteral("--address") << QStringLiteral("0x%1").arg(o.address, 0, 16)
              << QStringLiteral("--json");
    return arguments;
}

int provision(const Options &o, Printer &p, const QString &workerProgram)
{
    // Everything that can be refused is refused before any camera is touched.
    std::optional<QByteArray> block;
    std::optional<QByteArray> expected;
    if (o.command == Command::Write || o.command == Command::Verify) {
        QString refusal;
        expected = content(o, &refusal);
        if (!expected)
            return endEarly(p, kExitUsage, refusal);
        block = storage::buildBlock(*expected);
    }
    const Found found = findCameras(o);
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
    auto report = [&](const Result &r) {
        tally.add(r.outcome);
        if (o.json)
            p.object(resultObject(r));
        else
            p.line(resultLine(r));
        return !p.lost();
    };
    const int jobs = o.jobs > 0 ? o.jobs : defaultJobs(int(picked.size()));
    if (jobs > 1 && picked.size() > 1 && !workerProgram.isEmpty()) {
        const Unreported left = runInWorkers({workerArguments(o, expected), workerProgram, jobs, report}, picked);
        for (const Result &r : left.failed)
            report(r);
    } else {
        for (const CameraDeviceInfo *info : picked) {
            if (stopRequested || p.lost())
                break;
            report(o.command == Command::Write    ? writeCamera(*info, *block, o.address)
                   : o.command == Command::Verify ? readCamera(*info, o.address, &*expected)
                                                  : readCamera(*info, o.address));
        }
    }
    tally.notDone = tally.cameras - (tally.ok + tally.mismatch + tally.empty + tally.invalid + tally.failed);

    const int code = tally.notDone > 0 && !p.lost() ? kExitInterrupted : exitCodeOf(tally);
    if (o.json)
        p.object(summaryObject(tally, p.lost() ? kExitOutputLost : code));
    else
        p.line(summaryLine(tally));
    if (p.lost()) {
        // The summary still reaches someone.
        p.error(summaryLine(tally));
    } else if (tally.notDone > 0 && !qEnvironmentVariableIsSet("TESSAVO_CLI_WORKER")) {
        // A worker's cameras are counted by the process that started it.
        p.error(QStringLiteral("interrupted: %1 of %2 cameras were not touched").arg(tally.notDone).arg(tally.cameras));
    }
    return p.finish(code);
}

}

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err, const QString &workerProgram)
{
    Printer p(out, err, asksForJson(arguments));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty())
        return endEarly(p, kExitUsage, parsed.error, true);
    const Options &o = parsed.options;
    switch (o.command) {
    case Command::Help:
        out << helpText();
        return p.finish(kExitOk);
    case Command::Version:
        p.line(QStringLiteral("tessavo-cli ") + QCoreApplication::applicationVersion());
        return p.finish(kExitOk);
    case Command::Digest:
        if (const QString refusal = textRefusal(QStringLiteral("TEXT"), o.digestText); !refusal.isEmpty())
            return endEarly(p, kExitUsage, refusal);
        p.line(QString::fromLatin1(contentDigest(fieldPlainText(o.digestText)).toHex()));
        return p.finish(kExitOk);
    case Command::List:
        return list(o, p);
    case Command::Write:
    case Command::Read:
    case Command::Verify:
        break;
    }
    return provision(o, p, workerProgram);
}

}
