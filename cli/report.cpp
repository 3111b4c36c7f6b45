/*
 * Turns what is known of cameras and results into the program's output: text lines, JSON objects,
 * record fields, a summary and an exit code. nameOf() condenses a device's information into a
 * CameraName, with notes on why it cannot be reached or why its MAC is ambiguous. The kOutcomes
 * table, read through rowOf(), gives each outcome its words, its counter and whether the block
 * changed, so messages, JSON and tallies agree. Tally::add() counts outcomes by that table, and
 * the summary and exit code are worked out from the tally. Text lines pass device strings through
 * escapeControls(); the JSON objects take them as they are.
 */
#include "cli/report.h"

#include "camera/identity.h"
#include "camera/labels.h"
#include "cli/transports.h"

#include <QStringList>

#include <cstring>
#include <iterator>

namespace cli {

namespace {

// Every outcome once, in the order of the enum.
constexpr OutcomeRow kOutcomes[] = {
    {Outcome::Written, "written", "written", "written, verified", Count::Ok, Changed::Yes},
    {Outcome::Already, "already", "already", "already provisioned", Count::Ok, Changed::No},
    {Outcome::Read, "read", "read", "", Count::Ok, Changed::No},
    {Outcome::Match, "match", "match", "match", Count::Ok, Changed::No},
    {Outcome::Mismatch, "mismatch", "mismatch", "mismatch", Count::Mismatched, Changed::No},
    {Outcome::Empty, "empty", "empty", "empty", Count::Empty, Changed::No},
    {Outcome::Invalid, "invalid", "invalid", "invalid block", Count::Invalid, Changed::No},
    {Outcome::Failed, "failed", "failed", "failed: ", Count::Failed, Changed::No},
    {Outcome::FailedBefore, "failed-before", "failed", "failed before writing: ", Count::Failed, Changed::No},
    {Outcome::FailedAfter, "failed-after", "failed",
     "failed after writing, the block may have changed: ", Count::Failed, Changed::Maybe},
    {Outcome::Other, "other", "other", "holds another content", Count::Failed, Changed::No},
    {Outcome::NotBegun, "not-begun", "failed", "not begun: ", Count::Failed, Changed::No},
};

// Indexed by Count, so the words must stay in the order of that enum. They are also the keys of
// the counters in summaryObject().
constexpr const char *kCountWords[] = {"ok", "mismatched", "empty", "invalid", "failed"};

}

// The address or device id goes under the key its transport's row names, not under a fixed one.
// "mac" and "was" are left out when empty.
void addCamera(QJsonObject &object, const CameraName &camera)
{
    const TransportRow &transport = transportOf(camera.transport);
    object.insert(QStringLiteral("label"), camera.label);
    object.insert(QStringLiteral("model"), camera.model);
    object.insert(QStringLiteral("serial"), camera.serial);
    object.insert(QStringLiteral("transport"), QLatin1String(transport.name));
    object.insert(QLatin1String(transport.whereKey), camera.where);
    if (!camera.mac.isEmpty())
        object.insert(QStringLiteral("mac"), camera.mac);
    if (!camera.was.isEmpty())
        object.insert(QStringLiteral("was"), camera.was);
}

namespace {

QString ipText(std::uint32_t ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xff).arg((ip >> 8) & 0xff).arg(ip & 0xff);
}

QString networkText(std::uint32_t ip, std::uint32_t mask)
{
    int prefix = 0;
    while (prefix < 32 && (mask & (0x80000000u >> prefix)))
        ++prefix;
    return QStringLiteral("%1/%2").arg(ipText(ip & mask)).arg(prefix);
}

// Why a GigE camera that answered cannot be opened where it is, in a few
// words ("outside 10.77.0.0/16 on eth1"), or empty.
QString unreachableText(const CameraDeviceInfo &info, const std::vector<CameraDeviceInfo> &others)
{
    if (info.transportLayerType != CAMERA_TL_GIGE || info.special.gige.reach == 0)
        return QString();
    const auto &g = info.special.gige;
    // The name is a fixed array that may be full without a terminating zero, so the length is
    // bounded by its size.
    const QString on = QString::fromUtf8(g.interfaceName, int(strnlen(g.interfaceName, sizeof g.interfaceName)));
    const QString network = networkText(g.interfaceIp, g.interfaceMask);
    QStringList why;
    if (g.reach & CAMERA_REACH_RESERVED) {
        why << (g.currentIp == g.interfaceIp ? QStringLiteral("the address of %1 itself").arg(on)
                : g.currentIp == (g.interfaceIp & g.interfaceMask)
                    ? QStringLiteral("the address of %1 itself").arg(network)
                    : QStringLiteral("the broadcast address of %1").arg(network));
    }
    if (g.reach & CAMERA_REACH_OUTSIDE)
        why << QStringLiteral("outside %1 on %2").arg(network, on);
    if (g.reach & CAMERA_REACH_SHARED) {
        QStringList with;
        for (const CameraDeviceInfo &other : others) {
            // A different MAC or a different serial makes it another camera. This drops the
            // camera's own entry from the list, yet still finds one that shares the MAC as well as
            // the address. One without a serial is named by its MAC.
            if (other.transportLayerType == CAMERA_TL_GIGE && other.special.gige.currentIp == g.currentIp
                && (std::memcmp(other.special.gige.macAddress, g.macAddress, sizeof g.macAddress) != 0
                    || deviceSerial(other) != deviceSerial(info)))
                with << escapeControls(deviceSerial(other).isEmpty() ? identityOf(other).macText()
                                                                     : deviceSerial(other));
        }
        why << QStringLiteral("address shared with %1")
                   .arg(with.isEmpty() ? QStringLiteral("another camera") : with.join(QLatin1String(", ")));
    }
    // Several reasons may hold at once, so they are joined rather than the first one returned.
    return why.join(QLatin1String("; "));
}

}

