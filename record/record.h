#ifndef RECORD_RECORD_H
#define RECORD_RECORD_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/record.h: only targets that link tessavo_record include it"
#endif

#include "camera/identity.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// The provisioning record: one event per line or row, append-only, each
// durable before the camera it announces is touched. A "writing" event goes
// right before a camera is first written, so that a station killed or
// powered off mid-write leaves a trace of every camera it may have changed;
// the outcome follows. The caller gives each event's fields (the camera's,
// the content's, the result's); the record adds the event's name, the time
// and the station.
namespace record {

// A camera about to be written: its "writing" event.
struct Writing
{
    CameraIdentity camera;
    QJsonObject fields; // the camera's and the content's
    QByteArray content;
    bool again = false; // --again: written even where another content claims it
};

// What the record says to a writing event. Away: the record's server does
// not answer now; nothing of the batch is kept, and nothing was lost that
// the record had taken (see away()).
struct Verdict
{
    enum class Is { Go, Refused, Lost, Away };
    Is is = Is::Go;
    QString why; // refused: whose claim it is; lost: error() says
};

class Record
{
public:
    virtual ~Record() = default;

    // The writing events of cameras about to be written, each durable (with
    // every outcome before it) before its Go comes back; together, so that
    // many cameras cost one fsync or commit.
    virtual std::vector<Verdict> writing(const std::vector<Writing> &batch) = 0;
    // What became of a camera, appended; ok when its block now holds the
    // content. untouched: nothing was sent to it (a claim it took is let go).
    // Durable with the next writing events, or at sync().
    virtual bool outcome(const CameraIdentity &camera, const QJsonObject &fields, bool ok, bool untouched) = 0;
    // Any other event of the station ("start", "stop"), appended.
    virtual bool note(const QString &event, const QJsonObject &fields) = 0;
    // Everything appended is durable.
    virtual bool sync() = 0;
    // Why the last event could not be kept.
    virtual QString error() const = 0;
    // Where it is, for what is said: a path, or a database's host and port
    // (never a password).
    virtual QString where() const = 0;

    // Whether the record's last outcome for this camera is ok for this content.
    virtual bool provisioned(const CameraIdentity &camera, const QByteArray &content) const = 0;

    // writing(), begun where the record answers later (a database's round
    // trip) so that the caller goes on meanwhile: its verdicts come from
    // writingDone() once fd() is readable, at once for a record that keeps
    // them at once (a file). One batch at a time.
    virtual void beginWriting(const std::vector<Writing> &batch) { m_done = writing(batch); }
    // The verdicts of the batch begun, once they are there; nullopt while
    // it is under way.
    virtual std::optional<std::vector<Verdict>> writingDone()
    {
        std::optional<std::vector<Verdict>> done = std::move(m_done);
        m_done.reset();
        return done;
    }
    // Readable when writingDone() may have its verdicts; -1 where they are
    // there at once.
    virtual int fd() const { return -1; }

    // A record whose server went away (a database stopped, a failover):
    // what was appended meanwhile is kept, in order, for when it is back;
    // writing() says Away, sync() false. reconnect() tries once, within ms;
    // true once it is back, every event before it made durable (a batch
    // whose commit went unanswered looked up first, never guessed). A file
    // is never away: its failures are losses.
    virtual bool away() const { return false; }
    virtual bool reconnect(int ms)
    {
        (void)ms;
        return false;
    }
    // Where it is, every host for a database (in its URI's order).
    virtual QString hosts() const { return where(); }
    // A camera's claim held by another station, as the record says it
    // ("claimed by station S at T ..."), or empty: why another station may
    // hold the camera itself.
    virtual QString claimedBy(const CameraIdentity &camera) const
    {
        (void)camera;
        return QString();
    }

private:
    std::optional<std::vector<Verdict>> m_done;
};

// How the record at `where` is to be opened: a PostgreSQL connection URI
// (postgresql://, postgres://), or a JSON Lines file.
bool isDatabase(const QString &where);
// The longest one call of a database record may take (a connect, a
// statement): 10 s, or less where the caller must come round sooner (a
// station's watchdog).
qint64 callDeadlineMs();
void setCallDeadlineMs(qint64 ms);

// Whether a database URI carries a password (user:password@, or a password
// parameter), which nothing this program says ever shows.
bool uriHasPassword(const QString &uri);
// The URI as it may be shown: every password in it as ***.
QString shownUri(const QString &uri);

// The record at `where`, opened (a file created, with its folder) and read
// back. station names this station in every event. A torn last line (power
// lost mid-line) is set aside: *warning says so. nullptr and *error when it
// cannot be opened or read.
std::unique_ptr<Record> open(const QString &where, const QString &station, QString *error, QString *warning);

// Where a station keeps its record without --record: station.jsonl in
// $STATE_DIRECTORY (a service's), else $XDG_STATE_HOME/tessavo
// (~/.local/state without it); empty where there is no home to keep it in.
QString defaultPath();

// `tessavo-cli record init`: the database's schema made or brought up to
// date, by its owner. false and *error when it cannot be.
bool initialise(const QString &uri, QString *said, QString *error);

}

#endif
