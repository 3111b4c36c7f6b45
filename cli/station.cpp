// tessavo-cli station: runs until stopped and provisions every camera that
// appears, once, keeping the provisioning record.
#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "cli/clirun.h"
#include "cli/commands.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/provisioning.h"
#include "cli/record.h"
#include "cli/report.h"
#include "cli/workers.h"

#ifdef TESSAVO_HAVE_UDEV
#include "camera/devicewatcher.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace cli {

namespace {

// A camera that failed is tried again when it comes back (unplugged and
// plugged in, or gone from a search and back), or after this long: never in
// a tight loop.
constexpr qint64 kRetryPauseMs = 30000;

struct Seen
{
    bool present = false;
    bool cameBack = false; // gone from a search since it last failed
    bool done = false;     // provisioned, or already
    bool leftAlone = false;
    bool tried = false;
    QElapsedTimer lastTry;
};

struct Counts
{
    int provisioned = 0;
    int already = 0;
    int failed = 0;
    int leftAlone = 0;
};

QString countsText(const Counts &c)
{
    QString text =
        QStringLiteral("%1 provisioned, %2 already, %3 failed").arg(c.provisioned).arg(c.already).arg(c.failed);
    if (c.leftAlone > 0)
        text += QStringLiteral(", %1 not in the manifest").arg(c.leftAlone);
    return text;
}

QString identityOf(const CameraDeviceInfo &info)
{
    return QString::number(info.transportLayerType) + QLatin1Char(':') + deviceSerial(info);
}

// The one line a terminal keeps up to date below the cameras' lines.
class StatusLine
{
public:
    explicit StatusLine(bool shown)
        : m_shown(shown)
    {
    }
    ~StatusLine() { clear(); }
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    void show(const QString &text)
    {
        if (!m_shown)
            return;
        m_text = text;
        std::fputs(("\r\033[K" + text).toUtf8().constData(), stdout);
        std::fflush(stdout);
    }
    // Out of the way of a line to print; back with redraw().
    void clear()
    {
        if (m_shown && !m_text.isEmpty()) {
            std::fputs("\r\033[K", stdout);
            std::fflush(stdout);
        }
    }
    void redraw() { show(m_text); }

private:
    bool m_shown;
    QString m_text;
};

}

