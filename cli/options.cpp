#include "cli/options.h"

#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cctype>
#include <vector>

namespace cli {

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

bool fitsGigE(std::int64_t address)
{
    return address % 4 == 0 && address <= (std::int64_t(1) << 32) - storage::kBlockSize;
}

namespace {

// QCommandLineParser's own error texts, in this program's style.
QString parserError(const QCommandLineParser &parser, const QStringList &arguments)
{
    if (!parser.unknownOptionNames().isEmpty()) {
        const QString name = parser.unknownOptionNames().first();
        // Shown as typed: "-x" or "--xyz".
        for (const QString &a : arguments.mid(1)) {
            const QString bare = a.section(QLatin1Char('='), 0, 0);
            if (bare == QLatin1String("-") + name || bare == QLatin1String("--") + name)
                return QStringLiteral("unknown option \"%1\"").arg(bare);
        }
        return QStringLiteral("unknown option \"--%1\"").arg(name);
    }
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

const OptionRow *optionNamed(const QString &argument)
{
    // Qt's parser takes -name as --name (single-dash word options).
    const QString bare = argument.startsWith(QLatin1String("--")) ? argument.mid(2) : argument.mid(1);
    int count = 0;
    const OptionRow *rows = optionRows(&count);
    for (int i = 0; i < count; ++i) {
        if (argument.startsWith(QLatin1Char('-')) && bare == QLatin1String(rows[i].name))
            return &rows[i];
    }
    return nullptr;
}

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
            if (isOptionWord(value) && s.valueLikeAnOption.isEmpty())
                s.valueLikeAnOption =
                    QStringLiteral("%1 is followed by \"%2\", an option: to give it as the value, write %1=%2")
                        .arg(a, value);
        }
    }
    return s;
}

}

