#ifndef CLIREPORT_H
#define CLIREPORT_H

#include "camera/cameracontrol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitCameraFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

// A camera as the output names it.
struct CameraName
{
    QString label; // "Model(Serial)"
    QString model;
    QString serial;
    bool gige = false;
    QString where; // the GigE address or the USB3 device id
};

CameraName nameOf(const CameraDeviceInfo &info);

enum class Outcome { Ok, Mismatch, Empty, Invalid, Failed };

struct Result
{
    CameraName camera;
    Outcome outcome = Outcome::Failed;
    QString result;  // the JSON word: written, read, match, mismatch, empty, invalid, failed
    QString message; // what the line says after the label
    std::optional<QByteArray> content; // what was read, where it is shown
    std::optional<int> storedLength;   // of an invalid block
    QString call;                      // the library call that failed
    std::optional<int> code;           // and its return code
};

// "Model(Serial): message"
QString resultLine(const Result &result);
QJsonObject resultObject(const Result &result);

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
QJsonObject summaryObject(const Tally &tally);

// kExitOk when every selected camera is ok, kExitCameraFailed otherwise;
// interruption is the caller's to report.
int exitCodeOf(const Tally &tally);

}

#endif