namespace {

// Why a camera's MAC names no camera alone, for FORCEIP_CMD, or empty.
QString macNoteOf(const CameraDeviceInfo &info)
{
    if (info.transportLayerType != CAMERA_TL_GIGE)
        return QString();
    const auto &g = info.special.gige;
    const CameraIdentity id = identityOf(info);
    if (!id.hasMac())
        return QString();
    // The lowest bit of the first octet marks a group address, which cannot belong to a single
    // device: 01:... has it set, 00:... does not.
    if (g.macAddress[0] & 0x01)
        return QStringLiteral("not a unicast MAC");
    // A known peer address says more than a mere count of answers, so it is tried first; with the
    // count alone, the note can give just this camera's own address.
    if (g.macPeer != 0)
        return QStringLiteral("shares its MAC with %1").arg(ipText(g.macPeer));
    if (g.macAnswers > 1)
        return QStringLiteral("shares its MAC with another camera at %1").arg(ipText(g.currentIp));
    return QString();
}

}

const OutcomeRow &rowOf(Outcome outcome)
{
    // This checks the number of rows, not their order. The enum value is the index, so a row in
    // the wrong place would compile and give an outcome another's words and counter.
    static_assert(std::size(kOutcomes) == std::size_t(Outcome::NotBegun) + 1, "a row for every outcome");
    return kOutcomes[int(outcome)];
}

std::optional<Outcome> outcomeNamed(const QString &key)
{
    // Looks up the key and not the word, as four outcomes share the word "failed": "failed-after"
    // finds FailedAfter, while "failed" finds plain Failed. An unknown key gives nullopt.
    for (const OutcomeRow &row : kOutcomes) {
        if (key == QLatin1String(row.key))
            return row.outcome;
    }
    return std::nullopt;
}

// The JSON value has mixed types: false, true, or the string "maybe". A reader must not take it
// for a plain boolean.
QJsonValue changedValue(Changed changed)
{
    switch (changed) {
    case Changed::No:
        return false;
    case Changed::Maybe:
        return QStringLiteral("maybe");
    case Changed::Yes:
        break;
    }
    return true;
}

CameraName nameOf(const CameraDeviceInfo &info)
{
    CameraName name;
    name.label = deviceLabel(info);
    name.model = deviceModel(info);
    name.serial = deviceSerial(info);
    name.transport = transportOf(info.transportLayerType).bit;
    name.where = deviceWhere(info);
    // A camera named by its address alone, not yet asked what it is.
    if (name.model.isEmpty() && name.serial.isEmpty())
        name.label = name.where;
    // For USB3 these three stay empty, and the writers below leave out the empty MAC and note.
    if (info.transportLayerType == CAMERA_TL_GIGE) {
        const auto &g = info.special.gige;
        name.mac = identityOf(info).macText();
        name.interface = QString::fromUtf8(g.interfaceName, int(strnlen(g.interfaceName, sizeof g.interfaceName)));
        name.macNote = macNoteOf(info);
    }
    return name;
}

