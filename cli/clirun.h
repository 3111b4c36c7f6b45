#ifndef CLIRUN_H
#define CLIRUN_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/clirun.h: only targets that link tessavo_cli include it"
#endif

#include "cli/stop.h"

#include <QStringList>
#include <QTextStream>

namespace cli {

// The whole program after start-up: results to out, diagnostics to err.
// arguments include the program name. Returns the exit code. workerProgram
// is this program's own file, for running many cameras in worker processes;
// empty, everything runs in this process.
int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err, const QString &workerProgram = QString());

}

#endif
