/*
 * Takes one run of the program from its argument list to its exit code. The printer is built
 * first, the arguments are then parsed, and control goes to an early end, to the help or version
 * text, or through the command row's function pointer to the command. Two such commands are here:
 * one lists the cameras a search finds, the other prints the digest of a text.
 */
#include "cli/clirun.h"
#include "cli/service.h"

#include "camera/cameracontrol.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/report.h"
#include "cli/search.h"
#include "cli/stop.h"
#include "digest/contentdigest.h"

#include <QCoreApplication>

namespace cli {

// An error ends the run unless it comes with tooMany; an empty result ends it in any case, with
// the search's own message if it has one.
int runList(const Options &o, Printer &p)
{
    const Found found = findCameras(o, [&](const QString &note) { p.note(note); });
    // Listing opens nothing: however many answered, each is a line.
    if ((!found.error.isEmpty() && !found.tooMany) || found.cameras.empty())
        return p.endEarly(found.library ? kExitUsage : kExitNotFound,
                          found.error.isEmpty() ? QStringLiteral("no camera found") : found.error);
    for (const CameraDeviceInfo &info : found.cameras) {
        const CameraName name = nameOf(info, found.cameras);
        if (o.json)
            p.object(listObject(name));
        else
            p.line(listLine(name));
    }
    if (o.json) {
        // The exit code is written here as well as returned below, so the two must stay the same.
        p.object(QJsonObject{{QStringLiteral("summary"), true},
                             {QStringLiteral("exit"), kExitOk},
                             {QStringLiteral("cameras"), int(found.cameras.size())}});
    }
    return p.finish(kExitOk);
}

int runDigest(const Options &o, Printer &p)
{
    if (const QString refusal = textRefusal(QStringLiteral("TEXT"), o.argument); !refusal.isEmpty())
        return p.endEarly(kExitUsage, refusal);
    // The digest is of what fieldPlainText() makes of the argument, not of the raw argument.
    p.line(QString::fromLatin1(contentDigest(fieldPlainText(o.argument)).toHex()));
    return p.finish(kExitOk);
}

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err, const QString &workerProgram)
{
    // Built before parsing, from the raw arguments, so that a parse error too can be reported
    // through it.
    Printer p(out, err, asksForJson(arguments));
    p.setJournal(isJournalStream(2));
    p.setJournalOutput(isJournalStream(1));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    // A stop while a config was waited for (a FIFO) is a stop.
    if (!parsed.error.isEmpty())
        return p.endEarly(stopRequested ? kExitInterrupted : kExitUsage, parsed.error, true);
    Options o = parsed.options;
    o.workerProgram = workerProgram;
    if (o.help) {
        out << helpText();
        return p.finish(kExitOk);
    }
    if (o.version) {
        p.line(QStringLiteral("tessavo-cli ") + QCoreApplication::applicationVersion());
        return p.finish(kExitOk);
    }
    // Needs a row with a function in it, so help and version must be answered before this.
    return o.row->run(o, p);
}

}
