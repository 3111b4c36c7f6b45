/*
 * Reads the command line, and the config file it may name, into a ParsedCommandLine whose error is
 * empty when all is well. parse() drives it: Qt's parser splits the words, scan() looks for
 * options swallowed as values, the command's row says what may be given, and the read functions
 * fill Options one group at a time, each returning the text of its refusal. With --config,
 * withConfig() turns the entries into arguments and parse() runs a second time on the merged list.
 * content(), hexRefusal() and textRefusal() check and convert the content separately, and
 * parseTime() reads the times for --since and --until.
 */
#include "cli/options.h"

#include "cli/config.h"
#include "cli/manifest.h"

#include "cli/transports.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QTimeZone>

#include <cctype>
#include <vector>

namespace cli {

// Takes "0x1000" (4096) or "4096". Base 10 is passed explicitly, so "010" is ten and not octal.
std::optional<std::int64_t> parseAddress(const QString &text)
{
    bool ok = false;
    qlonglong value = 0;
    if (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X")))
        value = text.mid(2).toLongLong(&ok, 16);
    else
        value = text.toLongLong(&ok, 10);
    // toLongLong takes a sign and surrounding spaces; an address has neither.
    if (!ok || text.trimmed() != text || text.contains(QLatin1Char('-')) || text.contains(QLatin1Char('+')))
        return std::nullopt;
    // Leaves room for a whole block after the address, so that address plus kBlockSize cannot
    // overflow.
    if (value < 0 || value > INT64_MAX - storage::kBlockSize)
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> parseIpv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::uint32_t ip = 0;
    for (const QString &part : parts) {
        bool ok = false;
        const uint byte = part.toUInt(&ok, 10);
        // Digits alone: no sign, no space, no leading zero that could be octal.
        if (!ok || byte > 255 || part.isEmpty() || (part.size() > 1 && part.startsWith(QLatin1Char('0')))
            || part.contains(QLatin1Char('+')) || part.trimmed() != part)
            return std::nullopt;
        ip = (ip << 8) | byte;
    }
    return ip;
}

namespace {

// QCommandLineParser's own error texts, in this program's style.
QString parserError(const QCommandLineParser &parser, const QStringList &arguments)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        // Shown as typed: "-x" or "--xyz".
        for (const QString &a : arguments.mid(1)) {
            // Cut at "=", so that "--xyz=3" is matched by its name and quoted without its value.
            // The loop is there because Qt reports the bare name only, without the dashes that
            // were typed.
            const QString bare = a.section(QLatin1Char('='), 0, 0);
            if (bare == QLatin1String("-") + name || bare == QLatin1String("--") + name)
                return QStringLiteral("unknown option \"%1\"").arg(bare);
        }
        return QStringLiteral("unknown option \"--%1\"").arg(name);
    }
    // These match Qt's English wording, so "Missing value after '--hex'." becomes "--hex needs a
    // value". A text that matches neither is passed on unchanged.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
    static const QRegularExpression unexpected(QStringLiteral("^Unexpected value after '(.*)'\\.$"));
    QString text = parser.errorText();
    if (const auto m = missing.match(text); m.hasMatch())
        return QStringLiteral("%1 needs a value").arg(m.captured(1));
    if (const auto m = unexpected.match(text); m.hasMatch())
        return QStringLiteral("%1 takes no value").arg(m.captured(1));
    return text;
}

}

