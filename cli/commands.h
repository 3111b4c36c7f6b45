#ifndef CLICOMMANDS_H
#define CLICOMMANDS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/commands.h: only targets that link tessavo_cli include it"
#endif

#include <QString>
#include <QStringList>

// What the program can be asked: its commands and their options, once. The
// parser, the dispatch, what a worker is told and the bash completion read
// these tables; a new command is a row in kCommands, its function, its help
// text and its test rows.
namespace cli {

enum class Command { List, Digest, Write, Read, Verify, Station, Help, Version };

enum class Option {
    Json,
    All,
    Serial,
    Ip,
    Expect,
    Transport,
    Address,
    Hex,
    Text,
    Manifest,
    Record,
    Again,
    Interval,
    Jobs
};

struct OptionRow
{
    const char *name;      // without the dashes
    const char *valueName; // nullptr for a flag
    const char *values;    // what the completion offers for the value: words, "@serials", or ""
    Option option;
    bool repeats; // may be given more than once (each names a camera)
};

struct Options;
class Printer;

// Runs a command once its options are parsed and checked.
using CommandFunction = int (*)(const Options &, Printer &);

struct CommandRow
{
    Command command;
    const char *name;
    unsigned int options; // optionBit() of each option it takes
    bool selectsCameras;  // works on cameras the search found or --ip named
    bool takesContent;    // needs --hex or --text (or --manifest, where it takes it)
    bool mustName;        // refuses to run without --serial, --ip or --all
    bool writes;          // changes a camera's memory
    CommandFunction run;
};

constexpr unsigned int optionBit(Option o)
{
    return 1u << unsigned(o);
}

const OptionRow *optionRows(int *count);
const CommandRow *commandRows(int *count);

const OptionRow &optionRow(Option option);
// nullptr when no command has that name.
const CommandRow *commandNamed(const QString &name);
const CommandRow &commandRow(Command command);
bool takes(const CommandRow &command, Option option);

// "list, digest, write, read or verify"
QString commandNames();

// The functions of the rows (in clirun.cpp).
int runList(const Options &options, Printer &printer);
int runDigest(const Options &options, Printer &printer);
int runOnCameras(const Options &options, Printer &printer);
int runStation(const Options &options, Printer &printer); // in station.cpp

}

#endif
