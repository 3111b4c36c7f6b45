// Which record a place names, and the events of either kind.
#include "record/filerecord.h"
#include "record/record.h"

#include <QFileInfo>
#ifdef TESSAVO_HAVE_LIBPQ
#include "record/pgrecord.h"
#endif

namespace record {

#ifndef TESSAVO_HAVE_LIBPQ
static const QString kNoDatabase =
    QStringLiteral("this build keeps no record in a database (it was built without libpq)");
#endif

bool isDatabase(const QString &where)
{
    return where.startsWith(QLatin1String("postgresql://")) || where.startsWith(QLatin1String("postgres://"));
}

std::unique_ptr<Record> open(const QString &where, const QString &station, QString *error, QString *warning)
{
    if (isDatabase(where)) {
#ifdef TESSAVO_HAVE_LIBPQ
        auto db = std::make_unique<PgRecord>();
        if (!db->open(where, station, error))
            return nullptr;
        return db;
#else
        *error = kNoDatabase;
        return nullptr;
#endif
    }
    auto file = std::make_unique<FileRecord>();
    if (!file->open(where, station, error, warning))
        return nullptr;
    return file;
}

namespace {

bool passes(const QJsonObject &event, const Filter &filter)
{
    if (!filter.serials.isEmpty() && !filter.serials.contains(event.value(QStringLiteral("serial")).toString()))
        return false;
    if (!filter.station.isEmpty() && event.value(QStringLiteral("station")).toString() != filter.station)
        return false;
    if (filter.since.isValid()) {
        const QDateTime at = QDateTime::fromString(event.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (!at.isValid() || at < filter.since)
            return false;
    }
    return true;
}

}

std::optional<std::vector<QJsonObject>> history(const QString &where, const Filter &filter, QString *error,
                                                bool *absent)
{
    if (isDatabase(where)) {
#ifdef TESSAVO_HAVE_LIBPQ
        return databaseEvents(where, filter, error, absent);
#else
        *error = kNoDatabase;
        return std::nullopt;
#endif
    }
    if (!QFileInfo::exists(where)) {
        *absent = true;
        *error = QStringLiteral("there is no record at %1").arg(where);
        return std::nullopt;
    }
    auto events = fileEvents(where, error);
    if (!events)
        return std::nullopt;
    std::vector<QJsonObject> kept;
    for (const QJsonObject &e : *events) {
        if (passes(e, filter))
            kept.push_back(e);
    }
    return kept;
}

bool initialise(const QString &uri, QString *said, QString *error)
{
#ifdef TESSAVO_HAVE_LIBPQ
    return initialiseDatabase(uri, said, error);
#else
    Q_UNUSED(uri)
    Q_UNUSED(said)
    *error = kNoDatabase;
    return false;
#endif
}

}
