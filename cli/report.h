#ifndef CLIREPORT_H
#define CLIREPORT_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/report.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <vector>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitCameraFailed = 1;
constexpr int kExitUsage = 2;      // also refused content
constexpr int kExitNotFound = 3;   // no camera, or a named one missing
constexpr int kExitOutputLost = 4; // standard output could not be written
constexpr int kExitInterrupted = 130;
// Not an exit status: what a step of a run returns when the run goes on.
constexpr int kGoOn = -1;

// A camera as the output names it. Who it is travels beside it, as the
// token of its job: a name is for people, not for matching.
struct CameraName
{
    QString label; // "Model(Serial)"
    QString model;
    QString serial;
    unsigned int transport = CAMERA_TL_USB3; // CAMERA_TL_GIGE or CAMERA_TL_USB3
    QString where;                           // the GigE address (ip) or the USB3 device id (id)
    QString mac;                             // GigE, where it is known
    QString interface;                       // GigE: the interface that heard it, where a search did
    QString was;                             // GigE: its address before --force-ip gave it another
    QString unreachable;                     // why it cannot be opened where it is, or empty
    QString macNote; // GigE: why its MAC names no camera alone ("shares its MAC with ADDR"), or empty
};

CameraName nameOf(const CameraDeviceInfo &info);
// The same, saying why the camera cannot be opened where it is, if so:
// others are the cameras that answered with it (one may share its address).
CameraName nameOf(const CameraDeviceInfo &info, const std::vector<CameraDeviceInfo> &others);

// What became of one camera. Everything that prints, counts or decodes a
// result reads kOutcomes: a new outcome is a row there.
enum class Outcome {
    Written,
    Already, // held the content already: left as it was
    Read,
    Match,
    Mismatch,
    Empty,
    Invalid,
    Failed,       // a read or a check: nothing was written
    FailedBefore, // a write that failed before anything was sent
    FailedAfter,  // a write that failed once the block may have been sent
    Other,        // holds another valid content: a station leaves it (without --again)
    NotBegun,     // given back untouched while the record was away: begun again when it is back
};

// Whether the camera's block may differ from what it was before the run.
enum class Changed { No, Maybe, Yes };

// The summary's counters, in the order the summary names them.
enum class Count { Ok, Mismatched, Empty, Invalid, Failed };

struct OutcomeRow
{
    Outcome outcome;
    const char *key;  // its own name, between this program's processes
    const char *word; // the JSON "result"
    const char *text; // the line's words; the result's detail follows
    Count count;
    Changed changed;
};

const OutcomeRow &rowOf(Outcome outcome);
// The outcome of that key, or nullopt.
std::optional<Outcome> outcomeNamed(const QString &key);

QJsonValue changedValue(Changed changed);

struct Result
{
    int token = -1; // the job's: which camera of the run this is
    CameraName camera;
    Outcome outcome = Outcome::Failed;
    QString detail;                    // after the outcome's words
    std::optional<QByteArray> content; // what was read, where it is shown
    std::optional<int> storedLength;   // of an invalid block
    QString call;                      // the library call that failed
    std::optional<int> code;           // and its return code
    QString error;                     // what went wrong in a word, where no code says it ("unreachable")
    QDateTime time;                    // when it was known
};

// The outcome's words and the detail: what the line says after the label.
QString messageOf(const Result &result);

// A failure code as the output shows it: "ffffffff80000006 (timeout)".
QString codeText(int code);

// Text output shows control characters escaped (\t, \n, \x1b), so that a
// name cannot break a line or reach the terminal raw. JSON is unchanged.
QString escapeControls(const QString &text);

// UTC, ISO 8601, milliseconds: "2026-12-31T15:11:34.123Z".
QString timeText(const QDateTime &time);

// "Model(Serial): message"
QString resultLine(const Result &result);
QJsonObject resultObject(const Result &result);

// A list line: transport, model, serial, address or id, and why it cannot
// be opened (empty for a camera that can), separated by tabs; the last
// also says where another camera carries its MAC.
QString listLine(const CameraName &camera);
QJsonObject listObject(const CameraName &camera);
// The camera's fields of a JSON object: label, model, serial, transport and
// ip or id.
void addCamera(QJsonObject &object, const CameraName &camera);

// What a record keeps of an event: the camera's fields (transport, model,
// serial, ip or id) and the content written, in hexadecimal; of an outcome
// also the result's fields, but for its label and what was read.
QJsonObject recordFields(const CameraName &camera, const QByteArray &content);
QJsonObject recordFields(const Result &result, const QByteArray &content);
// Whether the outcome leaves the camera holding the content.
bool isOk(Outcome outcome);

struct Tally
{
    int cameras = 0; // selected
    int counts[5] = {};
    int notDone = 0; // never begun: stopped, or the output lost

    void add(Outcome outcome);
    int of(Count count) const { return counts[int(count)]; }
    int done() const;
};

// "16 cameras: 15 ok, 1 failed"
QString summaryLine(const Tally &tally);
// The closing object of a run that selected cameras, with its exit status.
QJsonObject summaryObject(const Tally &tally, int exitCode);
// The closing object of a run that ended before any camera.
QJsonObject errorObject(const QString &error, int exitCode);

// kExitOk when every selected camera is ok, kExitCameraFailed otherwise;
// interruption is the caller's to report.
int exitCodeOf(const Tally &tally);

}

#endif
