#include "cli/workerprotocol.h"

#include "cli/transports.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace cli::workerprotocol {

namespace {

QByteArray lineOf(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> objectOf(const QByteArray &line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex());
}

}

QByteArray workerMark(qint64 parent, quint64 device, quint64 inode)
{
    return QByteArray::number(parent) + ':' + QByteArray::number(device) + ':' + QByteArray::number(inode);
}

QByteArray writingLine(int token)
{
    return lineOf(QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("writing"), true}});
}

std::optional<int> parseWriting(const QByteArray &line)
{
    const auto object = objectOf(line);
    if (!object || !object->value(QStringLiteral("token")).isDouble()
        || object->value(QStringLiteral("writing")) != QJsonValue(true) || object->contains(QStringLiteral("outcome")))
        return std::nullopt;
    return object->value(QStringLiteral("token")).toInt();
}

QByteArray goLine(int token, const WriteVerdict &verdict)
{
    QJsonObject object{{QStringLiteral("token"), token}, {QStringLiteral("go"), verdict.go}};
    if (verdict.lost)
        object.insert(QStringLiteral("lost"), true);
    if (verdict.away)
        object.insert(QStringLiteral("away"), true);
    if (!verdict.why.isEmpty())
        object.insert(QStringLiteral("why"), verdict.why);
    return lineOf(object);
}

WriteVerdict parseGo(const QByteArray &line, int token)
{
    const auto object = objectOf(line);
    if (!object || object->value(QStringLiteral("token")).toInt(-1) != token)
        return WriteVerdict{false, true, QString()};
    return WriteVerdict{object->value(QStringLiteral("go")) == QJsonValue(true),
                        object->value(QStringLiteral("lost")).toBool(), object->value(QStringLiteral("why")).toString(),
                        object->value(QStringLiteral("away")).toBool()};
}

QByteArray jobLine(const Job &job)
{
    QJsonObject object{{QStringLiteral("command"), QLatin1String(job.command->name)},
                       {QStringLiteral("address"), QString::number(job.address)}};
    if (job.again)
        object.insert(QStringLiteral("again"), true);
    if (job.content)
        object.insert(QStringLiteral("content"), hexOf(*job.content));
    return lineOf(object);
}

std::optional<Job> parseJob(const QByteArray &line)
{
    const auto object = objectOf(line);
    if (!object)
        return std::nullopt;
    const CommandRow *row = commandNamed(object->value(QStringLiteral("command")).toString());
    bool ok = false;
    Job job;
    job.address = object->value(QStringLiteral("address")).toString().toLongLong(&ok);
    // Content is the job's, or each camera's own (a manifest).
    if (!row || !selectsCameras(*row) || !ok || (!row->takesContent && object->contains(QStringLiteral("content"))))
        return std::nullopt;
    job.command = row;
    job.again = object->value(QStringLiteral("again")).toBool();
    if (object->contains(QStringLiteral("content")))
        job.content = QByteArray::fromHex(object->value(QStringLiteral("content")).toString().toLatin1());
    return job;
}

QByteArray cameraLine(const Camera &camera)
{
    const QByteArray record(reinterpret_cast<const char *>(&camera.record), sizeof camera.record);
    QJsonObject object{{QStringLiteral("token"), camera.token}, {QStringLiteral("record"), hexOf(record)}};
    if (camera.content)
        object.insert(QStringLiteral("content"), hexOf(*camera.content));
    return lineOf(object);
}

std::optional<Camera> parseCamera(const QByteArray &line)
{
    const auto object = objectOf(line);
    if (!object)
        return std::nullopt;
    const QByteArray record = QByteArray::fromHex(object->value(QStringLiteral("record")).toString().toLatin1());
    if (record.size() != int(sizeof(CameraDeviceInfo)) || !object->value(QStringLiteral("token")).isDouble())
        return std::nullopt;
    Camera camera;
    camera.token = object->value(QStringLiteral("token")).toInt();
    std::memcpy(&camera.record, record.constData(), sizeof camera.record);
    if (object->contains(QStringLiteral("content")))
        camera.content = QByteArray::fromHex(object->value(QStringLiteral("content")).toString().toLatin1());
    return camera;
}

QByteArray resultLine(const Result &result)
{
    QJsonObject object = resultObject(result);
    object.insert(QStringLiteral("token"), result.token);
    object.insert(QStringLiteral("outcome"), QLatin1String(rowOf(result.outcome).key));
    object.insert(QStringLiteral("detail"), result.detail);
    return lineOf(object);
}

std::optional<Result> parseResult(const QByteArray &line)
{
    const auto object = objectOf(line);
    if (!object || !object->value(QStringLiteral("token")).isDouble())
        return std::nullopt;
    const auto outcome = outcomeNamed(object->value(QStringLiteral("outcome")).toString());
    const TransportRow *transport = transportNamed(object->value(QStringLiteral("transport")).toString());
    if (!outcome || !transport)
        return std::nullopt;
    Result r;
    r.token = object->value(QStringLiteral("token")).toInt();
    r.outcome = *outcome;
    r.detail = object->value(QStringLiteral("detail")).toString();
    r.camera.label = object->value(QStringLiteral("label")).toString();
    r.camera.model = object->value(QStringLiteral("model")).toString();
    r.camera.serial = object->value(QStringLiteral("serial")).toString();
    r.camera.transport = transport->bit;
    r.camera.where = object->value(QLatin1String(transport->whereKey)).toString();
    r.camera.mac = object->value(QStringLiteral("mac")).toString();
    r.camera.was = object->value(QStringLiteral("was")).toString();
    if (object->contains(QStringLiteral("content")))
        r.content = QByteArray::fromHex(object->value(QStringLiteral("content")).toString().toLatin1());
    if (object->contains(QStringLiteral("storedLength")))
        r.storedLength = object->value(QStringLiteral("storedLength")).toInt();
    r.call = object->value(QStringLiteral("call")).toString();
    if (!object->contains(QStringLiteral("code")))
        r.error = object->value(QStringLiteral("error")).toString();
    if (object->contains(QStringLiteral("code")))
        r.code = int(object->value(QStringLiteral("code")).toString().toULongLong(nullptr, 16));
    r.time = QDateTime::fromString(object->value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
    return r;
}

}
