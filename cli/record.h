#ifndef CLIRECORD_H
#define CLIRECORD_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/record.h: only targets that link tessavo_cli include it"
#endif

#include "cli/report.h"

#include <QByteArray>
#include <QHash>
#include <QString>

// The provisioning record: JSON Lines, append-only, one line per event, each
// on the disk (fsync) before the next camera is touched. A "writing" line
// goes before every write, so that a station killed or powered off mid-write
// leaves a trace of every camera it may have changed; the outcome follows.
namespace cli {

class Record
{
public:
    Record() = default;
    ~Record();
    Record(const Record &) = delete;
    Record &operator=(const Record &) = delete;

    // Opens (creating it, and its folder) and reads back what it holds. A torn
    // last line (power lost mid-line) is set aside: *warning says so. False
    // and *error when it cannot be opened or read.
    bool open(const QString &path, QString *error, QString *warning);
    bool isOpen() const { return m_fd >= 0; }
    QString path() const { return m_path; }

    // "writing": the camera may be changed from now on.
    bool writing(const CameraName &camera, const QByteArray &content);
    // What became of it.
    bool outcome(const Result &result, const QByteArray &content);
    QString error() const { return m_error; }

    // Whether the record's last outcome for this camera is ok for this content.
    bool provisioned(const CameraName &camera, const QByteArray &content) const;

private:
    bool append(QJsonObject object, const CameraName &camera, const QByteArray &content);

    int m_fd = -1;
    QString m_path;
    QString m_station;
    QString m_error;
    QHash<QString, QString> m_lastOk; // identity -> the content of its last outcome, when ok
};

// Where a station keeps its record without --record:
// $XDG_STATE_HOME/tessavo/station.jsonl (~/.local/state without it).
QString defaultRecordPath();

}

#endif
