#ifndef RECORD_FILERECORD_H
#define RECORD_FILERECORD_H

#ifndef TESSAVO_LAYER_RECORD
#error "record/filerecord.h: only targets that link tessavo_record include it"
#endif

#include "record/record.h"

#include <QHash>
#include <QSet>

// The record as a JSON Lines file: appended to with one write() a line, and
// on the disk (fsync) before any camera it announces is touched.
namespace record {

class FileRecord : public Record
{
public:
    FileRecord() = default;
    ~FileRecord() override;
    FileRecord(const FileRecord &) = delete;
    FileRecord &operator=(const FileRecord &) = delete;

    bool open(const QString &path, const QString &station, QString *error, QString *warning);

    std::vector<Verdict> writing(const std::vector<Writing> &batch) override;
    bool outcome(const CameraIdentity &camera, const QJsonObject &fields, bool ok, bool untouched) override;
    bool note(const QString &event, const QJsonObject &fields) override;
    bool sync() override;
    QString error() const override { return m_error; }
    QString where() const override { return m_path; }
    bool provisioned(const CameraIdentity &camera, const QByteArray &content) const override;

private:
    bool append(QJsonObject object);
    int openFile(QString *error);
    bool followRotation();
    void remember(const QString &key, const QJsonObject &outcome, bool ok);

    int m_fd = -1;
    int m_lock = -1; // held while this record is open
    QString m_path;
    QString m_station;
    QString m_error;
    bool m_unsynced = false;
    QHash<QString, QString> m_lastOk; // camera key -> the content of its last outcome, when ok
    QSet<QString> m_seen;             // camera keys with an outcome
};

}

#endif
