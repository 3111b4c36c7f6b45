// `history` and `record init`: what the records say, from files (rotated
// ones too) or the plant's database, as journalctl shows a journal; and the
// database made ready for it.
#include "record/history.h"
#include "cli/config.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/recording.h"
#include "cli/report.h"
#include "cli/stop.h"
#include "record/record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonValue>
#include <algorithm>
#include <cstdlib>
#include <map>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// POSIX leaves it to the program to declare this; the pager is spawned with it, so it sees a LESS
// set just before.
extern char **environ;
#endif

namespace cli {

namespace {

// Where this computer's stations keep their records, as the service runs
// them: each config in /etc/tessavo names its record, or it is its
// instance's in /var/lib/tessavo; and any other record there.
constexpr const char *kConfigs = "/etc/tessavo";
constexpr const char *kStates = "/var/lib/tessavo";

// Places come in two passes, the configs first and then the state folders, and one already listed
// as the same text is not added again. With line1.conf naming no record, the first pass tries
// /var/lib/tessavo/line1/station.jsonl, and the second skips the folder line1 if that was taken.
// Configs that cannot be opened are told through notes, which the caller prints.
QStringList stationRecords(QStringList *notes)
{
    QStringList places;
    const QDir configs(QString::fromLatin1(kConfigs));
    for (const QFileInfo &config : configs.entryInfoList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name)) {
        QString place = QStringLiteral("%1/%2/station.jsonl").arg(QLatin1String(kStates), config.completeBaseName());
        QFile file(config.filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            *notes << QStringLiteral("the config %1 cannot be read (%2): its record is looked for at %3")
                          .arg(config.filePath(), file.errorString(), place);
        } else {
            QString error;
            const auto entries = parseConfig(file.read(kMaxConfigFile), config.filePath(), &error);
            for (const ConfigEntry &e : entries.value_or(std::vector<ConfigEntry>())) {
                // No break here: where the key is given more than once, the last value counts.
                if (e.key == QLatin1String("record"))
                    place = e.value;
            }
        }
        // A database URI is taken as it stands; a file place has to pass mayHoldRecord first.
        if (!places.contains(place) && (record::isDatabase(place) || record::mayHoldRecord(place)))
            places << place;
    }
    const QDir states(QString::fromLatin1(kStates));
    for (const QString &line : states.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString place = states.filePath(line + QStringLiteral("/station.jsonl"));
        if (!places.contains(place) && record::mayHoldRecord(place))
            places << place;
    }
    return places;
}

// A field that is missing gives an empty string, so the lines built from it keep their number of
// columns.
QString field(const QJsonObject &event, const char *name)
{
    const QJsonValue v = event.value(QLatin1String(name));
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble())
        return QString::number(v.toDouble());
    return escapeControls(v.toString());
}

