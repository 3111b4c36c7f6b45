#ifndef RECORD_FILERECORD_H
#define RECORD_FILERECORD_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/filerecord.h: only targets that link tessavo_record include it"
#endif

#include "record/record.h"

#include <QHash>
#include <QSet>

// The record as a JSON Lines file: appended to with one write() a line, each
// line on the disk (fsync) before anything else happens.
namespace record {

class FileRecord : public Record
{
public:
    FileRecord() = default;
    ~FileRecord() override;
    FileRecord(const FileRecord &) = delete;
    FileRecord &operator=(const FileRecord &) = delete;

    bool open(const QString &path, QString *error, QString *warning);

    bool writing(const CameraIdentity &camera, const QJsonObject &fields) override;
    bool outcome(const CameraIdentity &camera, const QJsonObject &fields, bool ok) override;
    QString error() const override { return m_error; }
    bool provisioned(const CameraIdentity &camera, const QByteArray &content) const override;

private:
    bool append(QJsonObject object);
    void remember(const QString &key, const QJsonObject &outcome, bool ok);

    int m_fd = -1;
    QString m_path;
    QString m_station;
    QString m_error;
    QHash<QString, QString> m_lastOk; // camera key -> the content of its last outcome, when ok
    QSet<QString> m_seen;             // camera keys with an outcome
};

}

#endif
