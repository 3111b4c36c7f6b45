#ifndef RECORD_PGRECORD_H
#define RECORD_PGRECORD_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/pgrecord.h: only targets that link tessavo_record include it"
#endif

#include "record/record.h"

#include <QStringList>

#include <map>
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

class Database
{
public:
    Database() = default;
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // Connected within the deadline; false and error().
    bool connect(const QString &uri);
    // One statement, its parameters as text (null: SQL NULL); the result
    // (PGRES_COMMAND_OK or _TUPLES_OK), or nullptr and error(). The caller
    // frees it (PQclear).
    pg_result *run(const char *sql, const std::vector<std::optional<QByteArray>> &parameters = {});
    // Runs it and forgets the result: false and error() when it fails.
    bool runOk(const char *sql, const std::vector<std::optional<QByteArray>> &parameters = {});
    // The SQLSTATE of the last failure, or empty.
    QString state() const { return m_state; }
    QString error() const { return m_error; }
    // Host and port, or the socket's folder: never the password.
    QString where() const { return m_where; }
    bool connected() const { return m_conn != nullptr; }

private:
    bool wait(bool writing, qint64 deadline);
    void fail(const QString &what);

    pg_conn *m_conn = nullptr;
    QString m_where;
    QString m_error;
    QString m_state;
};

// Where a connection URI points, as messages say it: host and port, or
// the socket's folder; never user or password.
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
    bool provisioned(const CameraIdentity &camera, const QByteArray &content) const override;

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
    bool insert(const std::vector<QJsonObject> &lines);
    bool flushPending();
    bool claim(const std::vector<Writing> &batch, std::vector<std::optional<QString>> &refused);
    QJsonObject stamped(QJsonObject line, const QString &event) const;

    mutable Database m_db;
    QString m_station;
    QString m_error;
    std::vector<Pending> m_pending;
    std::map<QString, Taken> m_taken; // by camera key, until its outcome
};

// Why the database's schema cannot be used (missing, or newer than this
// build's), or empty; made first where the role may make it.
QString checkSchema(Database &db, bool make);

std::optional<std::vector<QJsonObject>> databaseEvents(const QString &uri, const Filter &filter, QString *error,
                                                       bool *absent);
bool initialiseDatabase(const QString &uri, QString *said, QString *error);

}

#endif
