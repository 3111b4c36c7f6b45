#ifndef CLIREPORT_H
#define CLIREPORT_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/report.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitCameraFailed = 1;
constexpr int kExitUsage = 2;      // also refused content
constexpr int kExitNotFound = 3;   // no camera, or a named one missing
constexpr int kExitOutputLost = 4; // standard output could not be written
constexpr int kExitInterrupted = 130;

// A camera as the output names it.
struct CameraName
{
    QString label; // "Model(Serial)"
    QString model;
    QString serial;
    bool gige = false;
    QString where; // the GigE address (ip) or the USB3 device id (id)
};

CameraName nameOf(const CameraDeviceInfo &info);

enum class Outcome { Ok, Mismatch, Empty, Invalid, Failed };

struct Result
{
    CameraName camera;
    Outcome outcome = Outcome::Failed;
    QString result;                    // the JSON word: written, read, match, mismatch, empty, invalid, failed
    QString message;                   // what the line says after the label
    std::optional<QByteArray> content; // what was read, where it is shown
    std::optional<int> storedLength;   // of an invalid block
    QString call;                      // the library call that failed
    std::optional<int> code;           // and its return code
};

// A failure code as the output shows it: "ffffffff80000006 (timeout)".
QString codeText(int code);

// Text output shows control characters escaped (\t, \n, \x1b), so that a
// name cannot break a line or reach the terminal raw. JSON is unchanged.
QString escapeControls(const QString &text);

// "Model(Serial): message"
QString resultLine(const Result &result);
QJsonObject resultObject(const Result &result);
// A result as another process of this program printed it in JSON.
Result resultFromObject(const QJsonObject &object);

// A list line: transport, model, serial, address or id, separated by tabs.
QString listLine(const CameraName &camera);
QJsonObject listObject(const CameraName &camera);

struct Tally
{
    int cameras = 0; // selected
    int ok = 0;
    int mismatch = 0;
    int empty = 0;
    int invalid = 0;
    int failed = 0;
    int notDone = 0; // left when interrupted

    void add(Outcome outcome);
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
