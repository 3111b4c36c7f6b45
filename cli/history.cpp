// `history` and `record init`: what a record says, from a file or from the
// plant's database, and the database made ready for it.
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/recording.h"
#include "cli/report.h"
#include "record/record.h"

#include <QJsonArray>
#include <QJsonValue>

namespace cli {

namespace {

QString field(const QJsonObject &event, const char *name)
{
    const QJsonValue v = event.value(QLatin1String(name));
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble())
        return QString::number(v.toDouble());
    return escapeControls(v.toString());
}

// time, station, serial, event, content, result: the result of an outcome,
// empty for the others.
QString historyLine(const QJsonObject &event)
{
    return QStringList{field(event, "time"),  field(event, "station"), field(event, "serial"),
                       field(event, "event"), field(event, "content"), field(event, "result")}
        .join(QLatin1Char('\t'));
}

}

int runHistory(const Options &o, Printer &p)
{
    const QString where = o.record.isEmpty() ? record::defaultPath() : o.record;
    if (where.isEmpty())
        return p.endEarly(kExitUsage, noRecordPlace());
    if (const QString warning = passwordWarning(o, where); !warning.isEmpty())
        p.warning(warning);
    record::Filter filter;
    filter.serials = o.serials;
    filter.station = o.station;
    filter.since = o.since;
    QString error;
    bool absent = false;
    const auto events = record::history(where, filter, &error, &absent);
    if (!events)
        return p.endEarly(absent ? kExitNotFound : kExitOutputLost, error);
    for (const QJsonObject &event : *events) {
        if (o.json)
            p.object(event);
        else
            p.line(historyLine(event));
    }
    if (o.json) {
        p.object(QJsonObject{{QStringLiteral("summary"), true},
                             {QStringLiteral("exit"), kExitOk},
                             {QStringLiteral("events"), int(events->size())}});
    }
    return p.finish(kExitOk);
}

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
