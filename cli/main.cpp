#include "cli/clirun.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>
#include <cstdio>

namespace {

// The camera in hand is finished and closed; a second signal ends at once.
extern "C" void onStopSignal(int signal)
{
    cli::stopRequested = 1;
    std::signal(signal, SIG_DFL);
}

}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessavo-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSAVO_VERSION));
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    return cli::runCli(QCoreApplication::arguments(), out, err);
}