namespace {

// A short name counts only after a single dash. An argument with its value attached, such as
// "--hex=00", matches no row; that suits scan(), which must not take the next argument as its
// value.
const OptionRow *optionNamed(const QString &argument)
{
    // Qt's parser takes -name as --name (single-dash word options).
    const QString bare = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : argument.mid(1);
    int count = 0;
    const OptionRow *rows = optionRows(&count);
    for (int i = 0; i < count; ++i) {
        if (argument.startsWith(QLatin1Char('-'))
            && (bare == QLatin1String(rows[i].name)
                || (rows[i].shortName && !argument.startsWith(QLatin1String("--"))
                    && bare == QLatin1String(rows[i].shortName))))
            return &rows[i];
    }
    return nullptr;
}

// Help and version are added by Given beside the table's rows, so optionNamed() does not find them
// and they are listed here in each spelling.
bool isOptionWord(const QString &argument)
{
    static const QStringList others{QStringLiteral("--"),    QStringLiteral("-h"),        QStringLiteral("--help"),
                                    QStringLiteral("-help"), QStringLiteral("--version"), QStringLiteral("-version")};
    return optionNamed(argument) || others.contains(argument);
}

// The arguments as the parser will read them: an option that takes a value
// takes the next argument, whatever it is.
struct Scan
{
    bool json = false;
    QString valueLikeAnOption; // the first "--text --all": the error that says so
};

// Starts at 1 to pass over the program's name and stops at "--", after which there are only
// positional words. In "--text --all" the second word is taken as the value and skipped, so it is
// noted as a mistake and not read as an option.
Scan scan(const QStringList &arguments)
{
    Scan s;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--"))
            break;
        const OptionRow *row = optionNamed(a);
        if (!row)
            continue;
        if (row->option == Option::Json)
            s.json = true;
        if (row->valueName && i + 1 < arguments.size()) {
            const QString &value = arguments[++i];
            // Only the first case is kept for the message, but the scan goes on, so that a later
            // --json is still found.
            if (isOptionWord(value) && s.valueLikeAnOption.isEmpty())
                s.valueLikeAnOption =
                    QStringLiteral("%1 is followed by \"%2\", an option: to give it as the value, write %1=%2")
                        .arg(a, value);
        }
    }
    return s;
}

}

// Needs no successful parse, so the caller can learn the output format even when the command line
// is refused. A "--json" that stands as another option's value does not count.
bool asksForJson(const QStringList &arguments)
{
    return scan(arguments).json;
}

namespace {

// What the command line gave, option by option, as Qt's parser read it.
class Given
{
public:
    // Adds the options in the order of the rows, so that m_options[i] belongs to m_rows[i]; of()
    // depends on that.
    Given()
    {
        m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        m_rows = optionRows(&m_count);
        m_options.reserve(std::size_t(m_count));
        for (int i = 0; i < m_count; ++i) {
            QStringList names{QString::fromLatin1(m_rows[i].name)};
            if (m_rows[i].shortName)
                names.prepend(QString::fromLatin1(m_rows[i].shortName));
            m_options.emplace_back(names, QString(),
                                   m_rows[i].valueName ? QString::fromLatin1(m_rows[i].valueName) : QString());
            m_parser.addOption(m_options.back());
        }
        m_parser.addOptions({m_help, m_version});
    }

    // parse() has to be called through this before any of the queries below, which read the
    // parser's results.
    QCommandLineParser &parser() { return m_parser; }
    bool help() const { return m_parser.isSet(m_help); }
    bool version() const { return m_parser.isSet(m_version); }
    bool isSet(Option o) const { return m_parser.isSet(of(o)); }
    QString value(Option o) const { return m_parser.value(of(o)); }
    QStringList values(Option o) const { return m_parser.values(of(o)); }

    // Each option only where it means something, and once but for those that
    // name cameras.
    QString misplaced(const CommandRow &command, const QString &name) const
    {
        for (int i = 0; i < m_count; ++i) {
            if (isSet(m_rows[i].option) && !takes(command, m_rows[i].option))
                return QStringLiteral("--%1 does not apply to %2").arg(QLatin1String(m_rows[i].name), name);
        }
        // Catches one kind given twice, such as two --text. One --hex with one --text passes here,
        // since both are set, and is refused by readContentOptions(), which names the choices.
        if (values(Option::Hex).size() + values(Option::Text).size() > 1 && isSet(Option::Hex) != isSet(Option::Text))
            return QStringLiteral("the content is given once");
        for (int i = 0; i < m_count; ++i) {
            const OptionRow &row = m_rows[i];
            // Hex and Text are left out because the check above has dealt with them. Options
            // without a value may be repeated, as giving them twice changes nothing.
            if (!row.repeats && row.valueName && values(row.option).size() > 1 && row.option != Option::Hex
                && row.option != Option::Text)
                return QStringLiteral("--%1 is given more than once").arg(QLatin1String(row.name));
        }
        return QString();
    }

private:
    // The row's distance from the first row is the option's index, which holds only while
    // optionRow() returns a reference into the array that optionRows() gave.
    const QCommandLineOption &of(Option o) const { return m_options[std::size_t(&optionRow(o) - m_rows)]; }

