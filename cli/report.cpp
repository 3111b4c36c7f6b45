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
    // A camera named by its address alone, not yet asked what it is.
    if (name.model.isEmpty() && name.serial.isEmpty())
        name.label = name.where;
    return name;
}

namespace {

void addCamera(QJsonObject &object, const CameraName &camera)
{
    object.insert(QStringLiteral("label"), camera.label);
    object.insert(QStringLiteral("model"), camera.model);
    object.insert(QStringLiteral("serial"), camera.serial);
    object.insert(QStringLiteral("transport"), camera.gige ? QStringLiteral("gige") : QStringLiteral("usb3"));
    object.insert(camera.gige ? QStringLiteral("ip") : QStringLiteral("id"), camera.where);
}

}

QString codeText(int code)
{
    const QString meaning = returnCodeMeaning(code);
    return meaning.isEmpty() ? returnCodeText(code) : QStringLiteral("%1 (%2)").arg(returnCodeText(code), meaning);
}

QString escapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\t')
            out += QLatin1String("\\t");
        else if (u == '\n')
            out += QLatin1String("\\n");
        else if (u == '\r')
            out += QLatin1String("\\r");
        else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString resultLine(const Result &result)
{
    return escapeControls(result.camera.label) + QLatin1String(": ") + escapeControls(result.message);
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
    if (result.code) {
        object.insert(QStringLiteral("code"), returnCodeText(*result.code));
        const QString meaning = returnCodeMeaning(*result.code);
        if (!meaning.isEmpty())
            object.insert(QStringLiteral("error"), meaning);
    }
    object.insert(QStringLiteral("message"), result.message);
    return object;
}

Result resultFromObject(const QJsonObject &object)
{
    Result r;
    r.camera.label = object.value(QStringLiteral("label")).toString();
    r.camera.model = object.value(QStringLiteral("model")).toString();
    r.camera.serial = object.value(QStringLiteral("serial")).toString();
    r.camera.gige = object.value(QStringLiteral("transport")).toString() == QLatin1String("gige");
    r.camera.where = object.value(r.camera.gige ? QStringLiteral("ip") : QStringLiteral("id")).toString();
    r.result = object.value(QStringLiteral("result")).toString();
    r.message = object.value(QStringLiteral("message")).toString();
    static const std::pair<const char *, Outcome> outcomes[] = {
        {"written", Outcome::Ok},        {"read", Outcome::Ok},     {"match", Outcome::Ok},
        {"mismatch", Outcome::Mismatch}, {"empty", Outcome::Empty}, {"invalid", Outcome::Invalid},
        {"failed", Outcome::Failed}};
    r.outcome = Outcome::Failed;
    for (const auto &[word, outcome] : outcomes) {
        if (r.result == QLatin1String(word))
            r.outcome = outcome;
    }
    if (object.contains(QStringLiteral("content")))
        r.content = QByteArray::fromHex(object.value(QStringLiteral("content")).toString().toLatin1());
    if (object.contains(QStringLiteral("storedLength")))
        r.storedLength = object.value(QStringLiteral("storedLength")).toInt();
    r.call = object.value(QStringLiteral("call")).toString();
    if (object.contains(QStringLiteral("code")))
        r.code = int(object.value(QStringLiteral("code")).toString().toULongLong(nullptr, 16));
    return r;
}

QString listLine(const CameraName &camera)
{
    return QStringList{camera.gige ? QStringLiteral("gige") : QStringLiteral("usb3"), escapeControls(camera.model),
                       escapeControls(camera.serial), escapeControls(camera.where)}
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
    const std::pair<int, const char *> others[] = {{tally.mismatch, "mismatched"},
                                                   {tally.empty, "empty"},
                                                   {tally.invalid, "invalid"},
                                                   {tally.failed, "failed"},
                                                   {tally.notDone, "not done"}};
    for (const auto &[count, word] : others) {
        if (count > 0)
            line += QStringLiteral(", %1 %2").arg(count).arg(QLatin1String(word));
    }
    return line;
}

QJsonObject summaryObject(const Tally &tally, int exitCode)
{
    QJsonObject object;
    object.insert(QStringLiteral("summary"), true);
    object.insert(QStringLiteral("exit"), exitCode);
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

QJsonObject errorObject(const QString &error, int exitCode)
{
    return QJsonObject{
        {QStringLiteral("summary"), true}, {QStringLiteral("exit"), exitCode}, {QStringLiteral("error"), error}};
}

int exitCodeOf(const Tally &tally)
{
    return tally.ok == tally.cameras ? kExitOk : kExitCameraFailed;
}

}
