#ifndef CLICOMPLETION_H
#define CLICOMPLETION_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/completion.h: only targets that link tessavo_cli include it"
#endif

#include <QString>

namespace cli {

// The bash completion of tessavo-cli, made from its tables of commands and
// options, so that it cannot go stale: every command, each command's options,
// the values of an option that has a few, and for --serial the serials that
// "tessavo-cli list" finds.
QString bashCompletion();

}

#endif