// An event's time as shown: local, with its offset, unless in UTC.
QString shownTime(const QJsonObject &event, bool utc)
{
    const QString stored = event.value(QStringLiteral("time")).toString();
    const QDateTime at = QDateTime::fromString(stored, Qt::ISODateWithMs);
    // A time that does not parse is shown as it was stored rather than dropped.
    if (!at.isValid())
        return escapeControls(stored);
    if (utc)
        return at.toUTC().toString(Qt::ISODateWithMs);
    const QDateTime local = at.toLocalTime();
    // The sign is chosen apart from the digits because the hours alone can lose it: -1800 seconds
    // has 0 whole hours and must still read -00:30. For -12600 the parts are 12600 / 3600 = 3 and
    // 12600 / 60 % 60 = 30, so -03:30.
    const int offset = local.offsetFromUtc();
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
           + QStringLiteral("%1%2:%3")
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
                 .arg(std::abs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
}

// time, station, serial, event, content, result: the result of an outcome,
// empty for the others.
QString historyLine(const QJsonObject &event, bool utc)
{
    return QStringList{shownTime(event, utc), field(event, "station"), field(event, "serial"),
                       field(event, "event"), field(event, "content"), field(event, "result")}
        .join(QLatin1Char('\t'));
}

// Each camera's last outcome, by its identity (transport and MAC, or
// serial where no MAC is recorded), in the order of their serials.
std::vector<QJsonObject> latest(const std::vector<QJsonObject> &events)
{
    std::map<QString, QJsonObject> last;
    for (const QJsonObject &e : events) {
        if (e.value(QStringLiteral("event")).toString() != QLatin1String("outcome"))
            continue;
        const QString mac = e.value(QStringLiteral("mac")).toString();
        // The words "serial " and "mac " keep the two kinds of key apart, so a serial that reads
        // like a MAC cannot take another camera's place.
        const QString key = e.value(QStringLiteral("transport")).toString() + QLatin1Char(' ')
                            + (mac.isEmpty() ? QStringLiteral("serial ") + e.value(QStringLiteral("serial")).toString()
                                             : QStringLiteral("mac ") + mac);
        // A later event replaces an earlier one, so the result is right only if the events come in
        // the order of their times; runHistory sorts them before when they come from several
        // records.
        last[key] = e;
    }
    std::vector<QJsonObject> cameras;
    for (const auto &[key, e] : last) {
        QJsonObject one;
        for (const char *name : {"transport", "serial", "mac", "model", "ip", "id", "result", "ok", "content",
                                 "station", "time", "message"}) {
            // A field the event lacks is left out of the object, not set to null.
            if (e.contains(QLatin1String(name)))
                one.insert(QLatin1String(name), e.value(QLatin1String(name)));
        }
        cameras.push_back(one);
    }
    // Serials are compared as text, so "10" comes before "9"; equal serials stay in the order of
    // the map's keys, transport first.
    std::stable_sort(cameras.begin(), cameras.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("serial")).toString() < b.value(QStringLiteral("serial")).toString();
    });
    return cameras;
}

// transport, serial, MAC, result, content, station, time.
QString latestLine(const QJsonObject &camera, bool utc)
{
    return QStringList{field(camera, "transport"), field(camera, "serial"),  field(camera, "mac"),
                       field(camera, "result"),    field(camera, "content"), field(camera, "station"),
                       shownTime(camera, utc)}
        .join(QLatin1Char('\t'));
}

