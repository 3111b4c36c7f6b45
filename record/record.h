#ifndef RECORD_RECORD_H
#define RECORD_RECORD_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/record.h: only targets that link tessavo_record include it"
#endif

#include "camera/identity.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <memory>

// The provisioning record: one event per line or row, append-only, each
// durable before the next camera is touched. A "writing" event goes before
// every write, so that a station killed or powered off mid-write leaves a
// trace of every camera it may have changed; the outcome follows. The caller
// gives each event's fields (the camera's, the content's, the result's); the
// record adds the event's name, the time and the station.
namespace record {

class Record
{
public:
    virtual ~Record() = default;

    // "writing": the camera may be changed from now on.
    virtual bool writing(const CameraIdentity &camera, const QJsonObject &fields) = 0;
    // What became of it; ok when its block now holds fields' content.
    virtual bool outcome(const CameraIdentity &camera, const QJsonObject &fields, bool ok) = 0;
    // Why the last event could not be kept.
    virtual QString error() const = 0;

    // Whether the record's last outcome for this camera is ok for this content.
    virtual bool provisioned(const CameraIdentity &camera, const QByteArray &content) const = 0;
};

// The record at path, opened (created, with its folder) and read back. A
// torn last line (power lost mid-line) is set aside: *warning says so.
// nullptr and *error when it cannot be opened or read.
std::unique_ptr<Record> open(const QString &path, QString *error, QString *warning);

// Where a station keeps its record without --record:
// $XDG_STATE_HOME/tessavo/station.jsonl (~/.local/state without it).
QString defaultPath();

}

#endif