bool asksForJson(const QStringList &arguments)
{
    return scan(arguments).json;
}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine parsed;
    Options &o = parsed.options;

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    int optionCount = 0;
    const OptionRow *rows = optionRows(&optionCount);
    std::vector<QCommandLineOption> options;
    options.reserve(std::size_t(optionCount));
    for (int i = 0; i < optionCount; ++i) {
        options.emplace_back(QString::fromLatin1(rows[i].name), QString(),
                             rows[i].valueName ? QString::fromLatin1(rows[i].valueName) : QString());
        parser.addOption(options.back());
    }
    auto option = [&](Option id) -> const QCommandLineOption & { return options[std::size_t(&optionRow(id) - rows)]; };
    auto isSet = [&](Option id) { return parser.isSet(option(id)); };
    auto value = [&](Option id) { return parser.value(option(id)); };
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({help, version});
    if (!parser.parse(arguments)) {
        parsed.error = parserError(parser, arguments);
        return parsed;
    }
    if (const QString error = scan(arguments).valueLikeAnOption; !error.isEmpty()) {
        parsed.error = error;
        return parsed;
    }
    if (parser.isSet(help)) {
        o.command = Command::Help;
        return parsed;
    }
    if (parser.isSet(version)) {
        o.command = Command::Version;
        return parsed;
    }

    const QStringList words = parser.positionalArguments();
    if (words.isEmpty()) {
        parsed.error = QStringLiteral("no command given (%1)").arg(commandNames());
        return parsed;
    }
    const CommandRow *command = commandNamed(words.first());
    if (!command) {
        parsed.error = QStringLiteral("unknown command \"%1\"").arg(words.first());
        return parsed;
    }
    o.command = command->command;
    o.row = command;
    const QString &name = words.first();

    if (o.command == Command::Digest) {
        if (words.size() != 2) {
            parsed.error = QStringLiteral("digest takes one TEXT");
            return parsed;
        }
        o.digestText = words[1];
    } else if (words.size() > 1) {
        parsed.error = QStringLiteral("%1 takes no argument \"%2\"").arg(name, words[1]);
        return parsed;
    }

    // Each option only where it means something, and once but for those that
    // name cameras.
    for (int i = 0; i < optionCount; ++i) {
        if (parser.isSet(options[std::size_t(i)]) && !takes(*command, rows[i].option)) {
            parsed.error = QStringLiteral("--%1 does not apply to %2").arg(QLatin1String(rows[i].name), name);
            return parsed;
        }
    }
    if (parser.values(option(Option::Hex)).size() + parser.values(option(Option::Text)).size() > 1
        && isSet(Option::Hex) != isSet(Option::Text)) {
        parsed.error = QStringLiteral("the content is given once");
        return parsed;
    }
    for (int i = 0; i < optionCount; ++i) {
        if (!rows[i].repeats && rows[i].valueName && parser.values(options[std::size_t(i)]).size() > 1
            && rows[i].option != Option::Hex && rows[i].option != Option::Text) {
            parsed.error = QStringLiteral("--%1 is given more than once").arg(QLatin1String(rows[i].name));
            return parsed;
        }
    }

    o.json = isSet(Option::Json);
    o.all = isSet(Option::All);
    for (const QString &s : parser.values(option(Option::Serial))) {
        if (!o.serials.contains(s))
            o.serials << s;
    }
    if (o.all && !o.serials.isEmpty()) {
        parsed.error = QStringLiteral("--serial and --all exclude each other");
        return parsed;
    }
    for (const QString &a : parser.values(option(Option::Ip))) {
        const auto ip = parseIpv4(a);
        if (!ip) {
            parsed.error = QStringLiteral("--ip \"%1\" is not an IPv4 address").arg(a);
            return parsed;
        }
        if (*ip == 0 || *ip == 0xffffffffu) {
            parsed.error = QStringLiteral("--ip \"%1\" is the address of no camera").arg(a);
            return parsed;
        }
        if (!o.ips.contains(a))
            o.ips << a;
    }
    // --ip names the cameras itself: nothing to search, select or expect.
    if (!o.ips.isEmpty()) {
        for (const Option other : {Option::Serial, Option::All, Option::Expect, Option::Transport}) {
            if (isSet(other)) {
                parsed.error =
                    QStringLiteral("--ip and --%1 exclude each other: --ip names the cameras, with no search")
                        .arg(QLatin1String(optionRow(other).name));
                return parsed;
            }
        }
    }
    if (isSet(Option::Expect)) {
        bool ok = false;
        const QString text = value(Option::Expect);
        o.expect = text.toInt(&ok);
        if (!ok || o.expect < 1 || o.expect > CAMERA_MAX_DEVICES || text.trimmed() != text) {
            parsed.error = QStringLiteral("--expect \"%1\" is not a number of cameras from 1 to %2")
                               .arg(text)
                               .arg(CAMERA_MAX_DEVICES);
            return parsed;
        }
        if (!o.serials.isEmpty()) {
            parsed.error =
                QStringLiteral("--expect and --serial exclude each other: --serial names what must be there");
            return parsed;
        }
    }
    if (isSet(Option::Transport)) {
        const QString t = value(Option::Transport);
        if (t == QLatin1String("gige")) {
            o.transports = CAMERA_TL_GIGE;
        } else if (t == QLatin1String("usb3")) {
            o.transports = CAMERA_TL_USB3;
        } else {
            parsed.error = QStringLiteral("--transport \"%1\" is neither gige nor usb3").arg(t);
            return parsed;
        }
    }
    if (isSet(Option::Jobs)) {
        bool ok = false;
        o.jobs = value(Option::Jobs).toInt(&ok);
        if (!ok || o.jobs < 1 || o.jobs > 64) {
            parsed.error =
                QStringLiteral("--jobs \"%1\" is not a number of processes from 1 to 64").arg(value(Option::Jobs));
            return parsed;
        }
    }
    o.record = value(Option::Record);
    o.again = isSet(Option::Again);
    if (isSet(Option::Interval)) {
        bool ok = false;
        const double seconds = value(Option::Interval).toDouble(&ok);
        if (!ok || !(seconds >= 0.1 && seconds <= 3600)) {
            parsed.error = QStringLiteral("--interval \"%1\" is not a number of seconds from 0.1 to 3600")
                               .arg(value(Option::Interval));
            return parsed;
        }
        o.intervalMs = int(seconds * 1000);
    }
    if (command->mustName && !o.all && o.serials.isEmpty() && o.ips.isEmpty()) {
        parsed.error =
            QStringLiteral("%1 needs --serial S, --ip A or --all: it never writes to cameras nobody named").arg(name);
        return parsed;
    }
    if (isSet(Option::Address)) {
        const QString text = value(Option::Address);
        const auto address = parseAddress(text);
        if (!address && parseIpv4(text)) {
            parsed.error = QStringLiteral("--address \"%1\" is where the block lives in the camera's memory, not "
                                          "the camera's address: name the camera with --ip %1")
                               .arg(text);
            return parsed;
        }
        if (!address) {
            parsed.error =
                QStringLiteral("--address \"%1\" is not an address (hexadecimal with 0x, or decimal)").arg(text);
            return parsed;
        }
        o.address = *address;
    }
    if (command->takesContent) {
        const int given = int(isSet(Option::Hex)) + int(isSet(Option::Text)) + int(isSet(Option::Manifest));
        if (given != 1) {
            parsed.error = takes(*command, Option::Manifest)
                               ? QStringLiteral("%1 needs one of --hex HEX, --text TEXT or --manifest FILE").arg(name)
                               : QStringLiteral("%1 needs either --hex HEX or --text TEXT").arg(name);
            return parsed;
        }
        o.manifest = value(Option::Manifest);
        if (isSet(Option::Hex))
            o.hex = value(Option::Hex);
        else
            o.text = value(Option::Text);
    }
    return parsed;
}

QString hexRefusal(const QString &hex)
{
    const QString digits = QString(hex).remove(QRegularExpression(QStringLiteral("\\s")));
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        return QStringLiteral("--hex \"%1\" starts with 0x: give the digits alone, such as --hex %2")
            .arg(hex, digits.mid(2));
    for (const QChar c : digits) {
        if (!std::isxdigit(c.unicode() < 0x80 ? c.unicode() : 'g'))
            return QStringLiteral("--hex \"%1\" holds \"%2\", which is not a hexadecimal digit").arg(hex, c);
    }
    if (digits.size() % 2 != 0)
        return QStringLiteral("--hex \"%1\" has an odd number of digits (%2): give two for each byte")
            .arg(hex)
            .arg(digits.size());
    return QString();
}

QString textRefusal(const QString &what, const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("%1 is empty: give the text to digest").arg(what);
    const QString plain = fieldPlainText(text);
    const int at = firstOutsideLatin1(plain);
    if (at < 0)
        return QString();
    // A character beyond U+FFFF is two UTF-16 units: name the whole of it.
    const bool pair = plain.at(at).isHighSurrogate() && at + 1 < plain.size() && plain.at(at + 1).isLowSurrogate();
    const uint codePoint = pair ? QChar::surrogateToUcs4(plain.at(at), plain.at(at + 1)) : plain.at(at).unicode();
    return QStringLiteral("%1 holds \"%2\" (U+%3), which is not Latin-1: the digest would take it as \"?\", "
                          "as it takes every such character")
        .arg(what, plain.mid(at, pair ? 2 : 1),
             QString::number(codePoint, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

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

}
