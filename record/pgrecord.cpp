#include "record/pgrecord.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

#include <libpq-fe.h>

#include <poll.h>

#include <algorithm>
#include <memory>

namespace record {

namespace {

// How long one connection or one statement may take: a server that does
// not answer within it (a cable out, a host down, a server stopped) is lost.
constexpr qint64 kDeadlineMs = 10000;

struct ResultFree
{
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

QByteArray text(const QString &s)
{
    return s.toUtf8();
}

QString cell(const PGresult *r, int row, int column)
{
    return PQgetisnull(r, row, column) ? QString() : QString::fromUtf8(PQgetvalue(r, row, column));
}

const char *const kSchema[] = {
    "CREATE SCHEMA IF NOT EXISTS tessavo",
    "CREATE TABLE IF NOT EXISTS tessavo.meta (key text PRIMARY KEY, value text NOT NULL)",
    // Append-only: a station is granted INSERT and SELECT, never UPDATE.
    "CREATE TABLE IF NOT EXISTS tessavo.events ("
    " id bigserial PRIMARY KEY,"
    " recorded timestamptz NOT NULL DEFAULT now(),"
    " time timestamptz,"
    " station text NOT NULL,"
    " event text NOT NULL,"
    " transport text,"
    " serial text,"
    " mac text NOT NULL DEFAULT '',"
    " line jsonb NOT NULL)",
    "CREATE INDEX IF NOT EXISTS events_serial ON tessavo.events (serial)",
    "CREATE INDEX IF NOT EXISTS events_station ON tessavo.events (station)",
    "CREATE INDEX IF NOT EXISTS events_time ON tessavo.events (time)",
    // One claim per camera; a NULL content is one let go.
    "CREATE TABLE IF NOT EXISTS tessavo.claims ("
    " transport text NOT NULL,"
    " serial text NOT NULL,"
    " mac text NOT NULL DEFAULT '',"
    " content text,"
    " station text NOT NULL,"
    " claimed timestamptz NOT NULL DEFAULT now(),"
    " PRIMARY KEY (transport, serial, mac))",
};

std::vector<std::optional<QByteArray>> cameraKey(const CameraIdentity &camera)
{
    return {text(camera.transport == CAMERA_TL_GIGE ? QStringLiteral("gige") : QStringLiteral("usb3")),
            text(camera.serial), text(camera.macText())};
}

}

namespace {

// Why libpq cannot read a URI, in words of ours: its own message quotes the
// URI, password and all, so none of it is said.
QString problemOf(const char *libpq)
{
    static const std::pair<const char *, const char *> kKnown[] = {
        {"invalid percent-encoded token", "a bad percent-escape"},
        {"forbidden value %00", "a percent-escape of a NUL (%00)"},
        {"end of string reached when looking for matching \"]\"", "an IPv6 address without its closing ]"},
        {"IPv6 host address may not be empty", "an empty IPv6 address"},
        {"unexpected character", "a character where a port or a path should begin"},
        {"extra key/value separator", "a parameter with two ="},
        {"missing key/value separator", "a parameter without ="},
        {"invalid URI query parameter", "a parameter libpq does not know"},
        {"invalid connection option", "a parameter libpq does not know"},
        {"unexpected spaces found", "a space that is not percent-escaped (%20)"},
    };
    const QByteArray said(libpq ? libpq : "");
    for (const auto &[prefix, words] : kKnown) {
        if (said.startsWith(prefix))
            return QString::fromLatin1(words);
    }
    return QStringLiteral("libpq does not take it as a connection URI");
}

}

std::optional<QString> uriProblem(const QString &uri)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(text(uri).constData(), &error);
    std::optional<QString> problem;
    if (!options)
        problem = problemOf(error);
    PQfreemem(error);
    PQconninfoFree(options);
    return problem;
}

QString placeOf(const QString &uri)
{
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(text(uri).constData(), &error);
    PQfreemem(error);
    QString host;
    QString port;
    QString hostaddr;
    for (PQconninfoOption *o = options; o && o->keyword; ++o) {
        const QString value = o->val ? QString::fromUtf8(o->val) : QString();
        if (qstrcmp(o->keyword, "host") == 0)
            host = value;
        else if (qstrcmp(o->keyword, "hostaddr") == 0)
            hostaddr = value;
        else if (qstrcmp(o->keyword, "port") == 0)
            port = value;
    }
    if (host.isEmpty())
        host = hostaddr;
    PQconninfoFree(options);
    if (port.isEmpty())
        port = QStringLiteral("5432");
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')))
        return QStringLiteral("the socket in %1 (port %2)")
            .arg(host.isEmpty() ? QStringLiteral("the default folder") : host, port);
    return QStringLiteral("%1:%2").arg(host, port);
}

Database::~Database()
{
    if (m_conn)
        PQfinish(m_conn);
}

void Database::fail(const QString &what)
{
    // libpq's messages run over lines: one line here, as every error is.
    m_error = QStringLiteral("the record at %1: %2").arg(m_where, what.simplified());
}

bool Database::wait(bool writing, qint64 deadline)
{
    pollfd fd{PQsocket(m_conn), short(writing ? POLLOUT : POLLIN), 0};
    const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
    if (left <= 0 || fd.fd < 0 || ::poll(&fd, 1, int(left)) <= 0) {
        fail(QStringLiteral("no answer within %1 s").arg(kDeadlineMs / 1000));
        PQfinish(m_conn);
        m_conn = nullptr;
        return false;
    }
    return true;
}

bool Database::connect(const QString &uri)
{
    // Nothing of a URI libpq cannot read is said, not even where it points.
    if (const auto problem = uriProblem(uri)) {
        m_where.clear();
        m_error = QStringLiteral("the record's URI cannot be read: %1").arg(*problem);
        return false;
    }
    m_where = placeOf(uri);
    // Ours first, the URI's after: what the URI says wins. Keepalives and
    // a user timeout make a vanished server an error, not minutes of TCP.
    const char *keywords[] = {"application_name",
                              "connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "dbname",
                              nullptr};
    const QByteArray target = text(uri);
    const char *values[] = {"tessavo-cli", "10", "1", "5", "2", "3", "10000", target.constData(), nullptr};
    m_conn = PQconnectStartParams(keywords, values, 1);
    if (!m_conn) {
        fail(QStringLiteral("out of memory"));
        return false;
    }
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + kDeadlineMs;
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED || PQstatus(m_conn) == CONNECTION_BAD) {
            fail(QString::fromUtf8(PQerrorMessage(m_conn)));
            PQfinish(m_conn);
            m_conn = nullptr;
            return false;
        }
        if (!wait(status == PGRES_POLLING_WRITING, deadline))
            return false;
        status = PQconnectPoll(m_conn);
    }
    PQsetnonblocking(m_conn, 1);
    return true;
}