CameraName nameOf(const CameraDeviceInfo &info, const std::vector<CameraDeviceInfo> &others)
{
    CameraName name = nameOf(info);
    // Needs the whole list of cameras that answered, since a shared address can be explained only
    // by finding the others that have it.
    name.unreachable = unreachableText(info, others);
    return name;
}

QString messageOf(const Result &result)
{
    // The detail is appended without a separator: the texts in kOutcomes that expect one end in ":
    // ". Read has an empty text, so its message is the detail alone.
    return QLatin1String(rowOf(result.outcome).text) + result.detail;
}

QString codeText(int code)
{
    const QString meaning = returnCodeMeaning(code);
    // A code without a known meaning is shown bare, with no empty parentheses.
    return meaning.isEmpty() ? returnCodeText(code) : QStringLiteral("%1 (%2)").arg(returnCodeText(code), meaning);
}

QString escapeControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // Works on UTF-16 units. Surrogate halves lie far above the ranges tested here, so
        // characters outside the basic plane pass through whole.
        const ushort u = c.unicode();
        // Tab, newline and carriage return get their short names; the rest of C0, DEL and the C1
        // range 0x80 to 0x9f become two hex digits, so 0x07 gives \x07. C1 is included because
        // some terminals obey 0x9b like an escape sequence. A backslash is not escaped itself, so
        // the text cannot be turned back with certainty.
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

