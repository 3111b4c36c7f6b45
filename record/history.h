#ifndef RECORD_HISTORY_H
#define RECORD_HISTORY_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/history.h: only targets that link tessavo_record include it"
#endif

#include "record/record.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// A record's events as `history` reads them: every one there is, then,
// followed, those that come after. A file record is read with its rotated
// files (logrotate's, compressed ones too), oldest first; a database's by
// the events' ids.
namespace record {

struct HistoryFilter
{
    QStringList serials; // any of them; empty: every camera
    QString station;     // empty: every station
    QDateTime since;     // invalid: from the start
    QDateTime until;     // invalid: to the end
    QStringList events;  // "writing", "outcome", ...; empty: every kind
    bool failed = false; // outcomes that are not ok, alone
};

// Whether an event passes the filter.
bool passes(const QJsonObject &event, const HistoryFilter &filter);

class History
{
public:
    virtual ~History() = default;
    // Every event there is now that passes, in the record's order; nullopt
    // and error() when it cannot be read.
    virtual std::optional<std::vector<QJsonObject>> read() = 0;
    // Those that came since, waiting up to ms for the first of them (a
    // file's new lines, across a rotation; a database's new commits).
    // nullopt and error() when the record can no longer be read.
    virtual std::optional<std::vector<QJsonObject>> next(int ms) = 0;
    virtual QString error() const = 0;
    // What is said once on the side: damaged lines (how many, and the
    // first one's file and line), rotated files of a compression this
    // program does not read, a database away and back.
    virtual QStringList notes() = 0;
};

// The history of the record at `where` (a file, or a database's URI);
// nullptr and *error when it cannot be opened, *absent when there is none.
std::unique_ptr<History> openHistory(const QString &where, const HistoryFilter &filter, QString *error, bool *absent);

// A file record's files, oldest first: the rotated ones logrotate made
// beside it (base.N.gz from the highest N, base.1, base-DATE[.gz] by date),
// then the file itself. Rotated files of another compression go to
// *skipped, unread.
QStringList recordFiles(const QString &base, QStringList *skipped);

// Whether a file record may be at base: it, or a rotated file of it, is
// there, or this user may not look (its folder is not readable to it: the
// reader is to be told so, not sent elsewhere).
bool mayHoldRecord(const QString &base);

// A file's lines (gzip-compressed where it ends in .gz); nullopt and *error
// when it cannot be read.
std::optional<QByteArray> readRecordFile(const QString &path, QString *error);

}

#endif