PGresult *Database::run(const char *sql, const std::vector<std::optional<QByteArray>> &parameters)
{
    m_state.clear();
    if (!m_conn) {
        if (m_error.isEmpty())
            fail(QStringLiteral("not connected"));
        return nullptr;
    }
    std::vector<const char *> values;
    values.reserve(parameters.size());
    for (const auto &p : parameters)
        values.push_back(p ? p->constData() : nullptr);
    if (!PQsendQueryParams(m_conn, sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0)) {
        fail(QString::fromUtf8(PQerrorMessage(m_conn)));
        return nullptr;
    }
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + kDeadlineMs;
    int flushed;
    while ((flushed = PQflush(m_conn)) == 1) {
        if (!wait(true, deadline))
            return nullptr;
    }
    Result last;
    for (;;) {
        if (!PQconsumeInput(m_conn)) {
            fail(QString::fromUtf8(PQerrorMessage(m_conn)));
            return nullptr;
        }
        if (PQisBusy(m_conn)) {
            if (!wait(false, deadline))
                return nullptr;
            continue;
        }
        PGresult *r = PQgetResult(m_conn);
        if (!r)
            break;
        last.reset(r);
    }
    const ExecStatusType status = last ? PQresultStatus(last.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        m_state = last ? QString::fromUtf8(PQresultErrorField(last.get(), PG_DIAG_SQLSTATE)) : QString();
        fail(last ? QString::fromUtf8(PQresultErrorMessage(last.get())) : QString::fromUtf8(PQerrorMessage(m_conn)));
        // A connection whose answer is lost is not trusted again.
        if (PQstatus(m_conn) != CONNECTION_OK) {
            PQfinish(m_conn);
            m_conn = nullptr;
        }
        return nullptr;
    }
    return last.release();
}