QString timeText(const QDateTime &time)
{
    // Converted first, so that the text ends in Z whatever zone the time came in.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString resultLine(const Result &result)
{
    // The message is escaped too, as its detail may hold a line break that would split the result
    // in two.
    return escapeControls(result.camera.label) + QLatin1String(": ") + escapeControls(messageOf(result));
}

QJsonObject resultObject(const Result &result)
{
    const OutcomeRow &row = rowOf(result.outcome);
    QJsonObject object;
    if (result.time.isValid())
        object.insert(QStringLiteral("time"), timeText(result.time));
    addCamera(object, result.camera);
    object.insert(QStringLiteral("result"), QLatin1String(row.word));
    object.insert(QStringLiteral("changed"), changedValue(row.changed));
    if (result.content)
        object.insert(QStringLiteral("content"), QString::fromLatin1(result.content->toHex()));
    // Tests that a length is there, not that it is nonzero: a stored length of 0 is still written.
    if (result.storedLength)
        object.insert(QStringLiteral("storedLength"), *result.storedLength);
    if (!result.call.isEmpty())
        object.insert(QStringLiteral("call"), result.call);
    // The code's meaning goes under "error", and only when there is one.
    if (result.code) {
        object.insert(QStringLiteral("code"), returnCodeText(*result.code));
        const QString meaning = returnCodeMeaning(*result.code);
        if (!meaning.isEmpty())
            object.insert(QStringLiteral("error"), meaning);
    }
    // Comes after the code on purpose: insert() replaces an existing key, so an error given in
    // words wins over the code's meaning.
    if (!result.error.isEmpty())
        object.insert(QStringLiteral("error"), result.error);
    object.insert(QStringLiteral("message"), messageOf(result));
    return object;
}

namespace {

// Why it cannot be opened, and what its MAC says, in one column.
QString listNote(const CameraName &camera)
{
    QStringList said;
    if (!camera.unreachable.isEmpty())
        said << camera.unreachable;
    if (!camera.macNote.isEmpty())
        said << camera.macNote;
    return said.join(QLatin1String("; "));
}

}

QString listLine(const CameraName &camera)
{
    // There are five columns even when the last is empty. Each text is escaped before joining, so
    // a tab inside a model name becomes \t and cannot shift the columns.
    return QStringList{QLatin1String(transportOf(camera.transport).name), escapeControls(camera.model),
                       escapeControls(camera.serial), escapeControls(camera.where), escapeControls(listNote(camera))}
        .join(QLatin1Char('\t'));
}

QJsonObject listObject(const CameraName &camera)
{
    QJsonObject object;
    addCamera(object, camera);
    // addCamera() leaves out an empty MAC; here a GigE camera gets the key in any case, so that
    // its list objects have the same shape.
    if (camera.transport == CAMERA_TL_GIGE) {
        object.insert(QStringLiteral("mac"), camera.mac);
        object.insert(QStringLiteral("interface"), camera.interface);
    }
    // Worked out from the text: an empty reason means reachable. A CameraName from the nameOf()
    // without the other cameras has no reason set and would read as reachable.
    object.insert(QStringLiteral("reachable"), camera.unreachable.isEmpty());
    if (!camera.unreachable.isEmpty())
        object.insert(QStringLiteral("unreachable"), camera.unreachable);
    if (!camera.macNote.isEmpty())
        object.insert(QStringLiteral("macNote"), camera.macNote);
    return object;
}

QJsonObject recordFields(const CameraName &camera, const QByteArray &content)
{
    QJsonObject object;
    addCamera(object, camera);
    object.remove(QStringLiteral("label"));
    object.insert(QStringLiteral("content"), QString::fromLatin1(content.toHex()));
    return object;
}

QJsonObject recordFields(const Result &result, const QByteArray &content)
{
    QJsonObject object = resultObject(result);
    object.remove(QStringLiteral("label"));
    // Replaces the content resultObject() put in from the camera, if it did, with the content of
    // the job.
    object.insert(QStringLiteral("content"), QString::fromLatin1(content.toHex()));
    return object;
}

bool isOk(Outcome outcome)
{
    // Written, Already, Read and Match count as ok; the rest do not.
    return rowOf(outcome).count == Count::Ok;
}

void Tally::add(Outcome outcome)
{
    // Touches the counter alone: cameras and notDone are set by the caller.
    ++counts[int(rowOf(outcome).count)];
}

int Tally::done() const
{
    // Cameras never begun are not part of the sum, as they are counted in notDone.
    int sum = 0;
    for (const int c : counts)
        sum += c;
    return sum;
}

QString summaryLine(const Tally &tally)
{
    QString line = QStringLiteral("%1 %2: %3 ok")
                       .arg(tally.cameras)
                       .arg(tally.cameras == 1 ? QLatin1String("camera") : QLatin1String("cameras"))
                       .arg(tally.of(Count::Ok));
    // The ok count is shown even when 0, the others only above 0. Three cameras with one ok, one
    // empty and one never begun give "3 cameras: 1 ok, 1 empty, 1 not done". The loop relies on
    // Mismatched to Failed being consecutive in Count.
    for (int c = int(Count::Mismatched); c <= int(Count::Failed); ++c) {
        if (tally.counts[c] > 0)
            line += QStringLiteral(", %1 %2").arg(tally.counts[c]).arg(QLatin1String(kCountWords[c]));
    }
    if (tally.notDone > 0)
        line += QStringLiteral(", %1 not done").arg(tally.notDone);
    return line;
}

QJsonObject summaryObject(const Tally &tally, int exitCode)
{
    QJsonObject object;
    object.insert(QStringLiteral("summary"), true);
    object.insert(QStringLiteral("exit"), exitCode);
    object.insert(QStringLiteral("cameras"), tally.cameras);
    // Unlike the text line, all the counters are written here, zeros included; "notDone" alone is
    // left out at 0.
    for (int c = int(Count::Ok); c <= int(Count::Failed); ++c)
        object.insert(QLatin1String(kCountWords[c]), tally.counts[c]);
    if (tally.notDone > 0)
        object.insert(QStringLiteral("notDone"), tally.notDone);
    object.insert(QStringLiteral("message"), summaryLine(tally));
    return object;
}

QJsonObject errorObject(const QString &error, int exitCode)
{
    // Has "summary" and "exit" like summaryObject(), so a reader finds the closing object the same
    // way, and tells this one by its "error" and the lack of counters.
    return QJsonObject{
        {QStringLiteral("summary"), true}, {QStringLiteral("exit"), exitCode}, {QStringLiteral("error"), error}};
}

int exitCodeOf(const Tally &tally)
{
    // Measured against the cameras selected, not those done: of three cameras, two ok and one
    // never begun give kExitCameraFailed. With no camera selected, 0 equals 0 and the result is
    // kExitOk, so a caller must deal with that case before.
    return tally.of(Count::Ok) == tally.cameras ? kExitOk : kExitCameraFailed;
}

}