// A pager on a terminal, as git and journalctl have one: $TESSAVO_PAGER,
// $PAGER or less (LESS=FRX where LESS is unset), standard output its pipe.
class Pager
{
public:
    // Returns true only when descriptor 1 has become the pager's pipe, and then finish() must be
    // called. On false, standard output is as it was and the caller prints straight to it.
    bool start(Printer &p)
    {
#ifndef _WIN32
        QString command = qEnvironmentVariable("TESSAVO_PAGER");
        // Null means unset, which is not the same as empty: an empty TESSAVO_PAGER does not fall
        // through to PAGER but reaches the test below and turns paging off.
        if (command.isNull())
            command = qEnvironmentVariable("PAGER");
        if (command.isNull())
            command = QStringLiteral("less");
        if (command.trimmed().isEmpty() || command.trimmed() == QLatin1String("cat"))
            return false;
        if (!qEnvironmentVariableIsSet("LESS"))
            qputenv("LESS", "FRX");
        int pipe[2];
        // Both ends close on exec, so the pager keeps only the copy made its standard input. If it
        // inherited the writing end too, it would hold its own input open and never see the end.
        if (::pipe2(pipe, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[0], STDIN_FILENO);
        // Run through sh -c, so the variable may hold arguments as well as a program's name. This
        // array owns the bytes argv points to and has to live until the spawn.
        const QByteArray shell = command.toLocal8Bit();
        char sh[] = "sh";
        char c[] = "-c";
        char *argv[] = {sh, c, const_cast<char *>(shell.constData()), nullptr};
        const int rc = posix_spawnp(&m_pid, "sh", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[0]);
        // Standard output has not been touched yet, so a failed spawn leaves it usable.
        if (rc != 0) {
            ::close(pipe[1]);
            return false;
        }
        // Our output is the pager's input; its end is our stop.
        ::dup2(pipe[1], STDOUT_FILENO);
        ::close(pipe[1]);
        // The printer is told each time descriptor 1 is replaced, here and again in finish().
        p.outputMoved();
        return true;
#else
        (void)p;
        return false;
#endif
    }

    // The pager's input ends; it is waited for (a person reads).
    void finish(Printer &p)
    {
#ifndef _WIN32
        if (m_pid <= 0)
            return;
        // Must come before descriptor 1 is turned to /dev/null below: whatever the printer wrote
        // after that would not reach the pager.
        p.finish(kExitOk);
        // Every descriptor of the pipe let go: the pager sees its end.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
        p.outputMoved();
        int status = 0;
        // A signal can interrupt the wait; it is taken up again, so that the program does not
        // return to the shell while the pager still has the terminal.
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
#else
        (void)p;
#endif
    }

private:
    // Above 0 only while a pager runs, which is how finish() knows whether there is anything to
    // do.
    pid_t m_pid = -1;
};

bool onTerminal()
{
#ifndef _WIN32
    return ::isatty(STDOUT_FILENO);
#else
    return false;
#endif
}

// An open record. It is kept after the first read because following goes on from the same History
// object.
struct Source
{
    QString where;
    std::unique_ptr<record::History> history;
};

// What readRecords gathered: the events of all sources one record after another, not yet merged by
// time, and the last failure, which becomes the message when no source is left.
struct Records
{
    std::vector<Source> sources;
    std::vector<QJsonObject> events;
    QString lastError;
    bool anyThere = false; // whether any of them exists
};

// Every record that can be read; one that cannot is named, and the
// others are shown.
Records readRecords(const QStringList &places, const record::HistoryFilter &filter, Printer &p)
{
    Records r;
    for (const QString &where : places) {
        QString error;
        bool absent = false;
        std::unique_ptr<record::History> history = record::openHistory(where, filter, &error, &absent);
        if (!history) {
            // A record that exists but cannot be opened still counts as there; runHistory picks
            // its exit code by that.
            r.anyThere = r.anyThere || !absent;
            r.lastError = error;
            // With a single place the error is not printed here, since runHistory ends with it as
            // its message and it would be said twice.
            if (places.size() > 1)
                p.warning(error);
            continue;
        }
        r.anyThere = true;
        const auto read = history->read();
        // Asked for before the result is looked at, so the notes of a failed read are shown too.
        for (const QString &note : history->notes())
            p.warning(note);
        if (!read) {
            r.lastError = history->error();
            if (places.size() > 1)
                p.warning(r.lastError);
            continue;
        }
        r.events.insert(r.events.end(), read->begin(), read->end());
        r.sources.push_back({where, std::move(history)});
    }
    return r;
}

}