bool Database::runOk(const char *sql, const std::vector<std::optional<QByteArray>> &parameters)
{
    PGresult *r = run(sql, parameters);
    PQclear(r);
    return r != nullptr;
}

namespace {

bool makeSchema(Database &db)
{
    if (!db.runOk("BEGIN"))
        return false;
    for (const char *statement : kSchema) {
        if (!db.runOk(statement)) {
            db.runOk("ROLLBACK");
            return false;
        }
    }
    const bool made = db.runOk("INSERT INTO tessavo.meta VALUES ('schema', $1) ON CONFLICT (key) DO UPDATE SET value "
                               "= EXCLUDED.value",
                               {QByteArray::number(kSchemaVersion)})
                      && db.runOk("COMMIT");
    if (!made)
        db.runOk("ROLLBACK");
    return made;
}

}

QString checkSchema(Database &db, bool make)
{
    Result r(db.run("SELECT value FROM tessavo.meta WHERE key = 'schema'"));
    // No schema yet (3F000), or no table in it (42P01): made where the role
    // may, else its owner's to make.
    if (!r && (db.state() == QLatin1String("3F000") || db.state() == QLatin1String("42P01"))) {
        if (make && makeSchema(db))
            return QString();
        if (make && !db.connected())
            return db.error();
        return QStringLiteral("the database at %1 has no tessavo schema%2: run tessavo-cli record init URI as the "
                              "database's owner")
            .arg(db.where(), make ? QStringLiteral(", and this role may not make one") : QString());
    }
    if (!r)
        return db.error();
    const int version = PQntuples(r.get()) > 0 ? cell(r.get(), 0, 0).toInt() : 0;
    if (version > kSchemaVersion)
        return QStringLiteral("the tessavo schema at %1 is version %2, newer than this program's %3: update "
                              "tessavo-cli")
            .arg(db.where())
            .arg(version)
            .arg(kSchemaVersion);
    if (version < kSchemaVersion && !(make && makeSchema(db)))
        return QStringLiteral("the tessavo schema at %1 is version %2, older than this program's %3: run "
                              "tessavo-cli record init URI as the database's owner")
            .arg(db.where())
            .arg(version)
            .arg(kSchemaVersion);
    return QString();
}

bool initialiseDatabase(const QString &uri, QString *said, QString *error)
{
    Database db;
    if (!db.connect(uri)) {
        *error = db.error();
        return false;
    }
    if (!makeSchema(db)) {
        *error = db.error();
        return false;
    }
    *said = QStringLiteral("the tessavo schema at %1 is at version %2").arg(db.where()).arg(kSchemaVersion);
    return true;
}

bool PgRecord::open(const QString &uri, const QString &station, QString *error)
{
    m_station = station;
    if (!m_db.connect(uri)) {
        *error = m_db.error();
        return false;
    }
    if (const QString why = checkSchema(m_db, true); !why.isEmpty()) {
        *error = why;
        return false;
    }
    return true;
}

QJsonObject PgRecord::stamped(QJsonObject line, const QString &event) const
{
    line.insert(QStringLiteral("event"), event);
    if (!line.contains(QStringLiteral("time")))
        line.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    line.insert(QStringLiteral("station"), m_station);
    return line;
}

// Lines in one statement, in their order: the server takes the columns
// from each line itself.
bool PgRecord::insert(const std::vector<QJsonObject> &lines)
{
    if (lines.empty())
        return true;
    QJsonArray all;
    for (const QJsonObject &line : lines)
        all.append(line);
    return m_db.runOk("INSERT INTO tessavo.events (time, station, event, transport, serial, mac, line) SELECT "
                      "(l->>'time')::timestamptz, l->>'station', l->>'event', l->>'transport', l->>'serial', "
                      "COALESCE(l->>'mac', ''), l FROM jsonb_array_elements($1::jsonb) WITH ORDINALITY AS a(l, n) "
                      "ORDER BY n",
                      {QJsonDocument(all).toJson(QJsonDocument::Compact)});
}

