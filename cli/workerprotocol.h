#ifndef CLIWORKERPROTOCOL_H
#define CLIWORKERPROTOCOL_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/workerprotocol.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"
#include "cli/commands.h"
#include "cli/provisioning.h"
#include "cli/report.h"

#include <QByteArray>

#include <cstdint>
#include <optional>

// What the program and its worker processes say to each other, one JSON line
// at a time: on the worker's standard input, first the job, then one camera
// at a time, each the record the search found with the token the run gave
// it; on its standard output, each camera's result with its token. Both sides
// are the same build, so a record travels as its bytes.
namespace cli::workerprotocol {

// The environment variable that makes the program a worker: the process id
// of the program that started it and the pipe it hands it on its standard
// input, so that neither another program nor a stray variable can.
constexpr char kWorkerVariable[] = "TESSAVO_CLI_WORKER";
QByteArray workerMark(qint64 parent, quint64 device, quint64 inode);

using Job = Work;

QByteArray jobLine(const Job &job);
std::optional<Job> parseJob(const QByteArray &line);

struct Camera
{
    int token = 0;
    CameraDeviceInfo record{};
    std::optional<QByteArray> content; // its own, instead of the job's
};

QByteArray cameraLine(const Camera &camera);
std::optional<Camera> parseCamera(const QByteArray &line);

// A result, its token inside.
QByteArray resultLine(const Result &result);
std::optional<Result> parseResult(const QByteArray &line);

// Before it first sends a camera's block, a worker says so on its standard
// output and waits for the word to go on: the program records the camera's
// "writing" first, and knows from then on that the camera may have changed.
QByteArray writingLine(int token);
// The token of a worker's "writing" line, or nullopt for any other line.
std::optional<int> parseWriting(const QByteArray &line);
QByteArray goLine(int token, const WriteVerdict &verdict);
// The program's answer to that token; for any other line, not to go on.
WriteVerdict parseGo(const QByteArray &line, int token);

}

#endif