// Finds the places, reads them all, then sorts, reduces and cuts the events before a pager is
// started, so that the early ends happen with standard output still in place. Following, if asked
// for, goes on from the sources left open.
int runHistory(const Options &o, Printer &p)
{
    // A reader that has seen enough (a pager quit, head) ends it quietly.
    p.quietWhenClosed();
    QStringList notes;
    QStringList places = o.record.isEmpty() ? stationRecords(&notes) : QStringList{o.record};
    for (const QString &note : notes)
        p.warning(note);
    // No station's record on this computer: the default path is used instead.
    if (places.isEmpty()) {
        const QString own = record::defaultPath();
        if (own.isEmpty())
            return p.endEarly(kExitUsage, noRecordPlace());
        places << own;
    }
    if (const QString warning = passwordWarning(o, o.record); !warning.isEmpty())
        p.warning(warning);
    record::HistoryFilter filter;
    filter.serials = o.serials;
    filter.station = o.station;
    filter.since = o.since;
    filter.until = o.until;
    filter.events = o.events;
    filter.failed = o.failed;

    Records records = readRecords(places, filter, p);
    std::vector<Source> &sources = records.sources;
    std::vector<QJsonObject> &events = records.events;
    // Nothing could be read: kExitOutputLost if at least one record exists, kExitNotFound if none
    // does.
    if (sources.empty())
        return p.endEarly(records.anyThere ? kExitOutputLost : kExitNotFound, records.lastError);
    // Several records: in the order of their times.
    if (sources.size() > 1)
        std::stable_sort(events.begin(), events.end(), [](const QJsonObject &a, const QJsonObject &b) {
            // The stored texts are compared, not parsed times, so the order holds as long as the
            // records write their times in one form and one zone. Events with equal times keep the
            // order of the places.
            return a.value(QStringLiteral("time")).toString() < b.value(QStringLiteral("time")).toString();
        });
    // After the sort, which latest() relies on, and before the cut, so that a number of lines
    // counts cameras here and not events.
    if (o.latest)
        events = latest(events);
    // A number given wins, 0 included, which shows none; following without one starts with the
    // last 10; otherwise -1 means no limit. With 25 events and a limit of 10 the first 15 are
    // erased.
    const int last = o.lines >= 0 ? o.lines : o.follow ? 10 : -1;
    if (last >= 0 && int(events.size()) > last)
        events.erase(events.begin(), events.end() - last);

    Pager pager;
    // start() stands last because it replaces standard output; the conditions before it have to
    // hold first.
    const bool paged = onTerminal() && !o.follow && !o.noPager && pager.start(p);
    const auto show = [&](const QJsonObject &e) {
        if (o.json)
            p.object(e);
        else
            p.line(o.latest ? latestLine(e, o.utc) : historyLine(e, o.utc));
    };
    for (const QJsonObject &e : events) {
        if (p.lost())
            break;
        show(e);
    }
    // Followed output has no end to sum up, so it gets no summary object.
    if (o.json && !o.follow) {
        p.object(QJsonObject{{QStringLiteral("summary"), true},
                             {QStringLiteral("exit"), kExitOk},
                             {o.latest ? QStringLiteral("cameras") : QStringLiteral("events"), int(events.size())}});
    }
    // The printer was already finished inside pager.finish(). Quitting the pager early is an
    // ordinary way to leave, so the exit code is kExitOk either way.
    if (paged) {
        pager.finish(p);
        return kExitOk;
    }
    // Followed: what comes, until a stop or a reader that leaves.
    while (o.follow && !stopRequested && !p.lost()) {
        // A total of 500 is shared among the sources, but none gets less than 50: 4 sources get
        // 125 each, while 20 would get 25 and are raised to 50. The division is sound because an
        // empty list of sources has returned above.
        const int each = std::max(50, 500 / int(sources.size()));
        for (Source &s : sources) {
            const auto more = s.history->next(each);
            for (const QString &note : s.history->notes())
                p.warning(note);
            // A next() that gives no value counts as no events, and the source is asked again in
            // the next round. Events are shown as each source delivers them, without sorting
            // across sources.
            for (const QJsonObject &e : more.value_or(std::vector<QJsonObject>()))
                show(e);
            p.flushPending();
        }
    }
    return p.finish(kExitOk);
}

// The argument is checked before anything is contacted, so a file path ends as a usage error.
int runRecordInit(const Options &o, Printer &p)
{
    if (!record::isDatabase(o.argument))
        return p.endEarly(kExitUsage,
                          QStringLiteral("record init takes a database's URI (postgresql://...); a file record "
                                         "needs no init"),
                          true);
    if (const QString warning = passwordWarning(o, o.argument); !warning.isEmpty())
        p.warning(warning);
    QString said;
    QString error;
    if (!record::initialise(o.argument, &said, &error))
        return p.endEarly(kExitOutputLost, error);
    p.error(said);
    return p.finish(kExitOk);
}

}
