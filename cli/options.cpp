#include "cli/options.h"

#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCommandLineParser>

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

bool fitsGigE(std::int64_t address)
{
    return address % 4 == 0 && address <= (std::int64_t(1) << 32) - storage::kBlockSize;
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
    parser.addOptions({json, all, serial, address, hex, text, help, version});
    if (!parser.parse(arguments)) {
        parsed.error = parser.errorText();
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
    const QString name = words.first();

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
    if (!parsed.error.isEmpty())
        return parsed;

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
    if (o.command == Command::Write && !o.all && o.serials.isEmpty()) {
        parsed.error = QStringLiteral("write needs --serial S or --all: it never writes to cameras nobody named");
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

std::optional<QByteArray> content(const Options &options, QString *refusal)
{
    const QByteArray bytes = options.hex ? storage::decodeHexText(*options.hex) : contentDigest(options.text.value_or(QString()));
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

namespace {

const char kHelp[] = R"help(NAME
    tessavo-cli - write and check the Tessavo block on every attached camera

SYNOPSIS
    tessavo-cli list    [--json]
    tessavo-cli digest  TEXT
    tessavo-cli write   (--hex HEX | --text TEXT) (--serial S ... | --all) [--address ADDR] [--json]
    tessavo-cli read    [--serial S ... | --all] [--address ADDR] [--json]
    tessavo-cli verify  (--hex HEX | --text TEXT) [--serial S ... | --all] [--address ADDR] [--json]
    tessavo-cli --help | --version

DESCRIPTION
    Finds the GigE Vision and USB3 Vision cameras attached to this computer and
    stores, reads or checks a 512-byte block in each one's memory: a 4-byte
    little-endian length, the content, zeros. It is the block the Tessavo window
    writes; the content is usually the digest of a text.

    Every command looks for cameras once, then works on one camera after
    another. The whole selection is resolved before any camera is opened.

COMMANDS
    list    One line per camera found, in the order found: transport, model,
            serial, and the GigE address or the USB3 device id, separated by
            tabs. No camera is opened.
    digest  Prints the 32 hexadecimal digits that Encrypt in the window shows
            for TEXT.
    write   Opens each selected camera alone, writes the block, reads it back,
            compares all 512 bytes and closes the camera. What the read-back
            shows decides: a write whose acknowledgement was lost but whose
            block reads back is "written, verified" with a note; a write that
            was acknowledged but does not read back has failed.
    read    Prints each selected camera's stored content in hexadecimal, or
            "empty", or "invalid block (stored length N)" when the stored
            length is outside 0 to 508.
    verify  Compares each selected camera's stored content with the content
            given: "match", "mismatch (stored HEX)", "empty" or "invalid block
            (stored length N)".

OPTIONS
    --hex HEX       The content as hexadecimal digits, read as the window reads
                    its field: other characters are skipped, and with an odd
                    number of digits the first one is a byte by itself.
    --text TEXT     The content is the digest of TEXT, as Encrypt makes it.
    --serial S      Picks the camera with serial number S; repeat it for more.
                    A serial that matches no camera is an error, and then no
                    camera is touched.
    --all           Picks every camera found; read and verify do so when no
                    --serial is given. write needs --serial or --all.
    --address ADDR  Where the block lives, hexadecimal with 0x or decimal
                    (default 0x7200000). On a GigE Vision camera it must be a
                    multiple of 4 and leave 512 bytes below 2^32.
    --json          JSON Lines instead: one object per camera (label, model,
                    serial, transport, address or id, result, content where
                    read, call and code where a call failed, message), then
                    the summary object.
    --help          This text.
    --version       The version.

OUTPUT
    One line per camera as soon as it is done, "Model(Serial): result", then a
    summary such as "16 cameras: 15 ok, 1 failed". A failure names the call
    and its return code as the window logs it, for example
    "failed: MV_CC_OpenDevice returned ffffffff80000005". Results go to
    standard output, diagnostics to standard error. Content longer than 508
    bytes, or empty, is refused before any camera is opened, with the texts
    "Content is too long (at most 508 bytes)." and "Content is empty.".

EXIT STATUS
    0    Every selected camera is ok (verify: every one matches).
    1    At least one camera failed, mismatched, was empty or invalid.
    2    Usage error, refused content, no camera found, or a serial not found;
         nothing was written.
    130  Interrupted (Ctrl-C): the camera in hand was finished and closed, the
         others were not touched. A second Ctrl-C ends the program at once.

EXAMPLE
    A line script that provisions the cameras of a station and stops when
    one of them does not hold the right content:

        #!/bin/sh
        tessavo-cli write --text "Station-07" --all --json >> provisioning.jsonl || exit 1
        tessavo-cli verify --text "Station-07" || exit 1
)help";

}

QString helpText()
{
    return QString::fromUtf8(kHelp);
}

}
