#ifndef CLIOPTIONS_H
#define CLIOPTIONS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/options.h: only targets that link tessavo_cli include it"
#endif

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "camera/cameracontrol.h"
#include "cli/commands.h"
#include "storage/storageblock.h"

#include <cstdint>
#include <optional>

namespace cli {

// The most cameras one run or station works: a search that hears more says
// so and works none of them.
constexpr int kMostCameras = 4096;

struct Options
{
    const CommandRow *row = nullptr; // the command's row; nullptr for help and version
    bool help = false;
    bool version = false;
    bool json = false;
    bool all = false;
    QStringList serials;
    int expect = 0;  // --expect N: at least this many cameras, or 0
    QStringList ips; // --ip A: GigE cameras named by address, no search
    unsigned int transports =
        CAMERA_TL_GIGE | CAMERA_TL_USB3; // what the search looks for: CAMERA_TL_GIGE | CAMERA_TL_USB3
    int jobs = 0;                        // --jobs N: worker processes; 0 picks
    std::int64_t address = storage::kBlockAddress;
    std::optional<QString> hex;
    std::optional<QString> text;
    QString manifest;             // --manifest FILE: a content for each camera
    QString record;               // --record FILE: the provisioning record
    bool recordInConfig = false;  // it came from --config's file
    bool again = false;           // --again: write over another content, and another station's claim
    QString station;              // --station NAME: names this station in the record; empty: the host name
    QString config;               // --config FILE: the station's options, read into these
    QDateTime since;              // history --since TIME: from then on; invalid: from the start
    QDateTime until;              // history --until TIME: up to then; invalid: to the end
    int lines = -1;               // history -n N: the last N; -1: all (with -f, the last 10)
    bool failed = false;          // history --failed: outcomes that are not ok
    QStringList events;           // history --event E: those kinds of event
    bool follow = false;          // history -f: new events as they come
    bool latest = false;          // history --latest: each camera's last outcome
    bool utc = false;             // history --utc: times in UTC, not local time
    bool noPager = false;         // history --no-pager
    QString metricsFile;          // station --metrics-file PATH: its metrics for Prometheus
    int intervalMs = 250;         // --interval S: between a station's GigE searches
    bool intervalGiven = false;   // then USB3 is searched as often too
    bool forceIp = false;         // --force-ip: a camera out of the box gets a temporary address
    std::uint32_t rangeFirst = 0; // --force-ip-range FIRST-LAST, or 0
    std::uint32_t rangeLast = 0;
    QString argument;      // the word after the command: digest's TEXT
    QString workerProgram; // this program, for worker processes; empty: all in this process
};

// The options, or the reason the command line is not one (a usage error).
struct ParsedCommandLine
{
    Options options;
    QString error;
};

// arguments include the program name, as QCoreApplication::arguments() has it.
ParsedCommandLine parseCommandLine(const QStringList &arguments);

// Whether the arguments ask for JSON, read as the parser reads them (the
// value of an option is never taken for one), so that a usage error can be
// reported in JSON too.
bool asksForJson(const QStringList &arguments);

// A time as journalctl takes it, relative to now: an ISO 8601 date-time
// with T (UTC unless it gives an offset); or, in local time unless " UTC" or
// an offset follows, YYYY-MM-DD [HH:MM[:SS]], HH:MM[:SS] (today), today,
// yesterday, tomorrow, now, -1h / +30min / 2 hours ago (s, min, h, d, w and
// their words). Invalid when it is none of these.
QDateTime parseTime(const QString &text, const QDateTime &now = QDateTime::currentDateTime());

// "0x..." (hexadecimal) or decimal; nullopt when it is neither or cannot be a
// block's address (negative, or no room for 512 bytes below 2^63).
std::optional<std::int64_t> parseAddress(const QString &text);

// A dotted IPv4 address as a host-order number; nullopt when it is not one.
std::optional<std::uint32_t> parseIpv4(const QString &text);

// Why --hex HEX is refused, or empty when it is hexadecimal digits, two per
// byte, with white space between them.
QString hexRefusal(const QString &hex);

// Why a text to digest is refused (what names it, such as "--text"), or
// empty. The text is taken as the window's field would hand it over.
QString textRefusal(const QString &what, const QString &text);

// The content to write or compare, from --hex or --text (the digest Encrypt
// makes), or why it is refused.
std::optional<QByteArray> content(const Options &options, QString *refusal);

QString helpText();

}

#endif