// The events waiting, and the claims their cameras let go, in the open
// transaction.
bool PgRecord::flushPending()
{
    std::vector<QJsonObject> lines;
    lines.reserve(m_pending.size());
    for (const Pending &p : m_pending)
        lines.push_back(p.line);
    if (!insert(lines))
        return false;
    for (const Pending &p : m_pending) {
        if (!p.release)
            continue;
        // The claim as it was before this station took it, where it is
        // still this station's for this content.
        std::vector<std::optional<QByteArray>> key = cameraKey(p.release->camera);
        key.push_back(p.release->taken.content);
        key.push_back(p.release->taken.station.value_or(text(m_station)));
        key.push_back(p.release->taken.claimed);
        key.push_back(text(m_station));
        key.push_back(p.release->content);
        if (!m_db.runOk("UPDATE tessavo.claims SET content = $4, station = $5, claimed = COALESCE($6::timestamptz, "
                        "claimed) WHERE transport = $1 AND serial = $2 AND mac = $3 AND station = $7 AND content = $8",
                        key))
            return false;
    }
    return true;
}

namespace {

QJsonObject keyObject(const CameraIdentity &camera)
{
    const std::vector<std::optional<QByteArray>> k = cameraKey(camera);
    return {{QStringLiteral("transport"), QString::fromUtf8(*k[0])},
            {QStringLiteral("serial"), QString::fromUtf8(*k[1])},
            {QStringLiteral("mac"), QString::fromUtf8(*k[2])}};
}

// A row's key as the server gives it back, in columns 0 to 2.
QString keyOfRow(const PGresult *r, int row)
{
    return cell(r, row, 0) + QChar(0x1f) + cell(r, row, 1) + QChar(0x1f) + cell(r, row, 2);
}

// The claims of a batch's cameras, their keys in $1 (a jsonb array).
constexpr const char *kBatchKeys = "(SELECT DISTINCT * FROM jsonb_to_recordset($1::jsonb) AS k(transport text, "
                                   "serial text, mac text)) k USING (transport, serial, mac)";

QString keyOf(const CameraIdentity &camera)
{
    const std::vector<std::optional<QByteArray>> k = cameraKey(camera);
    return QString::fromUtf8(*k[0]) + QChar(0x1f) + QString::fromUtf8(*k[1]) + QChar(0x1f) + QString::fromUtf8(*k[2]);
}

}

