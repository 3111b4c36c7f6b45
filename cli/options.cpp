#include "cli/options.h"

#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <cctype>

namespace cli {

namespace {

struct CommandName
{
    const char *name;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"list", Command::List}, {"digest", Command::Digest}, {"write", Command::Write},
    {"read", Command::Read}, {"verify", Command::Verify},
};

}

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

bool asksForJson(const QStringList &arguments)
{
    for (const QString &a : arguments.mid(1)) {
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--json") || a == QLatin1String("-json"))
            return true;
    }
    return false;
}

ParsedCommandLine parseCommandLine(const QStringList &arguments)
{
    ParsedCommandLine parsed;
    Options &o = parsed.options;

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption all(QStringLiteral("all"));
    const QCommandLineOption serial(QStringLiteral("serial"), QString(), QStringLiteral("S"));
    const QCommandLineOption address(QStringLiteral("address"), QString(), QStringLiteral("ADDR"));
    const QCommandLineOption hex(QStringLiteral("hex"), QString(), QStringLiteral("HEX"));
    const QCommandLineOption text(QStringLiteral("text"), QString(), QStringLiteral("TEXT"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption expect(QStringLiteral("expect"), QString(), QStringLiteral("N"));
    const QCommandLineOption ip(QStringLiteral("ip"), QString(), QStringLiteral("A"));
    const QCommandLineOption transport(QStringLiteral("transport"), QString(), QStringLiteral("T"));
    const QCommandLineOption jobs(QStringLiteral("jobs"), QString(), QStringLiteral("N"));
    parser.addOptions({json, all, serial, address, hex, text, help, version, expect, ip, transport, jobs});
    if (!parser.parse(arguments)) {
        parsed.error = parserError(parser, arguments);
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
        parsed.error = QStringLiteral("no command given (list, digest, write, read or verify)");
        return parsed;
    }
    bool known = false;
    for (const CommandName &c : kCommands) {
        if (words.first() == QLatin1String(c.name)) {
            o.command = c.command;
            known = true;
        }
    }
    if (!known) {
        parsed.error = QStringLiteral("unknown command \"%1\"").arg(words.first());
        return parsed;
    }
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

    // Each option only where it means something.
    const bool selects = o.command == Command::Write || o.command == Command::Read || o.command == Command::Verify;
    const bool takesContent = o.command == Command::Write || o.command == Command::Verify;
    const bool takesJson = o.command != Command::Digest;
    auto refuse = [&](const QCommandLineOption &option, bool allowed) {
        if (parser.isSet(option) && !allowed && parsed.error.isEmpty())
            parsed.error = QStringLiteral("--%1 does not apply to %2").arg(option.names().constLast(), name);
    };
    refuse(json, takesJson);
    refuse(all, selects);
    refuse(serial, selects);
    refuse(address, selects);
    refuse(hex, takesContent);
    refuse(text, takesContent);
    refuse(expect, selects || o.command == Command::List);
    refuse(ip, selects);
    refuse(transport, selects || o.command == Command::List);
    refuse(jobs, selects);
    if (!parsed.error.isEmpty())
        return parsed;
    // Each option given once, but for those that name cameras.
    for (const QCommandLineOption *once : {&address, &expect, &transport, &jobs}) {
        if (parser.values(*once).size() > 1) {
            parsed.error = QStringLiteral("--%1 is given more than once").arg(once->names().constLast());
            return parsed;
        }
    }

    o.json = parser.isSet(json);
    o.all = parser.isSet(all);
    for (const QString &s : parser.values(serial)) {
        if (!o.serials.contains(s))
            o.serials << s;
    }
    if (o.all && !o.serials.isEmpty()) {
        parsed.error = QStringLiteral("--serial and --all exclude each other");
        return parsed;
    }
    for (const QString &a : parser.values(ip)) {
        if (!parseIpv4(a)) {
            parsed.error = QStringLiteral("--ip \"%1\" is not an IPv4 address").arg(a);
            return parsed;
        }
        if (!o.ips.contains(a))
            o.ips << a;
    }
    // --ip names the cameras itself: nothing to search, select or expect.
    if (!o.ips.isEmpty()) {
        for (const QCommandLineOption *other : {&serial, &all, &expect, &transport}) {
            if (parser.isSet(*other)) {
                parsed.error =
                    QStringLiteral("--ip and --%1 exclude each other: --ip names the cameras, with no search")
                        .arg(other->names().constLast());
                return parsed;
            }
        }
    }
    if (parser.isSet(expect)) {
        bool ok = false;
        o.expect = parser.value(expect).toInt(&ok);
        if (!ok || o.expect < 1 || o.expect > CAMERA_MAX_DEVICES
            || parser.value(expect).trimmed() != parser.value(expect)) {
            parsed.error = QStringLiteral("--expect \"%1\" is not a number of cameras from 1 to %2")
                               .arg(parser.value(expect))
                               .arg(CAMERA_MAX_DEVICES);
            return parsed;
        }
        if (!o.serials.isEmpty()) {
            parsed.error =
                QStringLiteral("--expect and --serial exclude each other: --serial names what must be there");
            return parsed;
        }
    }
    if (parser.isSet(transport)) {
        const QString t = parser.value(transport);
        if (t == QLatin1String("gige")) {
            o.transports = CAMERA_TL_GIGE;
        } else if (t == QLatin1String("usb3")) {
            o.transports = CAMERA_TL_USB3;
        } else {
            parsed.error = QStringLiteral("--transport \"%1\" is neither gige nor usb3").arg(t);
            return parsed;
        }
    }
    if (parser.isSet(jobs)) {
        bool ok = false;
        o.jobs = parser.value(jobs).toInt(&ok);
        if (!ok || o.jobs < 1 || o.jobs > 64) {
            parsed.error =
                QStringLiteral("--jobs \"%1\" is not a number of processes from 1 to 64").arg(parser.value(jobs));
            return parsed;
        }
    }
    if (o.command == Command::Write && !o.all && o.serials.isEmpty() && o.ips.isEmpty()) {
        parsed.error =
            QStringLiteral("write needs --serial S, --ip A or --all: it never writes to cameras nobody named");
        return parsed;
    }
    if (parser.isSet(address)) {
        const auto value = parseAddress(parser.value(address));
        if (!value) {
            parsed.error = QStringLiteral("--address \"%1\" is not an address (hexadecimal with 0x, or decimal)")
                               .arg(parser.value(address));
            return parsed;
        }
        o.address = *value;
    }
    if (takesContent) {
        if (parser.isSet(hex) == parser.isSet(text)) {
            parsed.error = QStringLiteral("%1 needs either --hex HEX or --text TEXT").arg(name);
            return parsed;
        }
        if (parser.values(hex).size() > 1 || parser.values(text).size() > 1) {
            parsed.error = QStringLiteral("the content is given once");
            return parsed;
        }
        if (parser.isSet(hex))
            o.hex = parser.value(hex);
        else
            o.text = parser.value(text);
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
    if (bytes.isEmpty()) {
        *refusal = QStringLiteral("Content is empty.");
        return std::nullopt;
    }
    if (bytes.size() > storage::kMaxContentSize) {
        *refusal = QStringLiteral("Content is too long (at most %1 bytes).").arg(storage::kMaxContentSize);
        return std::nullopt;
    }
    return bytes;
}

extern const char kHelpText[]; // generated from help.txt

QString helpText()
{
    return QString::fromUtf8(kHelpText);
}

}
