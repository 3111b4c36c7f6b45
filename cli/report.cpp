#include "cli/report.h"

#include "camera/labels.h"

#include <QStringList>

namespace cli {

CameraName nameOf(const CameraDeviceInfo &info)
{
    CameraName name;
    name.label = deviceLabel(info);
    name.model = deviceModel(info);
    name.serial = deviceSerial(info);
    name.gige = info.transportLayerType == CAMERA_TL_GIGE;
    name.where = deviceWhere(info);
    return name;
}

namespace {

void addCamera(QJsonObject &object, const CameraName &camera)
{
    object.insert(QStringLiteral("label"), camera.label);
    object.insert(QStringLiteral("model"), camera.model);
    object.insert(QStringLiteral("serial"), camera.serial);
    object.insert(QStringLiteral("transport"), camera.gige ? QStringLiteral("gige") : QStringLiteral("usb3"));
    object.insert(camera.gige ? QStringLiteral("address") : QStringLiteral("id"), camera.where);
}

}

QString resultLine(const Result &result)
{
    return result.camera.label + QLatin1String(": ") + result.message;
}

QJsonObject resultObject(const Result &result)
{
    QJsonObject object;
    addCamera(object, result.camera);
    object.insert(QStringLiteral("result"), result.result);
    if (result.content)
        object.insert(QStringLiteral("content"), QString::fromLatin1(result.content->toHex()));
    if (result.storedLength)
        object.insert(QStringLiteral("storedLength"), *result.storedLength);
    if (!result.call.isEmpty())
        object.insert(QStringLiteral("call"), result.call);
    if (result.code)
        object.insert(QStringLiteral("code"), returnCodeText(*result.code));
    object.insert(QStringLiteral("message"), result.message);
    return object;
}

QString listLine(const CameraName &camera)
{
    return QStringList{camera.gige ? QStringLiteral("gige") : QStringLiteral("usb3"), camera.model, camera.serial,
                       camera.where}
        .join(QLatin1Char('\t'));
}

QJsonObject listObject(const CameraName &camera)
{
    QJsonObject object;
    addCamera(object, camera);
    return object;
}

void Tally::add(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
        ++ok;
        break;
    case Outcome::Mismatch:
        ++mismatch;
        break;
    case Outcome::Empty:
        ++empty;
        break;
    case Outcome::Invalid:
        ++invalid;
        break;
    case Outcome::Failed:
        ++failed;
        break;
    }
}

QString summaryLine(const Tally &tally)
{
    QString line = QStringLiteral("%1 %2: %3 ok")
                       .arg(tally.cameras)
                       .arg(tally.cameras == 1 ? QLatin1String("camera") : QLatin1String("cameras"))
                       .arg(tally.ok);
    const std::pair<int, const char *> others[] = {{tally.mismatch, "mismatched"}, {tally.empty, "empty"},
                                                   {tally.invalid, "invalid"},     {tally.failed, "failed"},
                                                   {tally.notDone, "not done"}};
    for (const auto &[count, word] : others) {
        if (count > 0)
            line += QStringLiteral(", %1 %2").arg(count).arg(QLatin1String(word));
    }
    return line;
}

QJsonObject summaryObject(const Tally &tally)
{
    QJsonObject object;
    object.insert(QStringLiteral("summary"), true);
    object.insert(QStringLiteral("cameras"), tally.cameras);
    object.insert(QStringLiteral("ok"), tally.ok);
    object.insert(QStringLiteral("mismatched"), tally.mismatch);
    object.insert(QStringLiteral("empty"), tally.empty);
    object.insert(QStringLiteral("invalid"), tally.invalid);
    object.insert(QStringLiteral("failed"), tally.failed);
    if (tally.notDone > 0)
        object.insert(QStringLiteral("notDone"), tally.notDone);
    object.insert(QStringLiteral("message"), summaryLine(tally));
    return object;
}

int exitCodeOf(const Tally &tally)
{
    return tally.ok == tally.cameras ? kExitOk : kExitCameraFailed;
}

}
