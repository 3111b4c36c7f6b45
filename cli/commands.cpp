#include "cli/commands.h"

#include <iterator>

namespace cli {

namespace {

constexpr OptionRow kOptions[] = {
    {"json", nullptr, "", Option::Json, false},          {"all", nullptr, "", Option::All, false},
    {"serial", "S", "@serials", Option::Serial, true},   {"ip", "A", "", Option::Ip, true},
    {"expect", "N", "", Option::Expect, false},          {"transport", "T", "gige usb3", Option::Transport, false},
    {"address", "ADDR", "", Option::Address, false},     {"hex", "HEX", "", Option::Hex, false},
    {"text", "TEXT", "", Option::Text, false},           {"manifest", "FILE", "@files", Option::Manifest, false},
    {"record", "FILE", "@files", Option::Record, false}, {"again", nullptr, "", Option::Again, false},
    {"interval", "S", "", Option::Interval, false},      {"jobs", "N", "", Option::Jobs, false},
};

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

const CommandRow kCommands[] = {
    {Command::List, "list", bits({Option::Expect, Option::Transport, Option::Json}), false, false, false, false,
     runList},
    {Command::Digest, "digest", 0, false, false, false, false, runDigest},
    {Command::Write, "write", kCameras | kContent | bits({Option::Manifest, Option::Record}), true, true, true, true,
     runOnCameras},
    {Command::Read, "read", kCameras, true, false, false, false, runOnCameras},
    {Command::Verify, "verify", kCameras | kContent, true, true, false, false, runOnCameras},
    {Command::Station, "station",
     kContent
         | bits({Option::Manifest, Option::Record, Option::Again, Option::Transport, Option::Address, Option::Interval,
                 Option::Jobs, Option::Json}),
     true, true, false, true, runStation},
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
    static_assert(std::size(kOptions) == std::size_t(Option::Jobs) + 1, "a row for every option");
    for (const OptionRow &row : kOptions) {
        if (row.option == option)
            return row;
    }
    return kOptions[0];
}

const CommandRow *commandNamed(const QString &name)
{
    for (const CommandRow &row : kCommands) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

const CommandRow &commandRow(Command command)
{
    for (const CommandRow &row : kCommands) {
        if (row.command == command)
            return row;
    }
    return kCommands[0];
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
    const QString last = names.takeLast();
    return names.join(QLatin1String(", ")) + QLatin1String(" or ") + last;
}

}
