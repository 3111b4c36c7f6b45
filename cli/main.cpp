#include "cli/clirun.h"
#include "cli/printer.h"
#include "cli/report.h"
#include "cli/service.h"
#include "cli/workers.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>

#include <thread>
#endif

namespace {

// What the camera libraries say (a camera this user may not open, lost
// control, a malformed simulated setting) in this program's style.
void printMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    std::fputs(QStringLiteral("tessavo-cli: %1\n").arg(message).toUtf8().constData(), stderr);
}

#ifndef _WIN32
// Ctrl-C, SIGTERM and SIGHUP are taken by a thread of their own, blocked
// everywhere else (threads started later inherit that), so that no blocking
// call of the camera library is cut short: the camera in hand is finished and
// closed. A second signal ends the program at once. A closed pipe is an
// output error, reported as such, not a death between two cameras.
void watchStopSignals()
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // In the journal as a notice, as the other lines carry theirs.
    const bool journal = cli::isJournalStream(STDERR_FILENO);
    std::thread([stopSignals, journal] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        cli::stopRequested = 1;
        // On a terminal, over a station's status line rather than after it.
        std::fputs(isatty(STDERR_FILENO) ? "\r\033[K" : "", stderr);
        std::fputs(journal ? "<5>" : "", stderr);
        std::fputs("tessavo-cli: stopping after the camera in hand (again to quit at once)\n", stderr);
        sigwait(&stopSignals, &signal);
        cli::killWorkers();
        std::_Exit(128 + signal);
    }).detach();
}
#else
extern "C" void onStopSignal(int signal)
{
    cli::stopRequested = 1;
    std::signal(signal, SIG_DFL);
}

void watchStopSignals()
{
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}
#endif

}

int main(int argc, char *argv[])
{
    // Before anything opens a file: one that took fd 1 would get the results.
    if (!cli::standardOutputOpen()) {
        std::fputs("tessavo-cli: standard output is closed: the results would go nowhere\n", stderr);
        return cli::kExitOutputLost;
    }
    qInstallMessageHandler(printMessage);
    // A worker takes its cameras from the program that started it, and no
    // stop of its own.
    if (cli::startedAsWorker())
        return cli::runWorker();
    watchStopSignals();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessavo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSAVO_VERSION));

    cli::WholeLines standardOutput(1);
    QTextStream out(&standardOutput);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
#ifndef _WIN32
    const QString workerProgram = QCoreApplication::applicationFilePath();
#else
    const QString workerProgram; // no workers here: one camera after another
#endif
    return cli::runCli(QCoreApplication::arguments(), out, err, workerProgram);
}