    QCommandLineParser m_parser;
    const OptionRow *m_rows = nullptr;
    int m_count = 0;
    std::vector<QCommandLineOption> m_options;
    const QCommandLineOption m_help{QStringList{QStringLiteral("h"), QStringLiteral("help")}};
    const QCommandLineOption m_version{QStringLiteral("version")};
};

// The cameras a run names or searches for: --all, --serial, --ip, --expect,
// --transport.
QString readCameras(const Given &g, Options &o)
{
    o.all = g.isSet(Option::All);
    for (const QString &s : g.values(Option::Serial)) {
        // A serial given twice is kept once, at its first place.
        if (!o.serials.contains(s))
            o.serials << s;
    }
    if (o.all && !o.serials.isEmpty())
        return QStringLiteral("--serial and --all exclude each other");
    for (const QString &a : g.values(Option::Ip)) {
        const auto ip = parseIpv4(a);
        if (!ip)
            return QStringLiteral("--ip \"%1\" is not an IPv4 address").arg(a);
        if (*ip == 0 || *ip == 0xffffffffu)
            return QStringLiteral("--ip \"%1\" is the address of no camera").arg(a);
        // Comparing the text is enough: parseIpv4() refuses leading zeros, signs and spaces, so an
        // address has only one accepted spelling.
        if (!o.ips.contains(a))
            o.ips << a;
    }
    // --ip names the cameras itself: nothing to search, select, expect or
    // give an address.
    for (const Option other : {Option::Serial, Option::All, Option::Expect, Option::Transport, Option::ForceIp}) {
        if (!o.ips.isEmpty() && g.isSet(other))
            return QStringLiteral("--ip and --%1 exclude each other: --ip names the cameras, with no search")
                .arg(QLatin1String(optionRow(other).name));
    }
    if (g.isSet(Option::Expect)) {
        bool ok = false;
        const QString text = g.value(Option::Expect);
        o.expect = text.toInt(&ok);
        // toInt() would accept spaces around the number, hence the comparison with the trimmed
        // text.
        if (!ok || o.expect < 1 || o.expect > kMostCameras || text.trimmed() != text)
            return QStringLiteral("--expect \"%1\" is not a number of cameras from 1 to %2")
                .arg(text)
                .arg(kMostCameras);
        if (!o.serials.isEmpty())
            return QStringLiteral("--expect and --serial exclude each other: --serial names what must be there");
    }
    if (g.isSet(Option::Transport)) {
        const TransportRow *t = transportNamed(g.value(Option::Transport));
        if (!t)
            return QStringLiteral("--transport \"%1\" is neither %2").arg(g.value(Option::Transport), transportNames());
        o.transports = t->bit;
    }
    return QString();
}

// --force-ip and --force-ip-range FIRST-LAST.
QString readForceIp(const Given &g, Options &o)
{
    o.forceIp = g.isSet(Option::ForceIp);
    if (!g.isSet(Option::ForceIpRange))
        return QString();
    const QString text = g.value(Option::ForceIpRange);
    if (!o.forceIp)
        return QStringLiteral("--force-ip-range needs --force-ip");
    const QStringList ends = text.split(QLatin1Char('-'));
    // Anything but two parts leaves both ends empty, so a missing or an extra "-" gets the same
    // message as a bad address. FIRST may equal LAST, a range of one address.
    const auto first = ends.size() == 2 ? parseIpv4(ends[0]) : std::nullopt;
    const auto last = ends.size() == 2 ? parseIpv4(ends[1]) : std::nullopt;
    if (!first || !last || *first > *last || *first == 0)
        return QStringLiteral("--force-ip-range \"%1\" is not FIRST-LAST, two IPv4 addresses, the first not above "
                              "the last")
            .arg(text);
    o.rangeFirst = *first;
    o.rangeLast = *last;
    return QString();
}

// How the run goes about it: --jobs, --interval, --address, --record, --again.
QString readHow(const Given &g, Options &o)
{
    if (g.isSet(Option::Jobs)) {
        bool ok = false;
        o.jobs = g.value(Option::Jobs).toInt(&ok);
        if (!ok || o.jobs < 1 || o.jobs > 64)
            return QStringLiteral("--jobs \"%1\" is not a number of processes from 1 to 64").arg(g.value(Option::Jobs));
    }
    if (g.isSet(Option::Interval)) {
        bool ok = false;
        const double seconds = g.value(Option::Interval).toDouble(&ok);
        if (!ok || !(seconds >= 0.1 && seconds <= 3600))
            return QStringLiteral("--interval \"%1\" is not a number of seconds from 0.1 to 3600")
                .arg(g.value(Option::Interval));
        // Fractions of a millisecond are cut off: 0.25 gives 250. The upper bound of 3600 s gives
        // 3600000, which fits an int.
        o.intervalMs = int(seconds * 1000);
        o.intervalGiven = true;
    }
    if (QString why = readForceIp(g, o); !why.isEmpty())
        return why;
    if (g.isSet(Option::Address)) {
        const QString text = g.value(Option::Address);
        const auto address = parseAddress(text);
        // A dotted address is not a number, so parseAddress() has refused it already; it is
        // recognised here only to point to --ip.
        if (!address && parseIpv4(text))
            return QStringLiteral("--address \"%1\" is where the block lives in the camera's memory, not the "
                                  "camera's address: name the camera with --ip %1")
                .arg(text);
        if (!address)
            return QStringLiteral("--address \"%1\" is not an address (hexadecimal with 0x, or decimal)").arg(text);
        o.address = *address;
    }
    o.record = g.value(Option::Record);
    o.again = g.isSet(Option::Again);
    o.station = g.value(Option::Station);
    // Tested only when the option is set, because value() also gives an empty string for an option
    // that is absent.
    if (g.isSet(Option::Station) && (o.station.isEmpty() || o.station.trimmed() != o.station))
        return QStringLiteral("--station \"%1\" is no station's name").arg(o.station);
    for (const Option when : {Option::Since, Option::Until}) {
        if (!g.isSet(when))
            continue;
        const QDateTime at = parseTime(g.value(when));
        if (!at.isValid())
            return QStringLiteral("--%1 \"%2\" is not a time: YYYY-MM-DD [HH:MM[:SS]], HH:MM[:SS], today, "
                                  "yesterday, now, -1h or 2 hours ago, in local time unless UTC or an offset "
                                  "follows; or an ISO 8601 date-time with T (2026-12-31T15:00), UTC unless it "
                                  "gives an offset")
                .arg(QLatin1String(optionRow(when).name), g.value(when));
        (when == Option::Since ? o.since : o.until) = at;
    }
    if (g.isSet(Option::Lines)) {
        bool ok = false;
        o.lines = g.value(Option::Lines).toInt(&ok);
        // 0 is accepted here, unlike for --jobs and --expect.
        if (!ok || o.lines < 0 || g.value(Option::Lines).trimmed() != g.value(Option::Lines))
            return QStringLiteral("-n \"%1\" is not a number of events").arg(g.value(Option::Lines));
    }
    static const QStringList kinds{QStringLiteral("writing"), QStringLiteral("outcome"), QStringLiteral("start"),
                                   QStringLiteral("stop")};
    for (const QString &event : g.values(Option::Event)) {
        if (!kinds.contains(event))
            return QStringLiteral("--event \"%1\" is none of %2").arg(event, kinds.join(QLatin1String(", ")));
        if (!o.events.contains(event))
            o.events << event;
    }
    o.failed = g.isSet(Option::Failed);
    o.follow = g.isSet(Option::Follow);
    o.latest = g.isSet(Option::Latest);
    o.utc = g.isSet(Option::Utc);
    o.noPager = g.isSet(Option::NoPager);
    if (o.latest && o.follow)
        return QStringLiteral("--latest and --follow exclude each other");
    o.metricsFile = g.value(Option::MetricsFile);
    if (g.isSet(Option::MetricsFile) && o.metricsFile.isEmpty())
        return QStringLiteral("--metrics-file needs a path: a folder (the station's file in it) or a file");
    return QString();
}

// The words after the command's name, as its row says them: a word in
// lower case is itself ("init"), one in capitals is the argument ("URI").
QString readArgument(const CommandRow &command, const QStringList &words, QString *argument)
{
    const QString &name = words.first();
    if (!command.argument)
        return words.size() > 1 ? QStringLiteral("%1 takes no argument \"%2\"").arg(name, words[1]) : QString();
    const QStringList wanted = QString::fromLatin1(command.argument).split(QLatin1Char(' '));
    // One more than wanted, because words begins with the command's own name.
    if (words.size() != wanted.size() + 1)
        return wanted.size() == 1 ? QStringLiteral("%1 takes one %2").arg(name, wanted.first())
                                  : QStringLiteral("%1 takes %2").arg(name, wanted.join(QLatin1Char(' ')));
    for (int i = 0; i < wanted.size(); ++i) {
        // A wanted word that equals its own upper case is a placeholder. With "init URI" wanted,
        // the first word after the name must be exactly "init" and the second is stored in
        // *argument.
        if (wanted[i] != wanted[i].toUpper() && words[i + 1] != wanted[i])
            return QStringLiteral("%1 takes %2").arg(name, wanted.join(QLatin1Char(' ')));
        if (wanted[i] == wanted[i].toUpper())
            *argument = words[i + 1];
    }
    return QString();
}

// What to write or compare: --hex, --text or --manifest, one of them.
QString readContentOptions(const Given &g, const CommandRow &command, const QString &name, Options &o)
{
    // Counts kinds, not occurrences: none and two kinds are refused alike, while misplaced() has
    // already refused a --hex or --text given twice.
    const int given = int(g.isSet(Option::Hex)) + int(g.isSet(Option::Text)) + int(g.isSet(Option::Manifest));
    if (given != 1)
        return takes(command, Option::Manifest)
                   ? QStringLiteral("%1 needs one of --hex HEX, --text TEXT or --manifest FILE").arg(name)
                   : QStringLiteral("%1 needs either --hex HEX or --text TEXT").arg(name);
    o.manifest = g.value(Option::Manifest);
    // hex and text are set only when given, because content() chooses by whether hex is present,
    // not by whether it is empty.
    if (g.isSet(Option::Hex))
        o.hex = g.value(Option::Hex);
    else if (g.isSet(Option::Text))
        o.text = g.value(Option::Text);
    return QString();
}

}