int runStation(const Options &o, Printer &p)
{
    Work work;
    work.command = Command::Station;
    work.address = o.address;
    std::optional<Manifest> manifest;
    if (QString refusal; !readContent(o, &manifest, &work.content, &refusal))
        return p.endEarly(kExitUsage, refusal);
    Record record;
    {
        const QString path = o.record.isEmpty() ? defaultRecordPath() : o.record;
        QString error;
        QString warning;
        if (!record.open(path, &error, &warning))
            return p.endEarly(kExitOutputLost, error);
        p.error(QStringLiteral("recording to %1").arg(path));
        if (!warning.isEmpty())
            p.error(warning);
    }

#ifndef _WIN32
    const bool terminal = !o.json && ::isatty(STDOUT_FILENO);
#else
    const bool terminal = false;
#endif
    StatusLine status(terminal);
    bool changed = false; // a USB device came or went
#ifdef TESSAVO_HAVE_UDEV
    // udev tells when a USB device is plugged in; without udevd (a container)
    // the searches every interval find it.
    std::unique_ptr<DeviceWatcher> watcher;
    if (QFileInfo::exists(QStringLiteral("/run/udev/control"))) {
        watcher = std::make_unique<DeviceWatcher>();
        QObject::connect(watcher.get(), &DeviceWatcher::devicesChanged, [&] { changed = true; });
    }
#endif

    QHash<QString, Seen> seen;
    Counts counts;
    QString last;
    bool recordLost = false;
    auto statusText = [&](const QString &doing) {
        return QStringLiteral("%1: %2%3").arg(doing, countsText(counts), last.isEmpty() ? QString() : "; last " + last);
    };
    auto contentFor = [&](const CameraDeviceInfo &info) -> std::optional<QByteArray> {
        if (manifest) {
            const auto it = manifest->block.constFind(deviceSerial(info));
            return it == manifest->block.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
        }
        return work.content;
    };
    auto say = [&](const Result &r) {
        status.clear();
        if (o.json)
            p.object(resultObject(r));
        else
            p.line(resultLine(r));
        last = escapeControls(r.camera.label) + QLatin1Char(' ') + escapeControls(messageOf(r));
        status.redraw();
    };

    while (!stopRequested && !p.lost() && !recordLost) {
        status.show(statusText(QStringLiteral("searching")));
        CameraDeviceList list{};
        std::vector<CameraDeviceInfo> found;
        if (MV_CC_EnumDevices(o.transports, &list) == 0) {
            for (unsigned int i = 0; i < list.deviceCount && i < CAMERA_MAX_DEVICES && list.devices[i]; ++i)
                found.push_back(*list.devices[i]);
        }
        QHash<QString, bool> wasThere;
        for (auto it = seen.begin(); it != seen.end(); ++it) {
            wasThere.insert(it.key(), it->present);
            it->present = false;
        }
        std::vector<CameraDeviceInfo> due;
        for (const CameraDeviceInfo &info : found) {
            Seen &s = seen[identityOf(info)];
            if (s.tried && !wasThere.value(identityOf(info)))
                s.cameBack = true; // gone from the search before, and back
            s.present = true;
            if (s.done || s.leftAlone)
                continue;
            const auto content = contentFor(info);
            if (!content) {
                s.leftAlone = true;
                ++counts.leftAlone;
                status.clear();
                p.error(QStringLiteral("%1: not in the manifest, left alone").arg(escapeControls(nameOf(info).label)));
                status.redraw();
                continue;
            }
            if (!o.again && record.provisioned(nameOf(info), *content)) {
                Result r;
                r.camera = nameOf(info);
                r.outcome = Outcome::Already;
                r.detail = QStringLiteral(" (the record says so)");
                r.time = QDateTime::currentDateTimeUtc();
                s.done = true;
                ++counts.already;
                say(r);
                continue;
            }
            if (s.tried && !s.cameBack && s.lastTry.elapsed() < kRetryPauseMs)
                continue;
            due.push_back(info);
        }
        if (!due.empty()) {
            std::vector<const CameraDeviceInfo *> cameras;
            cameras.reserve(due.size());
            for (const CameraDeviceInfo &info : due)
                cameras.push_back(&info);
            status.show(statusText(QStringLiteral("provisioning")));
            auto before = [&](int i) {
                if (record.writing(nameOf(due[std::size_t(i)]), *contentFor(due[std::size_t(i)])))
                    return true;
                recordLost = true;
                return false;
            };
            auto report = [&](const Result &r) {
                Seen &s = seen[QString::number(r.camera.gige ? CAMERA_TL_GIGE : CAMERA_TL_USB3) + QLatin1Char(':')
                               + r.camera.serial];
                s.tried = true;
                s.cameBack = false;
                s.lastTry.start();
                const OutcomeRow &row = rowOf(r.outcome);
                if (row.count == Count::Ok) {
                    s.done = true;
                    ++(r.outcome == Outcome::Already ? counts.already : counts.provisioned);
                } else {
                    ++counts.failed;
                }
                QByteArray content;
                for (const CameraDeviceInfo &info : due) {
                    if (deviceSerial(info) == r.camera.serial && nameOf(info).gige == r.camera.gige)
                        content = *contentFor(info);
                }
                if (!record.outcome(r, content))
                    recordLost = true;
                say(r);
                return !p.lost() && !recordLost;
            };
            auto contentOf = [&](int i) { return contentFor(due[std::size_t(i)]); };
            auto note = [&](const QString &text) {
                status.clear();
                p.error(text);
                status.redraw();
            };
            if (!o.workerProgram.isEmpty()) {
                const int jobs = o.jobs > 0 ? o.jobs : defaultJobs(int(cameras.size()));
                runInWorkers({work, o.workerProgram, jobs, report, note, contentOf, before}, cameras);
            } else {
                for (int i = 0; i < int(cameras.size()) && !stopRequested && !p.lost() && !recordLost; ++i) {
                    if (!before(i))
                        break;
                    Work one = work;
                    one.content = contentOf(i);
                    report(workOn(one, due[std::size_t(i)]));
                }
            }
        }
        // Until the next search: a USB device plugged in ends the wait.
        status.show(statusText(QStringLiteral("waiting")));
        QElapsedTimer waited;
        waited.start();
        changed = false;
        while (!stopRequested && !changed && waited.elapsed() < o.intervalMs) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
    }
    status.clear();
    if (recordLost)
        p.error(record.error());

    const int code = p.lost() || recordLost ? kExitOutputLost : kExitInterrupted;
    const QString summary = QStringLiteral("station stopped: %1").arg(countsText(counts));
    if (o.json) {
        p.object(QJsonObject{{QStringLiteral("summary"), true},
                             {QStringLiteral("exit"), code},
                             {QStringLiteral("provisioned"), counts.provisioned},
                             {QStringLiteral("already"), counts.already},
                             {QStringLiteral("failed"), counts.failed},
                             {QStringLiteral("leftAlone"), counts.leftAlone},
                             {QStringLiteral("message"), summary}});
    } else {
        p.line(summary);
    }
    if (p.lost() || recordLost)
        p.error(summary);
    return p.finish(code);
}

}
