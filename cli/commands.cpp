/*
 * Holds two constant tables, one of options and one of commands, and the lookups that read them.
 * The options a command takes are kept as one unsigned int with a bit for each Option, put
 * together by bits() and tested by takes(). A command's row also carries the pointer to the
 * function that runs it, so a caller finds the row by name and calls through it. The rows handed
 * out lie in the static tables: they last as long as the program and are not the caller's to free.
 */
#include "cli/commands.h"

#include <initializer_list>
#include <iterator>

// The docs generator builds the tables alone: no command's function.
#ifdef TESSAVO_CLI_TABLES_ONLY
#define COMMAND_FUNCTION(f) nullptr
#else
// The other branch drops f altogether, so a build of the tables alone needs neither the
// declarations below nor the functions at link time.
#define COMMAND_FUNCTION(f) f
#endif

namespace cli {

#ifndef TESSAVO_CLI_TABLES_ONLY
// The functions of the rows.
int runList(const Options &options, Printer &printer);       // in clirun.cpp
int runDigest(const Options &options, Printer &printer);     // in clirun.cpp
int runOnCameras(const Options &options, Printer &printer);  // in cameras.cpp
int runStation(const Options &options, Printer &printer);    // in station.cpp
int runHistory(const Options &options, Printer &printer);    // in history.cpp
int runRecordInit(const Options &options, Printer &printer); // in history.cpp
#endif

namespace {

// An option that takes a value needs a values string, if only "", because the completion reads its
// first character. The order here is the order of the options in the generated completion.
constexpr OptionRow kOptions[] = {
    {"json", nullptr, "", Option::Json, false, nullptr},
    {"all", nullptr, "", Option::All, false, nullptr},
    {"serial", "S", "@serials", Option::Serial, true, nullptr},
    {"ip", "A", "", Option::Ip, true, nullptr},
    {"expect", "N", "", Option::Expect, false, nullptr},
    {"transport", "T", "gige usb3", Option::Transport, false, nullptr},
    {"address", "ADDR", "", Option::Address, false, nullptr},
    {"hex", "HEX", "", Option::Hex, false, nullptr},
    {"text", "TEXT", "", Option::Text, false, nullptr},
    {"manifest", "FILE", "@files", Option::Manifest, false, nullptr},
    {"record", "FILE", "@files", Option::Record, false, nullptr},
    {"again", nullptr, "", Option::Again, false, nullptr},
    {"interval", "S", "", Option::Interval, false, nullptr},
    {"jobs", "N", "", Option::Jobs, false, nullptr},
    {"force-ip", nullptr, "", Option::ForceIp, false, nullptr},
    {"force-ip-range", "FIRST-LAST", "", Option::ForceIpRange, false, nullptr},
    {"station", "NAME", "", Option::Station, false, nullptr},
    {"since", "TIME", "", Option::Since, false, nullptr},
    {"config", "FILE", "@files", Option::Config, false, nullptr},
    {"until", "TIME", "", Option::Until, false, nullptr},
    {"lines", "N", "", Option::Lines, false, "n"},
    {"failed", nullptr, "", Option::Failed, false, nullptr},
    {"event", "EVENT", "writing outcome start stop", Option::Event, true, nullptr},
    {"follow", nullptr, "", Option::Follow, false, "f"},
    {"latest", nullptr, "", Option::Latest, false, nullptr},
    {"utc", nullptr, "", Option::Utc, false, nullptr},
    {"no-pager", nullptr, "", Option::NoPager, false, nullptr},
    {"metrics-file", "PATH", "@files", Option::MetricsFile, false, nullptr},
};

// Hex is 7 and Text is 8, so bits({Hex, Text}) is 128 | 256 = 384. The 28 options fill bits 0 to
// 27; an option past bit 31 would not fit a 32-bit unsigned int.
constexpr unsigned int bits(std::initializer_list<Option> options)
{
    unsigned int b = 0;
    for (const Option o : options)
        b |= optionBit(o);
    return b;
}

constexpr unsigned int kCameras = bits({Option::Serial, Option::All, Option::Ip, Option::Expect, Option::Transport,
                                        Option::Address, Option::Jobs, Option::Json});
constexpr unsigned int kContent = bits({Option::Hex, Option::Text});
constexpr unsigned int kForceIp = bits({Option::ForceIp, Option::ForceIpRange});

// The three bare booleans are takesContent, mustName and writes, in that order. verify takes
// content only to compare with it, so its task is Read and its block None. station writes but has
// no --serial, --ip or --all, so mustName is false there. history does take --serial, yet its task
// is None, so selectsCameras() is false for it.
const CommandRow kCommands[] = {
    {"list", bits({Option::Expect, Option::Transport, Option::Json}), nullptr, false, false, false, Block::None,
     Task::None, COMMAND_FUNCTION(runList)},
    {"digest", 0, "TEXT", false, false, false, Block::None, Task::None, COMMAND_FUNCTION(runDigest)},
    {"write", kCameras | kContent | kForceIp | bits({Option::Manifest, Option::Record, Option::Station, Option::Again}),
     nullptr, true, true, true, Block::Content, Task::Write, COMMAND_FUNCTION(runOnCameras)},
    {"read", kCameras | kForceIp, nullptr, false, false, false, Block::None, Task::Read,
     COMMAND_FUNCTION(runOnCameras)},
    {"verify", kCameras | kContent | kForceIp, nullptr, true, false, false, Block::None, Task::Read,
     COMMAND_FUNCTION(runOnCameras)},
    {"station",
     kContent | kForceIp
         | bits({Option::Manifest, Option::Record, Option::Again, Option::Transport, Option::Address, Option::Interval,
                 Option::Jobs, Option::Json, Option::Station, Option::Config, Option::MetricsFile}),
     nullptr, true, false, true, Block::Content, Task::Provision, COMMAND_FUNCTION(runStation)},
    {"history",
     bits({Option::Record, Option::Serial, Option::Station, Option::Since, Option::Until, Option::Lines, Option::Failed,
           Option::Event, Option::Follow, Option::Latest, Option::Utc, Option::NoPager, Option::Json}),
     nullptr, false, false, false, Block::None, Task::None, COMMAND_FUNCTION(runHistory)},
    {"record", 0, "init URI", false, false, false, Block::None, Task::None, COMMAND_FUNCTION(runRecordInit)},
};

}

const OptionRow *optionRows(int *count)
{
    *count = int(std::size(kOptions));
    return kOptions;
}

const CommandRow *commandRows(int *count)
{
    *count = int(std::size(kCommands));
    return kCommands;
}

const OptionRow &optionRow(Option option)
{
    // MetricsFile must stay the last enumerator: its value 27 plus 1 is compared with the 28 rows.
    // An option added without a row, or a row without an option, then stops the build.
    static_assert(std::size(kOptions) == std::size_t(Option::MetricsFile) + 1, "a row for every option");
    for (const OptionRow &row : kOptions) {
        if (row.option == option)
            return row;
    }
    // Reached only for a value that no row carries; a reference has to refer to something.
    return kOptions[0];
}

const CommandRow *commandNamed(const QString &name)
{
    for (const CommandRow &row : kCommands) {
        // The match is exact and case-sensitive; an abbreviation finds nothing.
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

bool takes(const CommandRow &command, Option option)
{
    return (command.options & optionBit(option)) != 0;
}

QString commandNames()
{
    QStringList names;
    for (const CommandRow &row : kCommands)
        names << QLatin1String(row.name);
    // Taken off before the join so that "or" stands before the last name: "list, digest, write,
    // read, verify, station, history or record". takeLast() needs at least one row in the table.
    const QString last = names.takeLast();
    return names.join(QLatin1String(", ")) + QLatin1String(" or ") + last;
}

}