namespace {

// Declared ahead because withConfig() and parse() call each other. Passing readConfig as false
// ends the recursion.
ParsedCommandLine parse(const QStringList &arguments, bool readConfig);

// A config entry as the option it stands for: nothing for a boolean "no".
std::optional<QStringList> asArguments(const ConfigEntry &e, QString *why)
{
    // A key that names no option falls through to the last line as "--key=value", and the parse in
    // withConfig() then refuses it.
    const OptionRow *row = optionNamed(QStringLiteral("--") + e.key);
    if (row && !row->valueName) {
        if (e.value == QLatin1String("yes"))
            return QStringList{QStringLiteral("--") + e.key};
        if (e.value == QLatin1String("no"))
            return QStringList{};
        *why = QStringLiteral("%1 takes yes or no, not \"%2\"").arg(e.key, e.value);
        return std::nullopt;
    }
    // The form with "=" keeps the value attached, so a text that looks like an option, as in
    // "--text=--all", is not taken for one.
    return QStringList{QStringLiteral("--%1=%2").arg(e.key, e.value)};
}

bool isContent(const QString &key)
{
    return key == QLatin1String("text") || key == QLatin1String("hex") || key == QLatin1String("manifest");
}

// The command line with the config's entries before it: an option the
// command line gives wins, and a content on it replaces the config's.
// Each entry is checked alone, so that a bad value names its line.
QString withConfig(const QStringList &arguments, const Given &g, QStringList *merged)
{
    const QString path = g.value(Option::Config);
    QByteArray text;
    QString error;
    // One byte more than the limit is asked for, so that a file of exactly the limit can be told
    // from a larger one without reading all of it.
    if (!readBounded(path, kMaxConfigFile + 1, &text, &error))
        return QStringLiteral("the config %1 cannot be read: %2").arg(path, error);
    if (text.size() > kMaxConfigFile)
        return QStringLiteral("the config %1 is larger than %2 KiB").arg(path).arg(kMaxConfigFile >> 10);
    const std::optional<std::vector<ConfigEntry>> entries = parseConfig(text, path, &error);
    if (!entries)
        return error;
    const bool contentGiven = g.isSet(Option::Hex) || g.isSet(Option::Text) || g.isSet(Option::Manifest);
    QStringList fromConfig;
    QString contentKey;
    for (const ConfigEntry &e : *entries) {
        const auto at = [&](const QString &why) {
            return QStringLiteral("%1, line %2: %3").arg(path).arg(e.line).arg(why);
        };
        QString why;
        const std::optional<QStringList> words = asArguments(e, &why);
        if (!words)
            return at(why);
        if (isContent(e.key)) {
            // Covers text, hex and manifest together: a config with both text and hex is refused
            // at the second, and the message names the first.
            if (!contentKey.isEmpty())
                return at(QStringLiteral("the content is given once (%1 is given already)").arg(contentKey));
            contentKey = e.key;
        }
        // Builds a small station command line around this one entry. When the entry is not a
        // content, a one-byte content is added so that a missing content cannot be what the check
        // complains of.
        QStringList alone{arguments.value(0), QStringLiteral("station")};
        if (!isContent(e.key))
            alone << QStringLiteral("--hex=00");
        const ParsedCommandLine checked = parse(alone + *words, false);
        if (!checked.error.isEmpty())
            return at(checked.error);
        // parse() only stores the content and does not look into it, so hex and text are checked
        // here, while the line's number is still known.
        if (e.key == QLatin1String("hex") && !(why = hexRefusal(e.value)).isEmpty())
            return at(why);
        if (e.key == QLatin1String("text") && !(why = textRefusal(QStringLiteral("the text"), e.value)).isEmpty())
            return at(why);
        // Any content on the command line displaces the config's, whatever its kind: --manifest
        // there drops a "text" entry. For other keys the same option must be given, and it then
        // replaces all of the config's values for it, serials included. What remains goes in front
        // of the typed arguments, so that a "--" among those cannot turn it into positional words.
        const bool overridden = isContent(e.key) ? contentGiven : g.isSet(optionNamed("--" + e.key)->option);
        if (!overridden)
            fromConfig << *words;
    }
    *merged = QStringList{arguments.value(0)} + fromConfig + arguments.mid(1);
    return QString();
}

}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    return parse(arguments, true);
}

