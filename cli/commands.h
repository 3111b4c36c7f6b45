#ifndef CLICOMMANDS_H
#define CLICOMMANDS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/commands.h: only targets that link tessavo_cli include it"
#endif

#include <QString>
#include <QStringList>

// What the program can be asked: its commands and their options, once. The
// parser, the dispatch, what a worker is told and the bash completion read
// these tables (the manual page is made from help.txt, whose usage lines a
// test checks against them); a new command is a row in kCommands (and its
// function's declaration beside it), its function, its help text and its
// test rows.
namespace cli {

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
    Jobs,
    ForceIp,
    ForceIpRange,
    Station,
    Since,
    Config,
    Until,
    Lines,
    Failed,
    Event,
    Follow,
    Latest,
    Utc,
    NoPager,
    MetricsFile
};

struct OptionRow
{
    const char *name;      // without the dashes
    const char *valueName; // nullptr for a flag
    const char *values;    // what the completion offers for the value: words, "@serials", or ""
    Option option;
    bool repeats;          // may be given more than once (each names a camera, or an event)
    const char *shortName; // a one-letter name beside it ("n" for -n), or nullptr
};

// What a command does to each camera it selects.
enum class Task {
    None,      // it selects no camera
    Read,      // reads the block (and compares it, given content)
    Write,     // writes the block and reads it back
    Provision, // reads it, and writes it unless it holds the content
};

// Where a command that writes takes its block from.
enum class Block : unsigned char {
    None,    // it writes nothing
    Content, // the content given (--hex, --text or the manifest's line): it takes content
    Empty,   // an empty block, whatever is given
};

struct Options;
class Printer;

// Runs a command once its options are parsed and checked.
using CommandFunction = int (*)(const Options &, Printer &);

struct CommandRow
{
    const char *name;
    unsigned int options; // optionBit() of each option it takes
    const char *argument; // the one word it takes after its name ("TEXT"), or nullptr
    bool takesContent;    // needs --hex or --text (or --manifest, where it takes it)
    bool mustName;        // refuses to run without --serial, --ip or --all
    bool writes;          // changes a camera's memory
    Block block;          // what it writes, where it writes
    Task task;            // what is done to each camera, in this process or a worker
    CommandFunction run;  // nullptr where only the tables are built (the docs generator)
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
bool takes(const CommandRow &command, Option option);
// Works on cameras a search found or --ip named.
inline bool selectsCameras(const CommandRow &command)
{
    return command.task != Task::None;
}

// "list, digest, write, read or verify"
QString commandNames();

}

#endif
