#ifndef RECORD_PGRECORD_H
#define RECORD_PGRECORD_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/pgrecord.h: only targets that link tessavo_record include it"
#endif

#include "record/record.h"

#include <QJsonArray>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

struct pg_conn;
struct pg_result;

// The record in a PostgreSQL database that many stations share: every event
// a row of tessavo.events (the whole line as jsonb beside the columns it is
// looked up by), and one claim per camera in tessavo.claims, taken in the
// transaction of its "writing" event: no camera is given two contents by
// two stations, however they race. libpq with parameters only, never SQL
// made of text; every call waits at most a few seconds of our own, so a
// server that vanishes (cable, host down, stopped) costs no more.
namespace record {

// The schema's version this build reads and writes.
constexpr int kSchemaVersion = 1;

// Why libpq cannot read the URI, in words that quote none of it; nullopt
// when it can.
std::optional<QString> uriProblem(const QString &uri);

// One statement of a pipeline: its text and parameters as text (null: SQL
// NULL).
struct Statement
{
    QByteArray sql;
    std::vector<std::optional<QByteArray>> parameters;
};

class Database
{
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Connected within deadlineMs, the hosts of the URI tried in its order,
    // each within its share of what is left (a silent one costs no more);
    // false and error().
    bool connect(const QString &uri, qint64 deadlineMs = kDeadlineMs);
    // One statement, its parameters as text (null: SQL NULL); the result
    // (PGRES_COMMAND_OK or _TUPLES_OK), or nullptr and error(). The caller
    // frees it (PQclear).
    pg_result *run(const char *sql, const std::vector<std::optional<QByteArray>> &parameters = {});
    // Runs it and forgets the result: false and error() when it fails.
    bool runOk(const char *sql, const std::vector<std::optional<QByteArray>> &parameters = {});

    // Statements sent together and answered together, in one transaction
    // of their own (the pipeline's sync ends it): one round trip.
    enum class Done { Committed, RolledBack, Unknown };
    // Committed: *results has one result each (the caller frees them).
    // RolledBack: a statement failed (state(), error()); nothing of them
    // stays. Unknown: the connection was lost once they were sent: whether
    // they committed is for the caller to find out.
    Done runAll(const std::vector<Statement> &statements, std::vector<pg_result *> *results);
    // The same in two halves, for a caller that goes on meanwhile: sent
    // (false: not even that, nothing was done: error()); then, as often as
    // the socket is readable, nullopt while under way, else as runAll.
    bool beginAll(const std::vector<Statement> &statements);
    std::optional<Done> pollAll(std::vector<pg_result *> *results);
    int socket() const;
    // Notices (LISTEN) that came in, read and let go: they only wake.
    void consumeNotices();

    // The SQLSTATE of the last failure, or empty.
    QString state() const { return m_state; }
    QString error() const { return m_error; }
    // The host that answered, host and port (or the socket's folder); before
    // a connect, or once it is lost, every host of the URI: never a password.
    QString where() const { return m_conn ? m_where : m_hosts; }
    QString hosts() const { return m_hosts; }
    bool connected() const { return m_conn != nullptr; }
    // Whether a batch's answers were read ahead of its caller (see settle).
    bool settled() const { return m_settled.has_value(); }
    // How long a connect or a statement may take (kDeadlineMs): a station
    // keeps it below half its watchdog's time.
    static void setDeadlineMs(qint64 ms);
    static qint64 deadlineMs();

    static constexpr qint64 kDeadlineMs = 10000;

private:
    bool wait(bool writing, qint64 deadline);
    void fail(const QString &what);
    void drop();
    bool connectTo(const std::vector<const char *> &keywords, const std::vector<const char *> &values, qint64 deadline,
                   QString *why);