namespace {

// The stages run in order and stop at the first error, so the message is about the earliest
// problem. Later stages rely on the earlier ones: the read functions assume that misplaced() has
// refused options the command does not take.
ParsedCommandLine parse(const QStringList &arguments, bool readConfig)
{
    ParsedCommandLine parsed;
    Options &o = parsed.options;
    Given g;
    if (!g.parser().parse(arguments)) {
        parsed.error = parserError(g.parser(), arguments);
        return parsed;
    }
    // Qt's parser accepts an option as another's value without complaint, so this is checked even
    // after a successful parse.
    parsed.error = scan(arguments).valueLikeAnOption;
    if (!parsed.error.isEmpty())
        return parsed;
    // Comes before the command is looked up, so that --help works with no command or an unknown
    // one. Help wins when both are given.
    if (g.help() || g.version()) {
        o.help = g.help();
        o.version = !o.help;
        return parsed;
    }

    const QStringList words = g.parser().positionalArguments();
    const CommandRow *command = words.isEmpty() ? nullptr : commandNamed(words.first());
    if (!command) {
        parsed.error = words.isEmpty() ? QStringLiteral("no command given (%1)").arg(commandNames())
                                       : QStringLiteral("unknown command \"%1\"").arg(words.first());
        return parsed;
    }
    o.row = command;
    const QString &name = words.first();
    parsed.error = readArgument(*command, words, &o.argument);
    if (parsed.error.isEmpty())
        parsed.error = g.misplaced(*command, name);
    // Reached only when the typed command line has the right command, argument and options, so the
    // config is not opened for a line that is refused anyway.
    if (parsed.error.isEmpty() && readConfig && g.isSet(Option::Config)) {
        QStringList merged;
        parsed.error = withConfig(arguments, g, &merged);
        if (!parsed.error.isEmpty())
            return parsed;
        // Replaces the whole result with that of the merged line. --config is still in that line
        // but is not followed again, so its path is set afterwards from the first parse.
        parsed = parse(merged, false);
        parsed.options.config = g.value(Option::Config);
        // True only when the record came from the config: it is set, yet the command line did not
        // give it.
        parsed.options.recordInConfig = !g.isSet(Option::Record) && !parsed.options.record.isEmpty();
        return parsed;
    }
    // Set even when an error was found above, so that the option is not lost along with the rest.
    o.json = g.isSet(Option::Json);
    if (parsed.error.isEmpty())
        parsed.error = readCameras(g, o);
    if (parsed.error.isEmpty())
        parsed.error = readHow(g, o);
    if (parsed.error.isEmpty() && command->mustName && !o.all && o.serials.isEmpty() && o.ips.isEmpty())
        parsed.error =
            QStringLiteral("%1 needs --serial S, --ip A or --all: it never writes to cameras nobody named").arg(name);
    if (parsed.error.isEmpty() && command->takesContent)
        parsed.error = readContentOptions(g, *command, name, o);
    return parsed;
}

}

