// The simulated cameras' settings: the environment variables that choose the
// cameras, inject failures and slow the calls down.
#include "camera/simulated/memoryfiles.h"
#include "camera/simulated/state.h"

#include <QFile>
#include <QSet>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace simulated {

namespace {

// The model and serial must fit the smaller GigE fields with their NUL.
constexpr int kMaxText = int(sizeof(CameraGigEInfo::modelName)) - 1;

// The longest delay TESSAVO_SIMULATED_DELAY_MS takes, so that a typo cannot
// make a run last for days.
constexpr int kMaxDelayMs = 60000;

// Whether this process is a worker of tessavo-cli, which has the environment
// of the program that started it: that one has already said what is wrong
// with it. The variable names the pipe on standard input its parent made.
bool inWorker()
{
    const QByteArray mark = qgetenv("TESSAVO_CLI_WORKER");
#ifndef _WIN32
    struct stat in
    {};
    return !mark.isEmpty() && ::fstat(0, &in) == 0 && S_ISFIFO(in.st_mode)
           && mark.endsWith(':' + QByteArray::number(quint64(in.st_ino)));
#else
    return !mark.isEmpty();
#endif
}

}

std::optional<std::vector<CameraSpec>> parseCameraList(const QString &text, QString *error)
{
    std::vector<CameraSpec> cameras;
    if (text.trimmed().isEmpty())
        return cameras;
    QSet<QString> serials;
    const QStringList entries = text.split(QLatin1Char(','));
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        CameraSpec config;
        QString rest = entry;
        if (rest.startsWith(QLatin1String("gige:"))) {
            config.transport = Transport::GigE;
            rest = rest.mid(5);
        } else if (rest.startsWith(QLatin1String("usb3:"))) {
            rest = rest.mid(5);
        }
        // "@address" after a GigE camera's serial: where it is, out of the box.
        const int at = rest.lastIndexOf(QLatin1Char('@'));
        if (config.transport == Transport::GigE && at > 0) {
            const QStringList bytes = rest.mid(at + 1).split(QLatin1Char('.'));
            uint32_t address = 0;
            bool whole = bytes.size() == 4;
            for (const QString &b : bytes) {
                bool ok = false;
                const uint v = b.toUInt(&ok);
                whole = whole && ok && v <= 255;
                address = address << 8 | (v & 0xffu);
            }
            if (whole && address != 0) {
                config.address = address;
                rest = rest.left(at);
            }
        }
        // "~serial": what its answers claim.
        const int tilde = rest.lastIndexOf(QLatin1Char('~'));
        if (config.transport == Transport::GigE && tilde > 0) {
            config.claims = rest.mid(tilde + 1);
            rest = rest.left(tilde);
        }
        const QStringList parts = rest.split(QLatin1Char(':'));
        const bool ok = parts.size() == 2 && !parts[0].isEmpty() && !parts[1].isEmpty()
                        && parts[0].toUtf8().size() <= kMaxText && parts[1].toUtf8().size() <= kMaxText;
        if (!ok) {
            if (error) {
                *error = QStringLiteral("malformed entry \"%1\" (expected [gige:|usb3:]model:serial[@address], "
                                        "each at most %2 bytes, entries separated by commas)")
                             .arg(entry)
                             .arg(kMaxText);
            }
            return std::nullopt;
        }
        // Cameras are picked by serial: two with one serial would be written together.
        if (serials.contains(parts[1])) {
            if (error)
                *error = QStringLiteral("the serial \"%1\" is given twice (each camera needs a serial of its own)")
                             .arg(parts[1]);
            return std::nullopt;
        }
        serials.insert(parts[1]);
        config.model = parts[0];
        config.serial = parts[1];
        cameras.push_back(config);
    }
    return cameras;
}

