// Which record a place names, and the events of either kind.
#include "record/filerecord.h"
#include "record/record.h"

namespace record {

bool isDatabase(const QString &where)
{
    return where.startsWith(QLatin1String("postgresql://")) || where.startsWith(QLatin1String("postgres://"));
}

std::unique_ptr<Record> open(const QString &where, const QString &station, QString *error, QString *warning)
{
    if (isDatabase(where)) {
        *error = QStringLiteral("this build keeps no record in a database");
        return nullptr;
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

std::optional<std::vector<QJsonObject>> history(const QString &where, const Filter &filter, QString *error)
{
    if (isDatabase(where)) {
        *error = QStringLiteral("this build keeps no record in a database");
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

bool initialise(const QString &, QString *, QString *error)
{
    *error = QStringLiteral("this build keeps no record in a database");
    return false;
}

}