    pg_conn *m_conn = nullptr;
    qint64 m_started = 0; // of the host being tried
    // A pipeline under way: its deadline, how many results it owes, what
    // came, and whether a statement failed.
    struct Under
    {
        qint64 deadline = 0;
        std::size_t statements = 0;
        std::vector<bool> prepares;       // per result to come: whether it is a statement's preparation
        std::vector<QByteArray> prepared; // the texts of the statements it prepares, in its order
        std::size_t answered = 0;
        std::vector<pg_result *> results;
        bool failed = false;
    };
    std::optional<Under> m_under;
    // A pipeline's end read before its caller asked for it (another
    // statement needed the connection), with what it said.
    struct Settled
    {
        Done done = Done::RolledBack;
        std::vector<pg_result *> results;
        QString error;
        QString state;
    };
    std::optional<Settled> m_settled;
    std::optional<Done> pollUnder(std::vector<pg_result *> *results);
    void settle();
    // The statements this connection has prepared, by their text: planned
    // once, not at every batch.
    std::map<QByteArray, QByteArray> m_prepared;
    qulonglong m_preparedNames = 0;
    QString m_where;
    QString m_hosts;
    QString m_error;
    QString m_state;
};

// Where a connection URI points, as messages say it: each host and port,
// or the socket's folder, in the URI's order ("a:5432, b:5432"); never user
// or password.
QString placeOf(const QString &uri);

class PgRecord : public Record
{
public:
    bool open(const QString &uri, const QString &station, QString *error);

    std::vector<Verdict> writing(const std::vector<Writing> &batch) override;
    bool outcome(const CameraIdentity &camera, const QJsonObject &fields, bool ok, bool untouched) override;
    bool note(const QString &event, const QJsonObject &fields) override;
    bool sync() override;
    QString error() const override { return m_error; }
    QString where() const override { return m_db.where(); }
    QString hosts() const override { return m_db.hosts(); }
    bool provisioned(const CameraIdentity &camera, const QByteArray &content) const override;
    void beginWriting(const std::vector<Writing> &batch) override;
    std::optional<std::vector<Verdict>> writingDone() override;
    int fd() const override;
    bool away() const override { return !m_db.connected(); }
    bool reconnect(int ms) override;
    QString claimedBy(const CameraIdentity &camera) const override;

private:
    // A claim this station took, as it was before.
    struct Taken
    {
        std::optional<QByteArray> content; // hex; none: no claim
        std::optional<QByteArray> station;
        std::optional<QByteArray> claimed;
    };
    struct Release
    {
        CameraIdentity camera;
        Taken taken;
        QByteArray content; // hex: the content it was taken for
    };
    // An event waiting for its transaction, and the claim it gives back.
    struct Pending
    {
        QJsonObject line;
        std::optional<Release> release;
    };
    // A transaction whose sync went unanswered: looked up when the server
    // is back. Its first `pending` events were sent in it; the claims as
    // they would be had it committed, and as they were before.
    struct Unknown
    {
        QString batch;
        std::size_t pending = 0;
        std::map<QString, Taken> takenIfCommitted;
        std::map<QString, Taken> takenBefore;
        QJsonArray writing; // its "writing" events
    };
    // A writing batch under way.
    struct Batch
    {
        std::vector<Writing> writings;
        int attempt = 0;
        QString id;
        std::size_t pending = 0; // the pending events it carries, the first ones
        std::size_t pendingStatements = 0;
        QJsonArray lines;
        std::optional<std::vector<Verdict>> verdicts; // known before any answer
    };
    void sendBatch();
    QString nextBatch();
    // The pending events' statements (their lines marked with the batch).
    void queuePending(std::vector<Statement> &statements, const QString &batch);
    bool resolve();
    QJsonObject stamped(QJsonObject line, const QString &event) const;

    mutable Database m_db;
    QString m_uri;
    QString m_station;
    QString m_run; // this process's, in every batch's name
    quint64 m_batches = 0;
    QString m_lastId = QStringLiteral("0"); // the highest event id this station knows committed
    QString m_error;
    std::vector<Pending> m_pending;
    std::map<QString, Taken> m_taken; // by camera key, until its outcome
    std::optional<Unknown> m_unknown;
    std::optional<Batch> m_batch;
};

// Why the database's schema cannot be used (missing, or newer than this
// build's), or empty; made first where the role may make it.
QString checkSchema(Database &db, bool make);

struct HistoryFilter;
class History;
std::unique_ptr<History> openDatabaseHistory(const QString &uri, const HistoryFilter &filter, QString *error,
                                             bool *absent);
bool initialiseDatabase(const QString &uri, QString *said, QString *error);

}

#endif