// The batch's claims taken (or kept) for their contents, a few statements
// for the whole batch: why each camera is another's, or nullopt; false
// when the transaction failed.
bool PgRecord::claim(const std::vector<Writing> &batch, std::vector<std::optional<QString>> &refused)
{
    refused.assign(batch.size(), std::nullopt);
    QJsonArray keys;
    for (const Writing &w : batch)
        keys.append(keyObject(w.camera));
    const QByteArray keyList = QJsonDocument(keys).toJson(QJsonDocument::Compact);

    // What the claims were, so that a camera left untouched gives back just
    // that: a claim this station held already is kept, one moved with
    // --again goes back to its station. Locked in one order by every
    // station, so that two racing for the same cameras wait for each other
    // instead of deadlocking.
    Result before(m_db.run(QByteArray("SELECT c.transport, c.serial, c.mac, c.content, c.station, c.claimed FROM "
                                      "tessavo.claims c JOIN ")
                               + kBatchKeys + " ORDER BY c.transport, c.serial, c.mac FOR UPDATE OF c",
                           {keyList}));
    if (!before)
        return false;
    std::map<QString, Taken> was;
    for (int row = 0; row < PQntuples(before.get()); ++row) {
        if (PQgetisnull(before.get(), row, 3))
            continue;
        was[keyOfRow(before.get(), row)] =
            Taken{QByteArray(PQgetvalue(before.get(), row, 3)), QByteArray(PQgetvalue(before.get(), row, 4)),
                  QByteArray(PQgetvalue(before.get(), row, 5))};
    }

    // One statement may touch a row once: a key twice in the batch (two
    // cameras alike, neither with a MAC) waits for a round of its own, and
    // --again is a round of its own too.
    std::map<QString, int> seen;
    std::vector<int> round(batch.size());
    int rounds = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        round[i] = 2 * seen[keyOf(batch[i].camera)]++ + (batch[i].again ? 1 : 0);
        rounds = std::max(rounds, round[i] + 1);
    }
    std::vector<bool> took(batch.size(), false);
    for (int r = 0; r < rounds; ++r) {
        QJsonArray rows;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (round[i] != r)
                continue;
            QJsonObject row = keyObject(batch[i].camera);
            row.insert(QStringLiteral("content"), QString::fromLatin1(batch[i].content.toHex()));
            rows.append(row);
        }
        if (rows.isEmpty())
            continue;
        // Conditional, so that a station that inserted a claim since the
        // SELECT (none was there to lock) is waited for and then obeyed.
        Result taken(m_db.run(
            "INSERT INTO tessavo.claims (transport, serial, mac, content, station) SELECT transport, serial, mac, "
            "content, $2 FROM jsonb_to_recordset($1::jsonb) AS k(transport text, serial text, mac text, content text) "
            "ORDER BY transport, serial, mac ON CONFLICT (transport, serial, mac) DO UPDATE SET content = "
            "EXCLUDED.content, station = EXCLUDED.station, claimed = now() WHERE tessavo.claims.content IS NULL OR "
            "tessavo.claims.content = EXCLUDED.content OR $3::boolean RETURNING transport, serial, mac",
            {QJsonDocument(rows).toJson(QJsonDocument::Compact), text(m_station),
             r % 2 ? QByteArray("true") : QByteArray("false")}));
        if (!taken)
            return false;
        std::map<QString, int> got;
        for (int row = 0; row < PQntuples(taken.get()); ++row)
            ++got[keyOfRow(taken.get(), row)];
        for (std::size_t i = 0; i < batch.size(); ++i)
            if (round[i] == r && got[keyOf(batch[i].camera)] > 0)
                took[i] = true;
    }

    bool anyRefused = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const QString key = batch[i].camera.key();
        if (!took[i]) {
            anyRefused = true;
            continue;
        }
        const auto w = was.find(keyOf(batch[i].camera));
        const bool held =
            w != was.end() && w->second.content == batch[i].content.toHex() && w->second.station == text(m_station);
        if (held)
            m_taken.erase(key);
        else
            m_taken[key] = w != was.end() ? w->second : Taken{};
    }
    if (!anyRefused)
        return true;
    Result whose(m_db.run(QByteArray("SELECT c.transport, c.serial, c.mac, c.station, to_char(c.claimed AT TIME "
                                     "ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), c.content FROM "
                                     "tessavo.claims c JOIN ")
                              + kBatchKeys,
                          {keyList}));
    if (!whose)
        return false;
    std::map<QString, QString> message;
    for (int row = 0; row < PQntuples(whose.get()); ++row)
        message[keyOfRow(whose.get(), row)] =
            QStringLiteral("claimed by station %1 at %2 for another content (%3): not written; --again writes it")
                .arg(cell(whose.get(), row, 3), cell(whose.get(), row, 4), cell(whose.get(), row, 5));
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (took[i])
            continue;
        const auto m = message.find(keyOf(batch[i].camera));
        if (m == message.end())
            return false;
        refused[i] = m->second;
    }
    return true;
}

std::vector<Verdict> PgRecord::writing(const std::vector<Writing> &batch)
{
    for (int attempt = 0;; ++attempt) {
        std::vector<Verdict> verdicts(batch.size());
        std::vector<std::optional<QString>> refused;
        bool kept = m_db.runOk("BEGIN") && flushPending() && claim(batch, refused);
        if (kept) {
            std::vector<QJsonObject> lines;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (refused[i])
                    verdicts[i] = Verdict{Verdict::Is::Refused, *refused[i]};
                else
                    lines.push_back(stamped(batch[i].fields, QStringLiteral("writing")));
            }
            kept = insert(lines);
        }
        // A COMMIT whose answer is lost counts as not made: no camera is
        // touched.
        if (kept && m_db.runOk("COMMIT")) {
            m_pending.clear();
            return verdicts;
        }
        m_error = m_db.error();
        if (!m_db.connected())
            break;
        const QString state = m_db.state();
        m_db.runOk("ROLLBACK");
        // The server's own word that another transaction won: tried again.
        if (attempt >= 2 || (state != QLatin1String("40P01") && state != QLatin1String("40001")))
            break;
    }
    return std::vector<Verdict>(batch.size(), Verdict{Verdict::Is::Lost, QString()});
}

