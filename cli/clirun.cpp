#include "cli/clirun.h"

#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "cli/options.h"
#include "cli/provisioning.h"
#include "cli/report.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QJsonDocument>

#include <cstring>
#include <vector>

namespace cli {

volatile std::sig_atomic_t stopRequested = 0;

namespace {

// Results to standard output, each line flushed and checked at once, as GNU
// tools do: a lost output (a full disk, a closed pipe) stops the run after
// the camera in hand. Errors and notes to standard error.
class Printer
{
public:
    Printer(QTextStream &out, QTextStream &err, bool json)
        : m_out(out)
        , m_err(err)
        , m_json(json)
    {
    }

    bool json() const { return m_json; }
    bool lost() const { return m_lost; }

    void line(const QString &text) { write(text); }
    void object(const QJsonObject &object)
    {
        write(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    void error(const QString &message)
    {
        m_err << "tessavo-cli: " << message << '\n';
        m_err.flush();
    }
    void tryHelp()
    {
        m_err << "Try 'tessavo-cli --help' for more.\n";
        m_err.flush();
    }

    // The exit status, once the output has been checked a last time.
    int finish(int code)
    {
        m_out.flush();
        check();
        if (!m_lost)
            return code;
        const auto *file = qobject_cast<QFileDevice *>(m_out.device());
        error(QStringLiteral("standard output could not be written%1")
                  .arg(file && file->error() != QFileDevice::NoError ? QStringLiteral(": ") + file->errorString()
                                                                     : QString()));
        return kExitOutputLost;
    }

private:
    void write(const QString &text)
    {
        if (m_lost)
            return;
        m_out << text << '\n';
        m_out.flush();
        check();
    }
    void check()
    {
        if (m_out.status() != QTextStream::Ok)
            m_lost = true;
    }

    QTextStream &m_out;
    QTextStream &m_err;
    bool m_json;
    bool m_lost = false;
};

// A run that ends before any camera: the message on standard error and, for
// JSON, the closing object.
int endEarly(Printer &p, int code, const QString &message, bool tryHelp = false)
{
    p.error(message);
    if (tryHelp)
        p.tryHelp();
    if (p.json())
        p.object(errorObject(message, code));
    return p.finish(code);
}

// One enumeration; the records stay valid until the next one, which this
// program never makes.
struct Found
{
    CameraDeviceList list{};
    std::vector<const CameraDeviceInfo *> cameras;
    QString error; // why the run cannot go on
};

Found enumerate()
{
    Found found;
    std::memset(&found.list, 0, sizeof found.list);
    const int rc = MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &found.list);
    if (rc != 0) {
        found.error = QStringLiteral("looking for cameras failed: MV_CC_EnumDevices returned %1").arg(codeText(rc));
        return found;
    }
    for (unsigned int i = 0; i < found.list.deviceCount && i < CAMERA_MAX_DEVICES && found.list.devices[i]; ++i)
        found.cameras.push_back(found.list.devices[i]);
    if (found.cameras.empty())
        found.error = QStringLiteral("no camera found");
    return found;
}

// The cameras the options pick, in the order they were found; every serial
// asked for must match one, or nothing is picked and the missing ones are
// named.
std::vector<const CameraDeviceInfo *> select(const Options &o, const Found &found, QStringList *missing)
{
    if (o.serials.isEmpty())
        return found.cameras;
    for (const QString &serial : o.serials) {
        bool matched = false;
        for (const CameraDeviceInfo *info : found.cameras)
            matched = matched || deviceSerial(*info) == serial;
        if (!matched)
            *missing << serial;
    }
    std::vector<const CameraDeviceInfo *> picked;
    if (!missing->isEmpty())
        return picked;
    for (const CameraDeviceInfo *info : found.cameras) {
        if (o.serials.contains(deviceSerial(*info)))
            picked.push_back(info);
    }
    return picked;
}

int list(const Options &o, Printer &p)
{
    const Found found = enumerate();
    if (!found.error.isEmpty())
        return endEarly(p, kExitNotFound, found.error);
    for (const CameraDeviceInfo *info : found.cameras) {
        const CameraName name = nameOf(*info);
        if (o.json)
            p.object(listObject(name));
        else
            p.line(listLine(name));
    }
    if (o.json) {
        p.object(QJsonObject{{QStringLiteral("summary"), true},
                             {QStringLiteral("exit"), kExitOk},
                             {QStringLiteral("cameras"), int(found.cameras.size())}});
    }
    return p.finish(kExitOk);
}

int provision(const Options &o, Printer &p)
{
    // Everything that can be refused is refused before any camera is touched.
    std::optional<QByteArray> block;
    std::optional<QByteArray> expected;
    if (o.command == Command::Write || o.command == Command::Verify) {
        QString refusal;
        expected = content(o, &refusal);
        if (!expected)
            return endEarly(p, kExitUsage, refusal);
        block = storage::buildBlock(*expected);
    }
    const Found found = enumerate();
    if (!found.error.isEmpty())
        return endEarly(p, kExitNotFound, found.error);
    QStringList missing;
    const std::vector<const CameraDeviceInfo *> picked = select(o, found, &missing);
    if (!missing.isEmpty()) {
        QStringList quoted;
        for (const QString &serial : missing)
            quoted << QLatin1Char('"') + escapeControls(serial) + QLatin1Char('"');
        return endEarly(p, kExitNotFound,
                        QStringLiteral("no camera with serial %1 among the %2 found; nothing was done")
                            .arg(quoted.join(QLatin1String(", ")))
                            .arg(found.cameras.size()));
    }
    for (const CameraDeviceInfo *info : picked) {
        if (info->transportLayerType == CAMERA_TL_GIGE && !fitsGigE(o.address)) {
            return endEarly(p, kExitUsage,
                            QStringLiteral("--address 0x%1 does not fit a GigE Vision camera (%2): it must be a "
                                           "multiple of 4 and leave 512 bytes below 2^32")
                                .arg(o.address, 0, 16)
                                .arg(escapeControls(deviceLabel(*info))),
                            true);
        }
    }

    Tally tally;
    tally.cameras = int(picked.size());
    for (const CameraDeviceInfo *info : picked) {
        if (stopRequested || p.lost())
            break;
        const Result r = o.command == Command::Write    ? writeCamera(*info, *block, o.address)
                         : o.command == Command::Verify ? readCamera(*info, o.address, &*expected)
                                                        : readCamera(*info, o.address);
        tally.add(r.outcome);
        if (o.json)
            p.object(resultObject(r));
        else
            p.line(resultLine(r));
    }
    tally.notDone = tally.cameras - (tally.ok + tally.mismatch + tally.empty + tally.invalid + tally.failed);

    const int code = tally.notDone > 0 && !p.lost() ? kExitInterrupted : exitCodeOf(tally);
    if (o.json)
        p.object(summaryObject(tally, p.lost() ? kExitOutputLost : code));
    else
        p.line(summaryLine(tally));
    if (p.lost()) {
        // The summary still reaches someone.
        p.error(summaryLine(tally));
    } else if (tally.notDone > 0) {
        p.error(QStringLiteral("interrupted: %1 of %2 cameras were not touched").arg(tally.notDone).arg(tally.cameras));
    }
    return p.finish(code);
}

}

int runCli(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    Printer p(out, err, asksForJson(arguments));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty())
        return endEarly(p, kExitUsage, parsed.error, true);
    const Options &o = parsed.options;
    switch (o.command) {
    case Command::Help:
        out << helpText();
        return p.finish(kExitOk);
    case Command::Version:
        p.line(QStringLiteral("tessavo-cli ") + QCoreApplication::applicationVersion());
        return p.finish(kExitOk);
    case Command::Digest:
        if (const QString refusal = textRefusal(QStringLiteral("TEXT"), o.digestText); !refusal.isEmpty())
            return endEarly(p, kExitUsage, refusal);
        p.line(QString::fromLatin1(contentDigest(fieldPlainText(o.digestText)).toHex()));
        return p.finish(kExitOk);
    case Command::List:
        return list(o, p);
    case Command::Write:
    case Command::Read:
    case Command::Verify:
        break;
    }
    return provision(o, p);
}

}