// Returns why the digits are refused, or an empty string. White space is dropped first, so "de ad
// be ef" is four bytes. No digits at all pass here; in content() the decoded bytes then go to
// contentRefusal().
QString hexRefusal(const QString &hex)
{
    const QString digits = QString(hex).remove(QRegularExpression(QStringLiteral("\\s")));
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return QStringLiteral("--hex \"%1\" starts with 0x: give the digits alone, such as --hex %2")
            .arg(hex, digits.mid(2));
    for (const QChar c : digits) {
        // isxdigit() is defined only for values of an unsigned char, so a character outside ASCII
        // is replaced by 'g', which is no hexadecimal digit and so is refused.
        if (!std::isxdigit(c.unicode() < 0x80 ? c.unicode() : 'g'))
            return QStringLiteral("--hex \"%1\" holds \"%2\", which is not a hexadecimal digit").arg(hex, c);
    }
    if (digits.size() % 2 != 0)
        return QStringLiteral("--hex \"%1\" has an odd number of digits (%2): give two for each byte")
            .arg(hex)
            .arg(digits.size());
    return QString();
}

// `what` names the source in the message: "--text" from content(), "the text" from the config
// check.
QString textRefusal(const QString &what, const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("%1 is empty: give the text to digest").arg(what);
    // The plain form is tested, not the text as given, because it is what content() passes to the
    // digest.
    const QString plain = fieldPlainText(text);
    const int at = firstOutsideLatin1(plain);
    if (at < 0)
        return QString();
    // A character beyond U+FFFF is two UTF-16 units: name the whole of it.
    const bool pair = plain.at(at).isHighSurrogate() && at + 1 < plain.size() && plain.at(at + 1).isLowSurrogate();
    // Padded to four digits for the message: U+0100 comes out as "100" and becomes "0100", while
    // U+1F600, put together from its two units, keeps its five.
    const uint codePoint = pair ? QChar::surrogateToUcs4(plain.at(at), plain.at(at + 1)) : plain.at(at).unicode();
    return QStringLiteral("%1 holds \"%2\" (U+%3), which is not Latin-1: the digest would take it as \"?\", "
                          "as it takes every such character")
        .arg(what, plain.mid(at, pair ? 2 : 1),
             QString::number(codePoint, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// Gives the bytes to write or compare, or nullopt with the reason in *refusal. The input is
// checked before it is converted and the result once more by contentRefusal(). With neither option
// set the text counts as empty and is refused.
std::optional<QByteArray> content(const Options &options, QString *refusal)
{
    *refusal = options.hex ? hexRefusal(*options.hex)
                           : textRefusal(QStringLiteral("--text"), options.text.value_or(QString()));
    if (!refusal->isEmpty())
        return std::nullopt;
    const QByteArray bytes = options.hex ? storage::decodeHexText(*options.hex)
                                         : contentDigest(fieldPlainText(options.text.value_or(QString())));
    *refusal = storage::contentRefusal(bytes);
    if (!refusal->isEmpty())
        return std::nullopt;
    return bytes;
}

extern const char kHelpText[]; // generated from help.txt

QString helpText()
{
    return QString::fromUtf8(kHelpText);
}

namespace {

// " UTC", "Z" or "+01:00" at the end of a time: its zone, and the text
// before it. Local time where none is given.
QTimeZone zoneOf(QString *text)
{
    static const QRegularExpression offset(QStringLiteral("^(.*?)\\s*([+-])(\\d{2}):?(\\d{2})$"));
    if (text->endsWith(QLatin1String(" UTC"))) {
        text->chop(4);
        return QTimeZone::utc();
    }
    if (text->endsWith(QLatin1Char('Z'))) {
        text->chop(1);
        return QTimeZone::utc();
    }
    // An offset counts only after a clock time, which is what the search for ":" ensures. "15:00
    // -0530" leaves "15:00" and gives -(5 * 60 + 30) * 60 = -19800 seconds.
    if (const auto m = offset.match(*text); m.hasMatch() && m.captured(1).contains(QLatin1Char(':'))) {
        const int seconds = (m.captured(3).toInt() * 60 + m.captured(4).toInt()) * 60;
        *text = m.captured(1);
        return QTimeZone(m.captured(2) == QLatin1String("-") ? -seconds : seconds);
    }
    return QTimeZone::systemTimeZone();
}

// "2 hours", "30min", "1h": a duration in seconds; nullopt otherwise.
std::optional<qint64> secondsOf(const QString &text)
{
    // One number and one unit in lower case: "2 hours" is 2 * 3600 = 7200, while "1h30m" does not
    // match and gives nullopt.
    static const QRegularExpression form(QStringLiteral("^(\\d+)\\s*([a-z]+)$"));
    const auto m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    static const QHash<QString, qint64> units{
        {QStringLiteral("s"), 1},         {QStringLiteral("sec"), 1},        {QStringLiteral("second"), 1},
        {QStringLiteral("seconds"), 1},   {QStringLiteral("m"), 60},         {QStringLiteral("min"), 60},
        {QStringLiteral("minute"), 60},   {QStringLiteral("minutes"), 60},   {QStringLiteral("h"), 3600},
        {QStringLiteral("hour"), 3600},   {QStringLiteral("hours"), 3600},   {QStringLiteral("d"), 86400},
        {QStringLiteral("day"), 86400},   {QStringLiteral("days"), 86400},   {QStringLiteral("w"), 604800},
        {QStringLiteral("week"), 604800}, {QStringLiteral("weeks"), 604800},
    };
    const auto unit = units.constFind(m.captured(2));
    if (unit == units.constEnd())
        return std::nullopt;
    return m.captured(1).toLongLong() * *unit;
}

}

// Tries the forms in turn: ISO 8601 with T, "now", a span ending in "ago", a signed span, and last
// a day or clock time with a zone. An invalid QDateTime means that the text was not understood.
// `now` is the moment that relative forms and a missing date are reckoned from.
QDateTime parseTime(const QString &given, const QDateTime &now)
{
    const QString text = given.trimmed();
    if (text.isEmpty())
        return QDateTime();
    // ISO 8601 with T keeps its meaning: UTC unless it gives an offset.
    static const QRegularExpression iso(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(:\\d{2}(\\.\\d{1,3})?)?(Z|[+-]\\d{2}:\\d{2})?$"));
    if (const auto m = iso.match(text); m.hasMatch()) {
        QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
        // Without a zone in the text, Qt reads it as local time. setTimeSpec() keeps the clock
        // reading and changes only what it refers to, so "2026-12-31T15:00" becomes 15:00 UTC with
        // no conversion.
        if (at.isValid() && m.capturedLength(3) == 0)
            at.setTimeSpec(Qt::UTC);
        return at;
    }
    // Relative to now.
    if (text == QLatin1String("now"))
        return now;
    if (text.endsWith(QLatin1String(" ago"))) {
        const auto seconds = secondsOf(text.chopped(4));
        return seconds ? now.addSecs(-*seconds) : QDateTime();
    }
    // A leading sign is settled here whether or not the span is valid, so such a text does not go
    // on to zoneOf(). "-1h" is now less 3600 seconds and "+1h" is now plus 3600.
    if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
        const auto seconds = secondsOf(text.mid(1));
        return seconds ? now.addSecs(text.startsWith(QLatin1Char('-')) ? -*seconds : *seconds) : QDateTime();
    }
    QString rest = text;
    const QTimeZone zone = zoneOf(&rest);
    // Today is the date in the zone the text names, not on this computer: when it is 23:30 UTC on
    // the 30th, "00:15 +01:00" falls on the 31st.
    const QDate today = now.toTimeZone(zone).date();
    if (rest == QLatin1String("today") || rest == QLatin1String("yesterday") || rest == QLatin1String("tomorrow")) {
        const int days = rest == QLatin1String("today") ? 0 : rest == QLatin1String("yesterday") ? -1 : 1;
        return QDateTime(today.addDays(days), QTime(0, 0), zone);
    }
    static const QRegularExpression form(
        QStringLiteral("^(?:(\\d{4}-\\d{2}-\\d{2}))?(?:\\s*(\\d{2}:\\d{2}(?::\\d{2})?))?$"));
    const auto m = form.match(rest);
    // Both parts of the pattern are optional, so it also matches an empty string, such as what is
    // left of a lone "Z"; at least one part must be there.
    if (!m.hasMatch() || (m.capturedLength(1) == 0 && m.capturedLength(2) == 0))
        return QDateTime();
    // A clock time alone means today, and a date alone means its midnight, in the zone found
    // above.
    const QDate day = m.capturedLength(1) ? QDate::fromString(m.captured(1), Qt::ISODate) : today;
    const QString clock = m.captured(2);
    const QTime time = clock.isEmpty() ? QTime(0, 0)
                                       : QTime::fromString(clock, clock.size() == 5 ? QStringLiteral("HH:mm")
                                                                                    : QStringLiteral("HH:mm:ss"));
    // The pattern checks only the digits' layout; a day such as 2026-02-30 or a time such as 25:00
    // is caught here.
    if (!day.isValid() || !time.isValid())
        return QDateTime();
    return QDateTime(day, time, zone);
}

}
