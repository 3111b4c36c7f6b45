#include "record/pgrecord.h"

#include "record/history.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <poll.h>

#include <algorithm>
#include <memory>

#include "record/libpqcalls.h"

namespace record {

namespace {

// How long one connection or one statement may take: a server that does
// not answer within it (a cable out, a host down, a server stopped) is lost.
qint64 g_deadlineMs = Database::kDeadlineMs;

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
    if (QString missing; !libpq::load(&missing))
        return missing;
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(text(uri).constData(), &error);
    std::optional<QString> problem;
    if (!options)
        problem = problemOf(error);
    PQfreemem(error);
    PQconninfoFree(options);
    return problem;
}

namespace {

// The hosts of a URI, in its order, as libpq reads its comma lists: a port
// for each, or one for all; a socket's folder as a host of its own.
struct Host
{
    QString host;
    QString hostaddr;
    QString port;

    QString text() const
    {
        const QString name = host.isEmpty() ? hostaddr : host;
        if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
            return QStringLiteral("the socket in %1 (port %2)")
                .arg(name.isEmpty() ? QStringLiteral("the default folder") : name, port);
        return QStringLiteral("%1:%2").arg(name, port);
    }
};

std::vector<Host> hostsOf(const PQconninfoOption *options)
{
    QStringList hosts;
    QStringList addresses;
    QStringList ports;
    for (const PQconninfoOption *o = options; o && o->keyword; ++o) {
        const QStringList values = o->val ? QString::fromUtf8(o->val).split(QLatin1Char(',')) : QStringList();
        if (qstrcmp(o->keyword, "host") == 0)
            hosts = values;
        else if (qstrcmp(o->keyword, "hostaddr") == 0)
            addresses = values;
        else if (qstrcmp(o->keyword, "port") == 0)
            ports = values;
    }
    const int n = std::max<int>({1, int(hosts.size()), int(addresses.size())});
    std::vector<Host> all;
    for (int i = 0; i < n; ++i) {
        Host h{hosts.value(i), addresses.value(i), ports.size() == 1 ? ports.first() : ports.value(i)};
        if (h.port.isEmpty())
            h.port = QStringLiteral("5432");
        all.push_back(h);
    }
    return all;
}

QString hostsText(const std::vector<Host> &hosts)
{
    QStringList said;
    for (const Host &h : hosts)
        said << h.text();
    return said.join(QLatin1String(", "));
}

struct OptionsFree
{
    void operator()(PQconninfoOption *o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

Options optionsOf(const QString &uri)
{
    char *error = nullptr;
    Options options(PQconninfoParse(text(uri).constData(), &error));
    PQfreemem(error);
    return options;
}

}

QString placeOf(const QString &uri)
{
    if (!libpq::load(nullptr))
        return QStringLiteral("the database the URI names");
    const Options options = optionsOf(uri);
    return hostsText(hostsOf(options.get()));
}

void Database::setDeadlineMs(qint64 ms)
{
    g_deadlineMs = std::max<qint64>(1000, ms);
}

qint64 Database::deadlineMs()
{
    return g_deadlineMs;
}

Database::~Database()
{
    if (m_settled) {
        for (PGresult *r : m_settled->results)
            PQclear(r);
    }
    if (m_under) {
        for (PGresult *r : m_under->results)
            PQclear(r);
    }
    if (m_conn)
        PQfinish(m_conn);
}

void Database::fail(const QString &what)
{
    // libpq's messages run over lines: one line here, as every error is.
    m_error = QStringLiteral("the record at %1: %2").arg(where(), what.simplified());
}

void Database::drop()
{
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
    m_prepared.clear();
}

bool Database::wait(bool writing, qint64 deadline)
{
    pollfd fd{PQsocket(m_conn), short(writing ? POLLOUT : POLLIN), 0};
    const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
    if (left <= 0 || fd.fd < 0 || ::poll(&fd, 1, int(left)) <= 0) {
        fail(QStringLiteral("no answer within %1 s").arg(double(g_deadlineMs) / 1000, 0, 'g', 3));
        drop();
        return false;
    }
    return true;
}

// One host, by libpq's own polling, within the deadline; *why when not.
bool Database::connectTo(const std::vector<const char *> &keywords, const std::vector<const char *> &values,
                         qint64 deadline, QString *why)
{
    m_conn = PQconnectStartParams(keywords.data(), values.data(), 0);
    if (!m_conn) {
        *why = QStringLiteral("out of memory");
        return false;
    }
    PostgresPollingStatusType status = PGRES_POLLING_WRITING;
    while (status != PGRES_POLLING_OK) {
        if (status == PGRES_POLLING_FAILED || PQstatus(m_conn) == CONNECTION_BAD) {
            *why = QString::fromUtf8(PQerrorMessage(m_conn)).simplified();
            drop();
            return false;
        }
        pollfd fd{PQsocket(m_conn), short(status == PGRES_POLLING_WRITING ? POLLOUT : POLLIN), 0};
        const qint64 left = deadline - QDateTime::currentMSecsSinceEpoch();
        if (left <= 0 || fd.fd < 0 || ::poll(&fd, 1, int(left)) <= 0) {
            *why = QStringLiteral("no answer within %1 s").arg(double(deadline - m_started) / 1000, 0, 'f', 1);
            drop();
            return false;
        }
        status = PQconnectPoll(m_conn);
    }
    PQsetnonblocking(m_conn, 1);
    return true;
}

bool Database::connect(const QString &uri, qint64 deadlineMs)
{
    drop();
    if (!libpq::load(&m_error)) {
        m_hosts.clear();
        return false;
    }
    // Nothing of a URI libpq cannot read is said, not even where it points.
    if (const auto problem = uriProblem(uri)) {
        m_hosts.clear();
        m_error = QStringLiteral("the record's URI cannot be read: %1").arg(*problem);
        return false;
    }
    const Options options = optionsOf(uri);
    const std::vector<Host> hosts = hostsOf(options.get());
    m_hosts = hostsText(hosts);
    // Ours first, the URI's after: what the URI says wins. Keepalives and a
    // user timeout make a vanished server an error, not minutes of TCP. The
    // hosts are tried here one by one, each with its share of the deadline:
    // libpq's connect_timeout is not kept by a connection that is polled.
    std::vector<QByteArray> keys{"application_name",    "keepalives",       "keepalives_idle",
                                 "keepalives_interval", "keepalives_count", "tcp_user_timeout"};
    std::vector<QByteArray> vals{"tessavo-cli", "1", "5", "2", "3", "10000"};
    for (const PQconninfoOption *o = options.get(); o && o->keyword; ++o) {
        if (!o->val || !qstrcmp(o->keyword, "host") || !qstrcmp(o->keyword, "hostaddr") || !qstrcmp(o->keyword, "port"))
            continue;
        const auto known = std::find(keys.begin(), keys.end(), QByteArray(o->keyword));
        if (known != keys.end())
            vals[std::size_t(known - keys.begin())] = o->val;
        else {
            keys.emplace_back(o->keyword);
            vals.emplace_back(o->val);
        }
    }
    const std::size_t fixed = keys.size();
    keys.insert(keys.end(), {"host", "hostaddr", "port"});
    vals.resize(keys.size());
    m_started = QDateTime::currentMSecsSinceEpoch();
    const qint64 deadline = m_started + deadlineMs;
    QStringList said;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        vals[fixed] = text(hosts[i].host);
        vals[fixed + 1] = text(hosts[i].hostaddr);
        vals[fixed + 2] = text(hosts[i].port);
        std::vector<const char *> k;
        std::vector<const char *> v;
        for (std::size_t j = 0; j < keys.size(); ++j) {
            if (j >= fixed && vals[j].isEmpty())
                continue; // libpq's own default for it
            k.push_back(keys[j].constData());
            v.push_back(vals[j].constData());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 share = now + (deadline - now) / qint64(hosts.size() - i);
        m_started = now;
        QString why;
        if (connectTo(k, v, share, &why)) {
            // What the server says on the side (a shutdown's FATAL, a
            // WARNING) is not printed raw: its effects are said our way.
            PQsetNoticeProcessor(
                m_conn, [](void *, const char *) {}, nullptr);
            m_where = hosts[i].text();
            m_error.clear();
            return true;
        }
        said << (hosts.size() > 1 ? hosts[i].text() + QStringLiteral(": ") + why : why);
    }
    m_error = QStringLiteral("the record at %1: %2").arg(m_hosts, said.join(QLatin1String("; ")));
    return false;
}

// A pipeline under way is read to its end first: a statement sent now
// would join it, and its answers be taken for this one's.
void Database::settle()
{
    if (!m_under)
        return;
    std::vector<PGresult *> results;
    for (;;) {
        if (const std::optional<Done> done = pollUnder(&results)) {
            m_settled = Settled{*done, std::move(results), m_error, m_state};
            return;
        }
        pollfd fd{socket(), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
}

PGresult *Database::run(const char *sql, const std::vector<std::optional<QByteArray>> &parameters)
{
    settle();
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
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + g_deadlineMs;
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

int Database::socket() const
{
    return m_conn ? PQsocket(m_conn) : -1;
}

void Database::consumeNotices()
{
    if (!m_conn || !PQconsumeInput(m_conn)) {
        if (m_conn && PQstatus(m_conn) != CONNECTION_OK) {
            fail(QString::fromUtf8(PQerrorMessage(m_conn)));
            drop();
        }
        return;
    }
    while (PGnotify *notice = PQnotifies(m_conn))
        PQfreemem(notice);
}

bool Database::beginAll(const std::vector<Statement> &statements)
{
    settle();
    m_state.clear();
    if (!m_conn) {
        if (m_error.isEmpty())
            fail(QStringLiteral("not connected"));
        return false;
    }
    if (!PQenterPipelineMode(m_conn)) {
        fail(QString::fromUtf8(PQerrorMessage(m_conn)));
        return false;
    }
    m_under = Under{QDateTime::currentMSecsSinceEpoch() + g_deadlineMs, statements.size(), {}, {}, 0, {}, false};
    for (const Statement &st : statements) {
        std::vector<const char *> values;
        values.reserve(st.parameters.size());
        for (const auto &p : st.parameters)
            values.push_back(p ? p->constData() : nullptr);
        auto prepared = m_prepared.find(st.sql);
        if (prepared == m_prepared.end()) {
            // Never a name used before: one whose preparation failed is not reused.
            const QByteArray name = "tessavo_" + QByteArray::number(m_preparedNames++);
            if (!PQsendPrepare(m_conn, name.constData(), st.sql.constData(), int(values.size()), nullptr))
                break;
            m_under->prepares.push_back(true);
            m_under->prepared.push_back(st.sql);
            prepared = m_prepared.emplace(st.sql, name).first;
        }
        if (!PQsendQueryPrepared(m_conn, prepared->second.constData(), int(values.size()), values.data(), nullptr,
                                 nullptr, 0))
            break;
        m_under->prepares.push_back(false);
    }
    // Whatever went wrong while sending shows when its answer is read.
    PQpipelineSync(m_conn);
    PQflush(m_conn);
    return true;
}

std::optional<Database::Done> Database::pollAll(std::vector<PGresult *> *results)
{
    results->clear();
    if (m_settled) {
        Settled settled = std::move(*m_settled);
        m_settled.reset();
        *results = std::move(settled.results);
        m_error = settled.error;
        m_state = settled.state;
        return settled.done;
    }
    return pollUnder(results);
}

std::optional<Database::Done> Database::pollUnder(std::vector<PGresult *> *results)
{
    results->clear();
    if (!m_under)
        return Done::RolledBack;
    const auto lost = [&](const QString &why) {
        fail(why);
        for (PGresult *r : m_under->results)
            PQclear(r);
        m_under.reset();
        drop();
        return Done::Unknown;
    };
    if (QDateTime::currentMSecsSinceEpoch() >= m_under->deadline)
        return lost(QStringLiteral("no answer within %1 s").arg(double(g_deadlineMs) / 1000, 0, 'g', 3));
    if (PQflush(m_conn) < 0 || !PQconsumeInput(m_conn))
        return lost(QString::fromUtf8(PQerrorMessage(m_conn)));
    // A result (and its end) for each statement, then the sync's.
    while (!PQisBusy(m_conn)) {
        PGresult *r = PQgetResult(m_conn);
        if (!r)
            continue; // the end of one statement's results
        const ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_PIPELINE_SYNC) {
            PQclear(r);
            PQexitPipelineMode(m_conn);
            Under done = std::move(*m_under);
            m_under.reset();
            if (done.failed || done.results.size() != done.statements) {
                for (PGresult *each : done.results)
                    PQclear(each);
                if (!done.failed)
                    fail(QStringLiteral("a statement gave no result"));
                return Done::RolledBack;
            }
            *results = std::move(done.results);
            return Done::Committed;
        }
        // A preparation's result is not a statement's; one the server skipped
        // (a statement before it failed) made nothing, and is made again.
        const bool preparation = m_under->answered < m_under->prepares.size() && m_under->prepares[m_under->answered];
        if (preparation) {
            const std::size_t nth = std::size_t(
                std::count(m_under->prepares.begin(), m_under->prepares.begin() + long(m_under->answered), true));
            if (status != PGRES_COMMAND_OK && nth < m_under->prepared.size())
                m_prepared.erase(m_under->prepared[nth]);
        }
        ++m_under->answered;
        if ((status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) && preparation) {
            PQclear(r);
            continue;
        }
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            m_under->results.push_back(r);
            continue;
        }
        if (!m_under->failed && status != PGRES_PIPELINE_ABORTED) {
            m_state = QString::fromUtf8(PQresultErrorField(r, PG_DIAG_SQLSTATE));
            fail(QString::fromUtf8(PQresultErrorMessage(r)));
        }
        m_under->failed = true;
        PQclear(r);
    }
    if (PQstatus(m_conn) != CONNECTION_OK)
        return lost(QString::fromUtf8(PQerrorMessage(m_conn)));
    return std::nullopt;
}

Database::Done Database::runAll(const std::vector<Statement> &statements, std::vector<PGresult *> *results)
{
    if (!beginAll(statements))
        return Done::RolledBack;
    // Its own answers: a batch that beginAll settled waits for its caller.
    for (;;) {
        if (const std::optional<Done> done = pollUnder(results))
            return *done;
        pollfd fd{socket(), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }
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
    m_uri = uri;
    m_station = station;
    m_run = QString::number(QRandomGenerator::system()->generate64(), 36);
    if (!m_db.connect(uri, Database::deadlineMs())) {
        *error = m_db.error();
        return false;
    }
    if (const QString why = checkSchema(m_db, true); !why.isEmpty()) {
        *error = why;
        return false;
    }
    Result last(m_db.run("SELECT COALESCE(max(id), 0) FROM tessavo.events"));
    if (!last) {
        *error = m_db.error();
        return false;
    }
    m_lastId = cell(last.get(), 0, 0);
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

QString PgRecord::nextBatch()
{
    return QStringLiteral("%1-%2").arg(m_run).arg(++m_batches);
}

namespace {

// Lines in one statement, in their order: the server takes the columns from
// each line itself, and says the highest id it gave.
Statement insertLines(const QJsonArray &lines)
{
    return {"WITH added AS (INSERT INTO tessavo.events (time, station, event, transport, serial, mac, line) SELECT "
            "(l->>'time')::timestamptz, l->>'station', l->>'event', l->>'transport', l->>'serial', "
            "COALESCE(l->>'mac', ''), l FROM jsonb_array_elements($1::jsonb) WITH ORDINALITY AS a(l, n) ORDER BY n "
            "RETURNING id) SELECT max(id) FROM added",
            {QJsonDocument(lines).toJson(QJsonDocument::Compact)}};
}

}

// The events waiting, and the claims their cameras let go: the claim as it
// was before this station took it, where it is still this station's for
// that content.
void PgRecord::queuePending(std::vector<Statement> &statements, const QString &batch)
{
    QJsonArray lines;
    QJsonArray releases;
    for (const Pending &p : m_pending) {
        QJsonObject line = p.line;
        line.insert(QStringLiteral("batch"), batch);
        lines.append(line);
        if (!p.release)
            continue;
        const std::vector<std::optional<QByteArray>> k = cameraKey(p.release->camera);
        const auto json = [](const std::optional<QByteArray> &v) {
            return v ? QJsonValue(QString::fromUtf8(*v)) : QJsonValue(QJsonValue::Null);
        };
        releases.append(QJsonObject{{QStringLiteral("transport"), QString::fromUtf8(*k[0])},
                                    {QStringLiteral("serial"), QString::fromUtf8(*k[1])},
                                    {QStringLiteral("mac"), QString::fromUtf8(*k[2])},
                                    {QStringLiteral("was"), json(p.release->taken.content)},
                                    {QStringLiteral("wasstation"), json(p.release->taken.station)},
                                    {QStringLiteral("wasclaimed"), json(p.release->taken.claimed)},
                                    {QStringLiteral("content"), QString::fromLatin1(p.release->content)}});
    }
    if (!lines.isEmpty()) {
        statements.push_back(insertLines(lines));
        // A follower (history -f) is woken at the commit; it reads by id.
        statements.push_back({"SELECT pg_notify('tessavo_events', $1)", {text(m_station)}});
    }
    if (!releases.isEmpty())
        statements.push_back(
            {"UPDATE tessavo.claims c SET content = r.was, station = COALESCE(r.wasstation, c.station), claimed = "
             "COALESCE(r.wasclaimed::timestamptz, c.claimed) FROM jsonb_to_recordset($1::jsonb) AS r(transport "
             "text, serial text, mac text, was text, wasstation text, wasclaimed text, content text) WHERE "
             "c.transport = r.transport AND c.serial = r.serial AND c.mac = r.mac AND c.station = $2 AND c.content "
             "= r.content",
             {QJsonDocument(releases).toJson(QJsonDocument::Compact), text(m_station)}});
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

struct Results
{
    std::vector<PGresult *> all;
    ~Results()
    {
        for (PGresult *r : all)
            PQclear(r);
    }
};

QString highest(const QString &a, const PGresult *r)
{
    if (!r || PQntuples(r) < 1 || PQgetisnull(r, 0, 0))
        return a;
    const QString b = cell(r, 0, 0);
    return b.toLongLong() > a.toLongLong() ? b : a;
}

}

// One round trip, one transaction: the events waiting and their claims let
// go, the batch's claims taken (or kept) for their contents, its "writing"
// events for the cameras whose claims are this station's now, and what every
// claim is after. The claims are locked in one order by every station, so
// that two racing for the same cameras wait for each other instead of
// deadlocking; the take is conditional, so that a station that inserted a
// claim meanwhile (none was there to lock) is waited for and then obeyed.
std::vector<Verdict> PgRecord::writing(const std::vector<Writing> &batch)
{
    beginWriting(batch);
    for (;;) {
        if (std::optional<std::vector<Verdict>> done = writingDone())
            return *done;
        pollfd in{fd(), POLLIN, 0};
        ::poll(&in, 1, 50);
    }
}

void PgRecord::beginWriting(const std::vector<Writing> &batch)
{
    m_batch = Batch{batch, 0, QString(), 0, 0, {}, std::nullopt};
    if (!away())
        sendBatch();
}

int PgRecord::fd() const
{
    return m_batch && !m_batch->verdicts ? m_db.socket() : -1;
}

// The batch's one round trip, one transaction: the events waiting and their
// claims let go, the batch's claims taken (or kept) for their contents, its
// "writing" events for the cameras whose claims are this station's now, and
// what every claim is after. The claims are locked in one order by every
// station, so that two racing for the same cameras wait for each other
// instead of deadlocking; the take is conditional, so that a station that
// inserted a claim meanwhile (none was there to lock) is waited for and
// then obeyed.
void PgRecord::sendBatch()
{
    Batch &b = *m_batch;
    QJsonArray keys;
    for (const Writing &w : b.writings)
        keys.append(keyObject(w.camera));
    const QByteArray keyList = QJsonDocument(keys).toJson(QJsonDocument::Compact);
    // One statement may touch a row once: a key twice in the batch (two
    // cameras alike, neither with a MAC) waits for a round of its own, and
    // --again is a round of its own too.
    std::map<QString, int> seen;
    std::vector<int> round(b.writings.size());
    int rounds = 0;
    for (std::size_t i = 0; i < b.writings.size(); ++i) {
        round[i] = 2 * seen[keyOf(b.writings[i].camera)]++ + (b.writings[i].again ? 1 : 0);
        rounds = std::max(rounds, round[i] + 1);
    }
    b.id = nextBatch();
    std::vector<Statement> statements;
    // Its writing events wake a follower, whatever else goes with them.
    if (m_pending.empty())
        statements.push_back({"SELECT pg_notify('tessavo_events', $1)", {text(m_station)}});
    queuePending(statements, b.id);
    b.pending = m_pending.size();
    b.pendingStatements = statements.size();
    statements.push_back({QByteArray("SELECT c.transport, c.serial, c.mac, c.content, c.station, c.claimed FROM "
                                     "tessavo.claims c JOIN ")
                              + kBatchKeys + " ORDER BY c.transport, c.serial, c.mac FOR UPDATE OF c",
                          {keyList}});
    for (int r = 0; r < rounds; ++r) {
        QJsonArray rows;
        for (std::size_t i = 0; i < b.writings.size(); ++i) {
            if (round[i] != r)
                continue;
            QJsonObject row = keyObject(b.writings[i].camera);
            row.insert(QStringLiteral("content"), QString::fromLatin1(b.writings[i].content.toHex()));
            rows.append(row);
        }
        if (rows.isEmpty())
            continue;
        statements.push_back(
            {"INSERT INTO tessavo.claims (transport, serial, mac, content, station) SELECT transport, serial, "
             "mac, content, $2 FROM jsonb_to_recordset($1::jsonb) AS k(transport text, serial text, mac text, "
             "content text) ORDER BY transport, serial, mac ON CONFLICT (transport, serial, mac) DO UPDATE SET "
             "content = EXCLUDED.content, station = EXCLUDED.station, claimed = now() WHERE "
             "tessavo.claims.content IS NULL OR tessavo.claims.content = EXCLUDED.content OR $3::boolean",
             {QJsonDocument(rows).toJson(QJsonDocument::Compact), text(m_station),
              r % 2 ? QByteArray("true") : QByteArray("false")}});
    }
    b.lines = QJsonArray();
    for (const Writing &w : b.writings) {
        QJsonObject line = stamped(w.fields, QStringLiteral("writing"));
        line.insert(QStringLiteral("batch"), b.id);
        b.lines.append(line);
    }
    Statement writing = insertLines(b.lines);
    writing.sql.replace("ORDER BY n RETURNING",
                        "WHERE EXISTS (SELECT 1 FROM tessavo.claims c WHERE c.transport = l->>'transport' AND "
                        "c.serial = l->>'serial' AND c.mac = COALESCE(l->>'mac', '') AND c.station = $2 AND "
                        "c.content = l->>'content') ORDER BY n RETURNING");
    writing.parameters.push_back(text(m_station));
    statements.push_back(writing);
    statements.push_back({QByteArray("SELECT c.transport, c.serial, c.mac, c.station, to_char(c.claimed AT TIME "
                                     "ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), c.content FROM "
                                     "tessavo.claims c JOIN ")
                              + kBatchKeys,
                          {keyList}});
    if (!m_db.beginAll(statements)) {
        m_error = m_db.error();
        b.verdicts = std::vector<Verdict>(b.writings.size(), Verdict{Verdict::Is::Lost, QString()});
    }
}

std::optional<std::vector<Verdict>> PgRecord::writingDone()
{
    if (!m_batch)
        return std::nullopt;
    Batch &b = *m_batch;
    const auto finish = [&](std::vector<Verdict> verdicts) {
        m_batch.reset();
        return std::optional<std::vector<Verdict>>(std::move(verdicts));
    };
    if (b.verdicts)
        return finish(*b.verdicts);
    // Answers already read count even where the server went away since.
    if (away() && !m_db.settled())
        return finish(std::vector<Verdict>(b.writings.size(), Verdict{Verdict::Is::Away, QString()}));
    Results results;
    const std::optional<Database::Done> done = m_db.pollAll(&results.all);
    if (!done)
        return std::nullopt;
    if (*done == Database::Done::Unknown) {
        // Whether it committed is looked up once the server is back.
        m_unknown = Unknown{b.id, b.pending, m_taken, m_taken, b.lines};
        m_error = m_db.error();
        return finish(std::vector<Verdict>(b.writings.size(), Verdict{Verdict::Is::Away, QString()}));
    }
    if (*done == Database::Done::RolledBack) {
        m_error = m_db.error();
        if (!m_db.connected())
            return finish(std::vector<Verdict>(b.writings.size(), Verdict{Verdict::Is::Away, QString()}));
        // The server's own word that another transaction won: tried again.
        const QString state = m_db.state();
        if (b.attempt < 2 && (state == QLatin1String("40P01") || state == QLatin1String("40001"))) {
            ++b.attempt;
            sendBatch();
            return std::nullopt;
        }
        return finish(std::vector<Verdict>(b.writings.size(), Verdict{Verdict::Is::Lost, QString()}));
    }
    for (std::size_t i = 0; i < b.pendingStatements; ++i)
        m_lastId = highest(m_lastId, results.all[i]);
    const PGresult *before = results.all[b.pendingStatements];
    m_lastId = highest(m_lastId, results.all[results.all.size() - 2]);
    const PGresult *after = results.all.back();
    // Only the events it carried: those that came meanwhile wait their turn.
    m_pending.erase(m_pending.begin(), m_pending.begin() + qsizetype(std::min(b.pending, m_pending.size())));
    std::map<QString, Taken> was;
    for (int row = 0; row < PQntuples(before); ++row) {
        if (!PQgetisnull(before, row, 3))
            was[keyOfRow(before, row)] =
                Taken{QByteArray(PQgetvalue(before, row, 3)), QByteArray(PQgetvalue(before, row, 4)),
                      QByteArray(PQgetvalue(before, row, 5))};
    }
    std::map<QString, int> now;
    for (int row = 0; row < PQntuples(after); ++row)
        now[keyOfRow(after, row)] = row;
    std::vector<Verdict> verdicts(b.writings.size());
    for (std::size_t i = 0; i < b.writings.size(); ++i) {
        const Writing &w = b.writings[i];
        const QString key = keyOf(w.camera);
        const auto at = now.find(key);
        const QString content = QString::fromLatin1(w.content.toHex());
        const bool ours =
            at != now.end() && cell(after, at->second, 3) == m_station && cell(after, at->second, 5) == content;
        if (!ours) {
            verdicts[i] = at == now.end()
                              ? Verdict{Verdict::Is::Lost, QString()}
                              : Verdict{Verdict::Is::Refused,
                                        QStringLiteral("claimed by station %1 at %2 for another content (%3): not "
                                                       "written; --again writes it")
                                            .arg(cell(after, at->second, 3), cell(after, at->second, 4),
                                                 cell(after, at->second, 5))};
            continue;
        }
        const auto held = was.find(key);
        const bool kept =
            held != was.end() && held->second.content == w.content.toHex() && held->second.station == text(m_station);
        // A claim held before the batch stays held; one taken by it is
        // given back as it was if its camera is left untouched.
        if (!kept)
            m_taken[w.camera.key()] = held != was.end() ? held->second : Taken{};
    }
    return finish(verdicts);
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
    // A writing batch under way carries the events so far: the rest go
    // after it, in their order, never twice.
    if (m_pending.empty() || m_batch)
        return true;
    if (away())
        return false;
    for (int attempt = 0;; ++attempt) {
        const QString id = nextBatch();
        std::vector<Statement> statements;
        queuePending(statements, id);
        Results results;
        const Database::Done done = m_db.runAll(statements, &results.all);
        if (done == Database::Done::Committed) {
            for (const PGresult *r : results.all)
                m_lastId = highest(m_lastId, r);
            m_pending.clear();
            return true;
        }
        m_error = m_db.error();
        if (done == Database::Done::Unknown)
            m_unknown = Unknown{id, m_pending.size(), m_taken, m_taken, QJsonArray()};
        const QString state = m_db.state();
        if (done == Database::Done::RolledBack && m_db.connected() && attempt < 2
            && (state == QLatin1String("40P01") || state == QLatin1String("40001")))
            continue;
        return false;
    }
}

// A transaction whose answer was lost, looked up by its batch among the
// events this station added since it last knew: committed or not, never
// guessed. A writing batch that committed leaves its cameras' "writing"
// events; they were given back untouched meanwhile, which their outcome
// says.
bool PgRecord::resolve()
{
    if (!m_unknown)
        return true;
    Result found(m_db.run("SELECT count(*) FROM tessavo.events WHERE id > $1::bigint AND station = $2 AND "
                          "line->>'batch' = $3",
                          {text(m_lastId), text(m_station), text(m_unknown->batch)}));
    if (!found) {
        m_error = m_db.error();
        return false;
    }
    const bool committed = cell(found.get(), 0, 0).toLongLong() > 0;
    if (committed) {
        m_pending.erase(m_pending.begin(),
                        m_pending.begin() + qsizetype(std::min(m_unknown->pending, m_pending.size())));
        m_taken = m_unknown->takenIfCommitted;
        Result written(m_db.run("SELECT line FROM tessavo.events WHERE id > $1::bigint AND station = $2 AND "
                                "line->>'batch' = $3 AND event = 'writing' ORDER BY id",
                                {text(m_lastId), text(m_station), text(m_unknown->batch)}));
        if (!written) {
            m_error = m_db.error();
            return false;
        }
        for (int row = 0; row < PQntuples(written.get()); ++row) {
            QJsonObject line = QJsonDocument::fromJson(cell(written.get(), row, 0).toUtf8()).object();
            for (const char *drop : {"event", "time", "station", "batch"})
                line.remove(QLatin1String(drop));
            line.insert(QStringLiteral("result"), QStringLiteral("failed"));
            line.insert(QStringLiteral("changed"), false);
            line.insert(QStringLiteral("message"),
                        QStringLiteral("failed before writing: not begun: the record was away when its writing "
                                       "event was made"));
            QJsonObject outcome = stamped(line, QStringLiteral("outcome"));
            outcome.insert(QStringLiteral("ok"), false);
            m_pending.push_back({outcome, std::nullopt});
        }
    } else {
        m_taken = m_unknown->takenBefore;
    }
    m_unknown.reset();
    return true;
}

bool PgRecord::reconnect(int ms)
{
    if (!m_db.connect(m_uri, ms)) {
        m_error = m_db.error();
        return false;
    }
    if (const QString why = checkSchema(m_db, false); !why.isEmpty()) {
        m_error = why;
        return false;
    }
    return resolve() && sync();
}

QString PgRecord::claimedBy(const CameraIdentity &camera) const
{
    if (away())
        return QString();
    std::vector<std::optional<QByteArray>> key = cameraKey(camera);
    key.push_back(text(m_station));
    Result r(m_db.run("SELECT station, to_char(claimed AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
                      "content FROM tessavo.claims WHERE transport = $1 AND serial = $2 AND mac = $3 AND station <> $4 "
                      "AND content IS NOT NULL",
                      key));
    if (!r || PQntuples(r.get()) != 1)
        return QString();
    return QStringLiteral("claimed by station %1 at %2 (%3)")
        .arg(cell(r.get(), 0, 0), cell(r.get(), 0, 1), cell(r.get(), 0, 2));
}

bool PgRecord::provisioned(const CameraIdentity &camera, const QByteArray &content) const
{
    if (away())
        return false;
    Result r(m_db.run("SELECT line->>'ok', line->>'content' FROM tessavo.events WHERE event = 'outcome' AND transport "
                      "= $1 AND serial = $2 AND mac = $3 ORDER BY id DESC LIMIT 1",
                      cameraKey(camera)));
    return r && PQntuples(r.get()) == 1 && cell(r.get(), 0, 0) == QLatin1String("true")
           && cell(r.get(), 0, 1) == QString::fromLatin1(content.toHex());
}

namespace {

// The filter as a condition on tessavo.events, every value a parameter
// (appended to p).
QByteArray conditionOf(const HistoryFilter &filter, std::vector<std::optional<QByteArray>> &p)
{
    const auto next = [&](std::optional<QByteArray> value) {
        p.push_back(std::move(value));
        return "$" + QByteArray::number(qulonglong(p.size()));
    };
    QByteArrayList all{"true"};
    if (!filter.station.isEmpty())
        all << "station = " + next(text(filter.station));
    if (filter.since.isValid())
        all << "time >= " + next(text(filter.since.toUTC().toString(Qt::ISODateWithMs))) + "::timestamptz";
    if (filter.until.isValid())
        all << "time <= " + next(text(filter.until.toUTC().toString(Qt::ISODateWithMs))) + "::timestamptz";
    if (!filter.serials.isEmpty()) {
        QByteArrayList any;
        for (const QString &serial : filter.serials)
            any << next(text(serial));
        all << "serial IN (" + any.join(", ") + ")";
    }
    if (!filter.events.isEmpty()) {
        QByteArrayList any;
        for (const QString &event : filter.events)
            any << next(text(event));
        all << "event IN (" + any.join(", ") + ")";
    }
    if (filter.failed)
        all << "event = 'outcome' AND COALESCE(line->>'ok', 'false') <> 'true'";
    return all.join(" AND ");
}

QJsonObject eventOf(const PGresult *r, int row, int column)
{
    QJsonObject event = QJsonDocument::fromJson(cell(r, row, column).toUtf8()).object();
    // Which transaction made it is the station's own bookkeeping.
    event.remove(QStringLiteral("batch"));
    return event;
}

// A database's history, followed by id: an id is given at insert, not at
// commit, so the ids missing below the highest one read are read again (for
// a while) in case their transaction commits later. Stations NOTIFY at
// each commit, which wakes a follower at once; it looks anyway now and
// then. After a reconnect (a failover too) it reads on from where it was.
class DatabaseHistory : public History
{
public:
    DatabaseHistory(QString uri, HistoryFilter filter)
        : m_uri(std::move(uri))
        , m_filter(std::move(filter))
    {
    }

    bool open(QString *error, bool *absent)
    {
        if (!m_db.connect(m_uri, Database::deadlineMs())) {
            *error = m_db.error();
            return false;
        }
        if (const QString why = checkSchema(m_db, false); !why.isEmpty()) {
            *absent = m_db.state() == QLatin1String("3F000") || m_db.state() == QLatin1String("42P01");
            *error = why;
            return false;
        }
        return true;
    }

    std::optional<std::vector<QJsonObject>> read() override
    {
        std::vector<std::optional<QByteArray>> p;
        const QByteArray where = conditionOf(m_filter, p);
        Result r(m_db.run(("SELECT id, line FROM tessavo.events WHERE " + where + " ORDER BY id").constData(), p));
        if (!r) {
            m_error = m_db.error();
            return std::nullopt;
        }
        std::vector<QJsonObject> events;
        events.reserve(std::size_t(PQntuples(r.get())));
        for (int row = 0; row < PQntuples(r.get()); ++row)
            events.push_back(eventOf(r.get(), row, 1));
        // Where a follower starts: the highest id, and the missing ones just
        // below it that a transaction still open may yet fill.
        Result recent(m_db.run("SELECT id FROM tessavo.events ORDER BY id DESC LIMIT 1000"));
        if (recent)
            learn(recent.get(), 0);
        return events;
    }

    std::optional<std::vector<QJsonObject>> next(int ms) override
    {
        std::vector<QJsonObject> events;
        if (!m_db.connected() && !reconnect())
            return events;
        if (!m_listening)
            m_listening = m_db.runOk("LISTEN tessavo_events");
        // Woken by a commit's notice, or after ms anyway.
        pollfd in{m_db.socket(), POLLIN, 0};
        ::poll(&in, 1, ms);
        m_db.consumeNotices();
        std::vector<std::optional<QByteArray>> p{text(QString::number(m_maxId))};
        QByteArrayList holes;
        for (const auto &[id, since] : m_holes)
            holes << QByteArray::number(id);
        p.push_back(QByteArray("{" + holes.join(",") + "}"));
        const QByteArray passing = conditionOf(m_filter, p);
        Result r(m_db.run(("SELECT id, (" + passing
                           + ") AS passes, line FROM tessavo.events WHERE id > $1::bigint "
                             "OR id = ANY($2::bigint[]) ORDER BY id")
                              .constData(),
                          p));
        if (!r) {
            m_error = m_db.error();
            if (!m_db.connected())
                away();
            return events;
        }
        for (int row = 0; row < PQntuples(r.get()); ++row) {
            if (cell(r.get(), row, 1) == QLatin1String("t"))
                events.push_back(eventOf(r.get(), row, 2));
        }
        learn(r.get(), 0);
        return events;
    }

    QString error() const override { return m_error; }
    QStringList notes() override { return std::exchange(m_notes, QStringList()); }

private:
    // The ids that came (column c of r): those missing below the highest
    // are kept to be read again, for a minute at most.
    void learn(const PGresult *r, int c)
    {
        std::vector<qint64> ids;
        ids.reserve(std::size_t(PQntuples(r)));
        for (int row = 0; row < PQntuples(r); ++row)
            ids.push_back(cell(r, row, c).toLongLong());
        std::sort(ids.begin(), ids.end());
        for (const qint64 id : ids)
            m_holes.erase(id);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (!ids.empty()) {
            qint64 expect = m_maxId > 0 ? m_maxId + 1 : ids.front();
            for (const qint64 id : ids) {
                for (qint64 missing = expect; missing < id && id - missing < 1000; ++missing)
                    m_holes.emplace(missing, now);
                expect = std::max(expect, id + 1);
            }
            m_maxId = std::max(m_maxId, ids.back());
        }
        constexpr qint64 kHoleKeptMs = 60000;
        for (auto it = m_holes.begin(); it != m_holes.end();)
            it = now - it->second > kHoleKeptMs ? m_holes.erase(it) : std::next(it);
    }

    void away()
    {
        if (!m_awaySaid)
            m_notes << QStringLiteral("%1; waiting for it").arg(m_error);
        m_awaySaid = true;
        m_listening = false;
    }

    bool reconnect()
    {
        if (!m_db.connect(m_uri, Database::deadlineMs())) {
            m_error = m_db.error();
            away();
            return false;
        }
        if (m_awaySaid)
            m_notes << QStringLiteral("the record is back at %1").arg(m_db.where());
        m_awaySaid = false;
        return true;
    }

    Database m_db;
    QString m_uri;
    HistoryFilter m_filter;
    QString m_error;
    QStringList m_notes;
    qint64 m_maxId = 0;
    std::map<qint64, qint64> m_holes; // id -> when it was first missed
    bool m_listening = false;
    bool m_awaySaid = false;
};

}

std::unique_ptr<History> openDatabaseHistory(const QString &uri, const HistoryFilter &filter, QString *error,
                                             bool *absent)
{
    auto history = std::make_unique<DatabaseHistory>(uri, filter);
    if (!history->open(error, absent))
        return nullptr;
    return history;
}

}