std::optional<std::vector<CameraFailure>> parseFailureList(const QString &text, QString *error)
{
    static const QStringList functions{"MV_CC_CreateHandle",  "MV_CC_OpenDevice",    "MV_CC_ReadMemory",
                                       "MV_CC_WriteMemory",   "MV_CC_CloseDevice",   "MV_CC_DestroyHandle",
                                       "MV_CC_GetDeviceInfo", "CAMERA_GigEReaddress"};
    std::vector<CameraFailure> failures;
    if (text.trimmed().isEmpty())
        return failures;
    for (const QString &raw : text.split(QLatin1Char(','))) {
        const QString entry = raw.trimmed();
        const QStringList parts = entry.split(QLatin1Char(':'));
        bool ok = parts.size() == 3 && !parts[0].isEmpty() && functions.contains(parts[1]);
        QString code = ok ? parts[2] : QString();
        if (code.startsWith(QLatin1String("0x")))
            code = code.mid(2);
        const uint value = code == QLatin1String("hang") ? uint(kHangs) : code.toUInt(&ok, 16);
        if (!ok || value == 0) {
            if (error) {
                *error = QStringLiteral("malformed entry \"%1\" (expected serial:function:code, such as "
                                        "SIM0001:MV_CC_OpenDevice:80000005, or hang for a call that never returns, "
                                        "entries separated by commas)")
                             .arg(entry);
            }
            return std::nullopt;
        }
        failures.push_back({parts[0], parts[1], int(value)});
    }
    return failures;
}

std::optional<int> parseDelay(const QString &text, QString *error)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < 0 || value > kMaxDelayMs) {
        if (error)
            *error = QStringLiteral("\"%1\" is not a number of milliseconds from 0 to %2").arg(text).arg(kMaxDelayMs);
        return std::nullopt;
    }
    return value;
}

void replug()
{
    // Cameras that come and go: the file lists those plugged in now, in the
    // form of TESSAVO_SIMULATED_CAMERAS; without it, none is.
    const QString path = qEnvironmentVariable("TESSAVO_SIMULATED_PLUGGED");
    if (path.isEmpty())
        return;
    QFile file(path);
    const QString text = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    QString error;
    const auto cameras = text.isEmpty() ? std::optional<std::vector<CameraSpec>>(std::vector<CameraSpec>{})
                                        : parseCameraList(text, &error);
    if (!cameras) {
        static QString said;
        if (said != error && !inWorker())
            qCWarning(lcSimulated).noquote()
                << "TESSAVO_SIMULATED_PLUGGED:" << error << "- the cameras stay as they were";
        said = error;
        return;
    }
    setCameras(*cameras);
}

void configureFromEnvironment()
{
    State &s = state();
    if (s.configured)
        return;
    s.configured = true;
    // A worker process of tessavo-cli has the environment of the program
    // that started it, which has already said what is wrong with it.
    const bool said = inWorker();
    if (!qEnvironmentVariableIsSet("TESSAVO_SIMULATED_CAMERAS")) {
        CameraSpec sim;
        sim.model = QStringLiteral("SimCam");
        sim.serial = QStringLiteral("SIM0001");
        setCameras({sim});
    } else {
        QString error;
        const auto cameras = parseCameraList(qEnvironmentVariable("TESSAVO_SIMULATED_CAMERAS"), &error);
        if (!cameras) {
            if (!said)
                qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_CAMERAS:" << error << "- no simulated camera";
            setCameras({});
            return;
        }
        setCameras(*cameras);
    }

    if (memoryfiles::folderMissing() && !said)
        qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_MEMORY:" << memoryfiles::folder()
                                         << "does not exist - no camera can be opened";
    replug();
    QString error;
    if (qEnvironmentVariableIsSet("TESSAVO_SIMULATED_DELAY_MS")) {
        const auto delay = parseDelay(qEnvironmentVariable("TESSAVO_SIMULATED_DELAY_MS"), &error);
        if (delay)
            s.delayMs = *delay;
        else if (!said)
            qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_DELAY_MS:" << error << "- no delay";
    }
    const QString failures = qEnvironmentVariable("TESSAVO_SIMULATED_FAILURES");
    if (failures.trimmed().isEmpty())
        return;
    const auto parsed = parseFailureList(failures, &error);
    if (!parsed) {
        if (!said)
            qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_FAILURES:" << error << "- no failure injected";
        return;
    }
    for (const CameraFailure &f : *parsed)
        failAlwaysFor(f.serial, f.function, f.code);
}

}