bool PgRecord::outcome(const CameraIdentity &camera, const QJsonObject &fields, bool ok, bool untouched)
{
    QJsonObject line = stamped(fields, QStringLiteral("outcome"));
    line.insert(QStringLiteral("ok"), ok);
    Pending p{line, std::nullopt};
    // A camera nothing was sent to gives back the claim it took; one that
    // may have changed keeps it.
    const auto taken = m_taken.find(camera.key());
    if (taken != m_taken.end()) {
        if (untouched && !ok)
            p.release = Release{camera, taken->second, fields.value(QStringLiteral("content")).toString().toLatin1()};
        m_taken.erase(taken);
    }
    m_pending.push_back(p);
    return true;
}

bool PgRecord::note(const QString &event, const QJsonObject &fields)
{
    m_pending.push_back({stamped(fields, event), std::nullopt});
    return true;
}

bool PgRecord::sync()
{
    if (m_pending.empty())
        return true;
    if (m_db.runOk("BEGIN") && flushPending() && m_db.runOk("COMMIT")) {
        m_pending.clear();
        return true;
    }
    m_error = m_db.error();
    if (m_db.connected())
        m_db.runOk("ROLLBACK");
    return false;
}

bool PgRecord::provisioned(const CameraIdentity &camera, const QByteArray &content) const
{
    Result r(m_db.run("SELECT line->>'ok', line->>'content' FROM tessavo.events WHERE event = 'outcome' AND transport "
                      "= $1 AND serial = $2 AND mac = $3 ORDER BY id DESC LIMIT 1",
                      cameraKey(camera)));
    return r && PQntuples(r.get()) == 1 && cell(r.get(), 0, 0) == QLatin1String("true")
           && cell(r.get(), 0, 1) == QString::fromLatin1(content.toHex());
}

std::optional<std::vector<QJsonObject>> databaseEvents(const QString &uri, const Filter &filter, QString *error,
                                                       bool *absent)
{
    Database db;
    if (!db.connect(uri)) {
        *error = db.error();
        return std::nullopt;
    }
    if (const QString why = checkSchema(db, false); !why.isEmpty()) {
        *absent = db.state() == QLatin1String("3F000") || db.state() == QLatin1String("42P01");
        *error = why;
        return std::nullopt;
    }
    // The placeholders are numbers; every value a parameter.
    QByteArray sql = "SELECT line FROM tessavo.events WHERE ($1 = '' OR station = $1) AND ($2::timestamptz IS NULL "
                     "OR time >= $2::timestamptz)";
    std::vector<std::optional<QByteArray>> p{
        text(filter.station), filter.since.isValid()
                                  ? std::optional<QByteArray>(text(filter.since.toUTC().toString(Qt::ISODateWithMs)))
                                  : std::nullopt};
    if (!filter.serials.isEmpty()) {
        QByteArrayList any;
        for (const QString &serial : filter.serials) {
            p.push_back(text(serial));
            any << "$" + QByteArray::number(qsizetype(p.size()));
        }
        sql += " AND serial IN (" + any.join(", ") + ")";
    }
    sql += " ORDER BY id";
    Result r(db.run(sql.constData(), p));
    if (!r) {
        *error = db.error();
        return std::nullopt;
    }
    std::vector<QJsonObject> events;
    events.reserve(std::size_t(PQntuples(r.get())));
    for (int row = 0; row < PQntuples(r.get()); ++row)
        events.push_back(QJsonDocument::fromJson(cell(r.get(), row, 0).toUtf8()).object());
    return events;
}

}
