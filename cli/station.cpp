// tessavo-cli station: runs until stopped and provisions every camera that
// appears, once, keeping the provisioning record.
#include "camera/cameracontrol.h"
#include "camera/identity.h"
#include "camera/labels.h"
#include "cli/commands.h"
#include "cli/dispatch.h"
#include "cli/manifest.h"
#include "cli/metrics.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/readdress.h"
#include "cli/recording.h"
#include "cli/report.h"
#include "cli/search.h"
#include "cli/service.h"
#include "cli/stop.h"
#include "cli/workers.h"
#include "record/record.h"

#ifdef TESSAVO_HAVE_UDEV
#include "camera/devicewatcher.h"
#endif

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <future>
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
// One that another program held (another station writing it, as a rule) is
// looked at again sooner: by then that program has said what it did.
constexpr qint64 kHeldPauseMs = 2000;
// How often USB3 is searched without --interval (udev says sooner where it
// runs), and the longest the loop sleeps between two looks.
constexpr int kUsb3IntervalMs = 2000;
constexpr qint64 kStep = 20;
// A camera whose readdress failed is tried again after this long, doubled
// at each failure up to the most: whether it comes back or not.
constexpr qint64 kReaddressPauseMs = 30000;
constexpr qint64 kMostReaddressPauseMs = 600000;

// A record away is tried again after this long, doubled at each try up to
// the most.
constexpr qint64 kRecordPauseMs = 500;
constexpr qint64 kMostRecordPauseMs = 4000;

qint64 readdressPauseMs(int failures)
{
    qint64 pause = kReaddressPauseMs;
    for (int i = 1; i < failures && pause < kMostReaddressPauseMs; ++i)
        pause *= 2;
    return std::min(pause, kMostReaddressPauseMs);
}

// What the station knows of a camera it has seen, by the camera's key.
struct Seen
{
    bool present = false;
    bool cameBack = false;        // gone from a search since it last failed
    bool unreachableSaid = false; // this appearance's camera out of the box, said
    bool done = false;            // provisioned, or already
    bool leftAlone = false;
    bool tried = false;
    bool inHand = false;        // its job is waiting or in hand, or it is being readdressed
    bool heldElsewhere = false; // it last failed as held by another program
    QElapsedTimer lastTry;
    int readdressFailures = 0;
    QDeadlineTimer readdressAfter; // once a readdress failed: not before
    QString serial;                // as it last answered
    QString where;
};

// A camera out of the box being given an address, beside the loop.
struct Readdressing
{
    Job job;
    std::optional<Result> failed;
    QStringList notes;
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

// The one line a terminal keeps up to date below the cameras' lines.
class StatusLine
{
public:
    StatusLine(bool shown, Printer &p)
        : m_shown(shown)
        , m_p(p)
    {
    }
    ~StatusLine() { clear(); }
    StatusLine(const StatusLine &) = delete;
    StatusLine &operator=(const StatusLine &) = delete;

    void show(const QString &text)
    {
        if (!m_shown || text == m_drawn)
            return;
        m_text = text;
        if (m_p.backedUp())
            return; // the lines that wait come first
        m_drawn = text;
        m_p.raw(QStringLiteral("\r\033[K") + text);
    }
    // Out of the way of a line to print; back with redraw().
    void clear()
    {
        if (m_shown && !m_drawn.isEmpty())
            m_p.raw(QStringLiteral("\r\033[K"));
        m_drawn.clear();
    }
    void redraw() { show(m_text); }

private:
    bool m_shown;
    Printer &m_p;
    QString m_text;
    QString m_drawn;
};

bool onTerminal(const Options &o)
{
#ifndef _WIN32
    return !o.json && ::isatty(STDOUT_FILENO);
#else
    (void)o;
    return false;
#endif
}

class Station
{
public:
    Station(const Options &o, Printer &p)
        : m_o(o)
        , m_p(p)
        , m_status(onTerminal(o), p)
    {
    }

    int run();

private:
    int open();
    void watchUsb();
    std::optional<QByteArray> contentFor(const CameraDeviceInfo &info) const;
    void look();
    std::vector<CameraDeviceInfo> present();
    int consider(const std::vector<CameraDeviceInfo> &cameras);
    void carryOver(const CameraIdentity &identity, const QString &where);
    bool outOfTheBox(Job &job, Seen &s);
    void readdressing();
    QByteArray contentOf(const Job &job) const;
    bool due(const CameraDeviceInfo &info, Seen &s);
    void say(const Result &r, const std::optional<QByteArray> &content = std::nullopt);
    void note(const QString &text, bool warning = false);
    void tellStatus(const QString &text);
    std::vector<WriteVerdict> before(const std::vector<Job> &jobs);
    bool report(const Job &job, const Result &r);
    void work();
    int finish();
    void waitForRecord();
    void recordBack();
    QString statusText(const QString &doing) const;
    void updateMetrics(bool now = false);

    const Options &m_o;
    Printer &m_p;
    Work m_work;
    std::optional<Manifest> m_manifest;
    std::unique_ptr<Recording> m_record;
    std::unique_ptr<Dispatcher> m_dispatcher;
    StatusLine m_status;
    bool m_usbChanged = false; // a USB device came or went
#ifdef TESSAVO_HAVE_UDEV
    std::unique_ptr<DeviceWatcher> m_watcher;
#endif
    QHash<QString, Seen> m_seen;
    Counts m_counts;
    QString m_last;
    QString m_told;                // the status the service manager has
    QElapsedTimer m_sinceWatchdog; // since it last heard the station lives
    qint64 m_watchdogMs = 0;
    bool m_recordLost = false;
    int m_nextToken = 0;
    void *m_watch = nullptr;              // the GigE search, kept open
    std::vector<CameraDeviceInfo> m_usb3; // what the last USB3 search found
    QElapsedTimer m_sinceGigE;            // the last GigE discovery
    QElapsedTimer m_sinceUsb3;            // the last USB3 search
    int m_tooManySaid = 0;                // cameras heard when more than a station works was said
    QDateTime m_awaySince;                // the record went away then (invalid: it is here)
    int m_recordTries = 0;
    QDeadlineTimer m_nextTry;
    // Readdressing, one camera at a time on a thread of its own: the loop
    // never waits for an acknowledge or an address probe.
    std::unique_ptr<Readdresser> m_readdresser;
    std::vector<CameraDeviceInfo> m_heard; // the cameras of the last look
    std::deque<Job> m_toReaddress;
    std::future<Readdressing> m_readdressed;
    std::optional<MetricsFile> m_metricsFile;
    StationMetrics m_metrics;
    QString m_metricsError; // the last failure said
};

int Station::open()
{
    // A service manager that waits to hear the station is up would wait in
    // vain: said now, not at its timeout.
    if (const QString problem = serviceManagerProblem(); !problem.isEmpty())
        return m_p.endEarly(kExitUsage, problem);
    // Nor would a station on USB3 whose camera library is missing: its
    // first search says so, and it ends.
    if (m_o.transports & CAMERA_TL_USB3) {
        CameraDeviceList list{};
        if (const int rc = MV_CC_EnumDevices(CAMERA_TL_USB3, &list); rc == CAMERA_E_LIBRARY)
            return m_p.endEarly(
                kExitUsage,
                QStringLiteral("looking for cameras failed: MV_CC_EnumDevices returned %1").arg(codeText(rc)));
    }
    m_work.command = m_o.row;
    m_work.address = m_o.address;
    m_work.again = m_o.again;
    if (QString refusal; !readContent(m_o, &m_manifest, &m_work.content, &refusal))
        return m_p.endEarly(stopRequested ? kExitInterrupted : kExitUsage, refusal);
    const QString path = m_o.record.isEmpty() ? record::defaultPath() : m_o.record;
    if (path.isEmpty())
        return m_p.endEarly(kExitUsage, noRecordPlace());
    if (const QString said = passwordWarning(m_o, path); !said.isEmpty())
        m_p.warning(said);
    // A wait for the record counts as the loop coming round only while each
    // try is bounded below half the watchdog's time.
    if (const qint64 watchdog = watchdogIntervalMs(); watchdog > 0)
        record::setCallDeadlineMs(std::min<qint64>(record::callDeadlineMs(), watchdog / 2 - 1000));
    QString error;
    QString warning;
    auto opened = record::open(path, stationName(m_o), &error, &warning);
    if (!opened)
        return m_p.endEarly(kExitOutputLost, error);
    m_record = std::make_unique<Recording>(
        std::move(opened), [this](const Job &job) { return contentOf(job); }, m_o.again, true);
    // What this station is, in its record: a later reader knows which
    // build and which options worked the cameras that follow.
    QJsonObject start{{QStringLiteral("version"), QCoreApplication::applicationVersion()},
                      {QStringLiteral("interval"), m_o.intervalMs / 1000.0},
                      {QStringLiteral("again"), m_o.again},
                      {QStringLiteral("forceIp"), m_o.forceIp},
                      {QStringLiteral("address"), QStringLiteral("0x%1").arg(m_o.address, 0, 16)}};
    if (!m_o.config.isEmpty())
        start.insert(QStringLiteral("config"), m_o.config);
    if (record::isDatabase(path))
        start.insert(QStringLiteral("record"), record::shownUri(path));
    if (!m_o.manifest.isEmpty())
        start.insert(QStringLiteral("manifest"), m_o.manifest);
    else if (m_work.content)
        start.insert(QStringLiteral("content"), QString::fromLatin1(m_work.content->toHex()));
    if (!m_record->record().note(QStringLiteral("start"), start) || !m_record->record().sync())
        return m_p.endEarly(kExitOutputLost, m_record->record().error());
    m_p.note((record::isDatabase(path) ? QStringLiteral("recording to the database at %1")
                                       : QStringLiteral("recording to %1"))
                 .arg(m_record->record().where()));
    if (!warning.isEmpty())
        m_p.warning(warning);
    m_metrics.station = stationName(m_o);
    m_metrics.started = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    if (!m_o.metricsFile.isEmpty()) {
        m_metricsFile.emplace(m_o.metricsFile, m_metrics.station);
        m_p.note(QStringLiteral("metrics to %1").arg(m_metricsFile->path()));
    }
    return kGoOn;
}

// The metrics file, at its pace; a write that fails is said once (until it
// fails otherwise) and the station goes on: the plant's monitoring sees the
// file age.
void Station::updateMetrics(bool now)
{
    if (!m_metricsFile)
        return;
    m_metrics.inHand = m_dispatcher->inHand() + (m_readdressed.valid() ? 1 : 0);
    m_metrics.waiting = m_dispatcher->waiting() + int(m_toReaddress.size());
    m_metrics.recordReachable = !m_record->away() && !m_recordLost;
    const std::optional<QString> written = m_metricsFile->update(metricsText(m_metrics), now);
    if (!written)
        return;
    const QString &error = *written;
    if (!error.isEmpty() && error != m_metricsError)
        note(QStringLiteral("the metrics file %1 cannot be written: %2").arg(m_metricsFile->path(), error), true);
    else if (error.isEmpty() && !m_metricsError.isEmpty())
        note(QStringLiteral("the metrics file %1 is written again").arg(m_metricsFile->path()));
    m_metricsError = error;
}

void Station::watchUsb()
{
#ifdef TESSAVO_HAVE_UDEV
    // udev tells when a USB device is plugged in; without udevd (a container)
    // the searches every interval find it.
    if (QFileInfo::exists(QStringLiteral("/run/udev/control"))) {
        m_watcher = std::make_unique<DeviceWatcher>();
        QObject::connect(m_watcher.get(), &DeviceWatcher::devicesChanged, [this] { m_usbChanged = true; });
    }
#endif
}

QString Station::statusText(const QString &doing) const
{
    return QStringLiteral("%1: %2%3")
        .arg(doing, countsText(m_counts), m_last.isEmpty() ? QString() : "; last " + m_last);
}

std::optional<QByteArray> Station::contentFor(const CameraDeviceInfo &info) const
{
    if (m_manifest) {
        const auto it = m_manifest->block.constFind(deviceSerial(info));
        return it == m_manifest->block.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
    }
    return m_work.content;
}

void Station::say(const Result &r, const std::optional<QByteArray> &content)
{
    m_status.clear();
    m_p.result(r, stationName(m_o), content);
    ++m_metrics.outcomes[QLatin1String(rowOf(r.outcome).key)];
    if (isOk(r.outcome))
        m_metrics.lastOk =
            double(r.time.isValid() ? r.time.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch()) / 1000;
    m_last = escapeControls(r.camera.label) + QLatin1Char(' ') + escapeControls(messageOf(r));
    m_status.redraw();
}

void Station::note(const QString &text, bool warning)
{
    m_status.clear();
    if (warning)
        m_p.warning(text);
    else
        m_p.note(text);
    m_status.redraw();
}

// The status line to the service manager too, as it changes, and that the
// station lives: each time this loop comes round, at most every third of the
// watchdog's time, unless a lane holds a camera past its deadline and its
// close (the loop goes on then, but the line does not: the watchdog is to
// see it).
void Station::tellStatus(const QString &text)
{
    if (text != m_told) {
        m_told = text;
        tellServiceManager("STATUS=" + text.toUtf8());
    }
    if (m_watchdogMs > 0 && m_sinceWatchdog.elapsed() >= m_watchdogMs / 3 && m_dispatcher->stuck().isEmpty()) {
        tellServiceManager("WATCHDOG=1");
        m_sinceWatchdog.start();
    }
}

// Whether the camera is to be worked on now. One the record says is done is
// read all the same before it is called so: the record is not believed over
// the camera.
bool Station::due(const CameraDeviceInfo &info, Seen &s)
{
    if (s.done || s.leftAlone || s.inHand)
        return false;
    const auto content = contentFor(info);
    if (!content) {
        s.leftAlone = true;
        ++m_counts.leftAlone;
        note(QStringLiteral("%1: not in the manifest, left alone").arg(escapeControls(nameOf(info).label)));
        return false;
    }
    return !s.tried || s.cameBack || s.lastTry.elapsed() >= (s.heldElsewhere ? kHeldPauseMs : kRetryPauseMs);
}

// The searches that are due: a GigE discovery every --interval, answered
// into the watch, and USB3 at its own pace or as soon as udev says a device
// came or went.
void Station::look()
{
    if (m_watch && (!m_sinceGigE.isValid() || m_sinceGigE.elapsed() >= m_o.intervalMs)) {
        CAMERA_GigEWatchSend(m_watch);
        ++m_metrics.gigeSearches;
        m_sinceGigE.start();
    }
    // A USB3 search asks every device on the bus: without --interval, it
    // keeps the pace it always had.
    const int usb3Ms = m_o.intervalGiven ? m_o.intervalMs : kUsb3IntervalMs;
    if ((m_o.transports & CAMERA_TL_USB3)
        && (m_usbChanged || !m_sinceUsb3.isValid() || m_sinceUsb3.elapsed() >= usb3Ms)) {
        m_usbChanged = false;
        m_sinceUsb3.start();
        CameraDeviceList list{};
        m_usb3.clear();
        ++m_metrics.usb3Searches;
        if (MV_CC_EnumDevices(CAMERA_TL_USB3, &list) == 0) {
            for (unsigned int i = 0; i < list.deviceCount && i < CAMERA_MAX_DEVICES && list.devices[i]; ++i)
                m_usb3.push_back(*list.devices[i]);
        }
    }
}

// Every camera there now: GigE heard within the last two seconds, USB3 in
// the last search.
std::vector<CameraDeviceInfo> Station::present()
{
    std::vector<CameraDeviceInfo> cameras;
    if (m_watch) {
        CameraWatchState state{};
        readWatch(m_watch, cameras, state);
        m_metrics.answers += state.answers;
        m_metrics.dropped += state.dropped;
    }
    cameras.insert(cameras.end(), m_usb3.begin(), m_usb3.end());
    // More than a station works: said whenever their number changes, and
    // those past the limit (by address) wait.
    if (int(cameras.size()) > kMostCameras) {
        if (int(cameras.size()) != m_tooManySaid) {
            m_tooManySaid = int(cameras.size());
            note(QStringLiteral("%1 cameras answer, more than the %2 a station works: those past the %2th by address "
                                "wait")
                     .arg(cameras.size())
                     .arg(kMostCameras),
                 true);
        }
        cameras.resize(std::size_t(kMostCameras));
    }
    m_metrics.present = int(cameras.size());
    return cameras;
}

// A camera out of the box: said once per appearance where it is not to be
// readdressed; else handed to the readdressing lane, and after a failure
// only once its pause is over, whether it came back meanwhile or not. False:
// not to be worked on now.
bool Station::outOfTheBox(Job &job, Seen &s)
{
    if (Readdresser::reachable(job))
        return true;
    if (s.readdressFailures > 0 && !s.readdressAfter.hasExpired())
        return false;
    if (s.readdressFailures == 0 && s.unreachableSaid)
        return false;
    if (const auto refused = m_readdresser->refusal(job)) {
        s.unreachableSaid = true;
        ++m_counts.failed;
        say(*refused);
        return false;
    }
    s.inHand = true;
    m_toReaddress.push_back(job);
    return false;
}

// The readdress that ended, if one did; the next one begun, if one waits.
void Station::readdressing()
{
    if (m_readdressed.valid() && m_readdressed.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        Readdressing done = m_readdressed.get();
        for (const QString &text : done.notes)
            note(text);
        Seen &s = m_seen[done.job.identity.key()];
        if (done.failed) {
            s.inHand = false;
            s.unreachableSaid = true;
            ++s.readdressFailures;
            s.readdressAfter = QDeadlineTimer(readdressPauseMs(s.readdressFailures));
            ++m_counts.failed;
            say(*done.failed);
        } else {
            s.readdressFailures = 0;
            m_dispatcher->add(done.job);
        }
    }
    if (m_readdressed.valid() || m_toReaddress.empty() || stopRequested)
        return;
    Job job = m_toReaddress.front();
    m_toReaddress.pop_front();
    // The addresses heard are taken: told while no readdress runs.
    m_readdresser->heard(m_heard);
    m_readdressed = std::async(std::launch::async, [this, job]() mutable {
        Readdressing r;
        r.failed = m_readdresser->readdress(job, [&r](const QString &text) { r.notes << text; });
        r.job = job;
        return r;
    });
}

// A GigE camera is keyed by its MAC alone, or, while another answers with
// its MAC too, by MAC, address and serial. The same camera at the same
// address keeps what was known of it across that change (a twin that
// appears or goes): it is not worked again as a new one.
void Station::carryOver(const CameraIdentity &identity, const QString &where)
{
    if (!identity.hasMac() || m_seen.contains(identity.key()))
        return;
    CameraIdentity other = identity;
    other.twinAt = identity.twinAt.isEmpty() ? where : QString();
    const auto was = m_seen.constFind(other.key());
    if (was != m_seen.cend() && !was->inHand && was->serial == identity.serial && was->where == where)
        m_seen.insert(identity.key(), *was);
}

// The cameras there now: those that are due are added to the work. Returns
// how many.
int Station::consider(const std::vector<CameraDeviceInfo> &cameras)
{
    int added = 0;
    m_heard = cameras;
    QSet<QString> there;
    for (const CameraDeviceInfo &info : cameras)
        there.insert(identityOf(info).key());
    for (auto it = m_seen.begin(); it != m_seen.end(); ++it) {
        if (it->present && !there.contains(it.key())) {
            it->present = false;
            it->unreachableSaid = false; // gone: said again when it is back
            it->cameBack = it->tried;
        }
    }
    for (const CameraDeviceInfo &info : cameras) {
        const CameraIdentity identity = identityOf(info);
        carryOver(identity, deviceWhere(info));
        Seen &s = m_seen[identity.key()];
        s.present = true;
        s.serial = identity.serial;
        s.where = deviceWhere(info);
        if (!due(info, s))
            continue;
        Job job;
        job.token = m_nextToken++;
        job.record = info;
        job.identity = identity;
        job.name = nameOf(info, cameras);
        if (m_manifest)
            job.content = contentFor(info);
        if (!outOfTheBox(job, s))
            continue;
        s.inHand = true;
        m_dispatcher->add(job);
        ++added;
    }
    return added;
}

QByteArray Station::contentOf(const Job &job) const
{
    return job.content ? *job.content : m_work.content.value_or(QByteArray());
}

std::vector<WriteVerdict> Station::before(const std::vector<Job> &jobs)
{
    std::vector<WriteVerdict> verdicts = m_record->writing(jobs);
    m_recordLost = m_record->lost();
    return verdicts;
}

bool Station::report(const Job &job, const Result &result)
{
    Result r = result;
    if (r.outcome == Outcome::Already && !m_o.again && m_record->record().provisioned(job.identity, contentOf(job)))
        r.detail = QStringLiteral(" (the record says so)");
    // Held by another program, or holding another content: where another
    // station's claim says why, that is what is said.
    const bool held = r.outcome == Outcome::FailedBefore && r.code == CAMERA_E_ACCESS_DENIED
                      && r.call == QLatin1String("MV_CC_OpenDevice");
    if (held || r.outcome == Outcome::Other) {
        if (const QString claim = m_record->record().claimedBy(job.identity); !claim.isEmpty()) {
            if (held) {
                r.detail = claim + QStringLiteral(", which holds the camera: not touched");
                r.error = QStringLiteral("claimed");
            } else {
                r.detail += QStringLiteral("; ") + claim;
            }
        }
    }
    Seen &s = m_seen[job.identity.key()];
    s.inHand = false;
    s.heldElsewhere = held;
    s.tried = true;
    s.cameBack = false;
    s.lastTry.start();
    if (isOk(r.outcome)) {
        s.done = true;
        ++(r.outcome == Outcome::Already ? m_counts.already : m_counts.provisioned);
    } else {
        ++m_counts.failed;
    }
    m_record->outcome(job, r);
    m_recordLost = m_record->lost();
    say(r, contentOf(job));
    return !m_p.lost() && !m_recordLost;
}

// The cameras in hand worked on until the next search is due, waking as
// soon as an answer comes in.
void Station::work()
{
    const QStringList stuck = m_dispatcher->stuck();
    const QString status =
        statusText(!stuck.isEmpty()        ? QStringLiteral("stuck: %1 held past the deadline").arg(stuck.join(", "))
                   : m_awaySince.isValid() ? QStringLiteral("waiting for the record at %1 since %2")
                                                 .arg(m_record->record().hosts(), timeText(m_awaySince))
                   : m_p.backedUp()       ? QStringLiteral("held: its standard output takes nothing")
                   : m_dispatcher->busy() ? QStringLiteral("provisioning")
                                          : QStringLiteral("waiting"));
    m_status.show(status);
    tellStatus(status);
    std::vector<int> wake;
    if (m_watch && CAMERA_GigEWatchFd(m_watch) >= 0)
        wake.push_back(CAMERA_GigEWatchFd(m_watch));
    const qint64 left = m_watch ? m_o.intervalMs - m_sinceGigE.elapsed() : kStep;
    const int timeout = int(std::clamp<qint64>(left, 0, kStep));
    if (m_dispatcher->busy() || !wake.empty())
        m_dispatcher->step(timeout, wake);
    else
        QThread::msleep(ulong(timeout));
    QCoreApplication::processEvents();
}

// The record away: nothing is begun (the dispatcher holds), the cameras
// heard wait, and it is tried again after a pause that grows to a few
// seconds. Each try is bounded below half the watchdog's time and starts
// on schedule: the loop goes round meanwhile.
void Station::waitForRecord()
{
    if (!m_awaySince.isValid()) {
        m_awaySince = QDateTime::currentDateTimeUtc();
        m_recordTries = 0;
        m_nextTry.setRemainingTime(0);
        note(QStringLiteral("%1; waiting for it: no camera is begun meanwhile").arg(m_record->error()), true);
    }
    if (!m_nextTry.hasExpired() || stopRequested)
        return;
    tellStatus(m_told);
    if (m_record->reconnect(int(record::callDeadlineMs()))) {
        recordBack();
        return;
    }
    ++m_recordTries;
    m_nextTry.setRemainingTime(std::min<qint64>(kRecordPauseMs << std::min(m_recordTries - 1, 8), kMostRecordPauseMs));
}

void Station::recordBack()
{
    note(QStringLiteral("the record is back at %1 after %2 s")
             .arg(m_record->record().where())
             .arg(double(m_awaySince.msecsTo(QDateTime::currentDateTimeUtc())) / 1000, 0, 'f', 1));
    m_awaySince = QDateTime();
}

int Station::finish()
{
    tellServiceManager("STOPPING=1");
    // The cameras in hand are finished; nothing new is begun. A readdress
    // under way ends within its own waits; its camera is not worked.
    if (m_readdressed.valid()) {
        const Readdressing done = m_readdressed.get();
        for (const QString &text : done.notes)
            note(text);
        if (done.failed) {
            ++m_counts.failed;
            say(*done.failed);
        }
    }
    m_dispatcher->run();
    m_status.clear();
    updateMetrics(true);
    // A record away at the stop has one more try to take what it is owed.
    if (m_record->away())
        m_record->reconnect(int(record::callDeadlineMs()));
    m_record->sync();
    m_recordLost = m_recordLost || m_record->lost();
    // The stop is recorded wherever the record takes it; where it does not,
    // that is said with the cameras it may lack.
    bool stopRecorded = false;
    if (!m_recordLost && !m_record->away()) {
        m_record->record().note(QStringLiteral("stop"),
                                QJsonObject{{QStringLiteral("exit"), m_p.lost() ? kExitOutputLost : kExitInterrupted},
                                            {QStringLiteral("provisioned"), m_counts.provisioned},
                                            {QStringLiteral("already"), m_counts.already},
                                            {QStringLiteral("failed"), m_counts.failed}});
        m_record->sync();
        m_recordLost = m_recordLost || m_record->lost();
        stopRecorded = !m_recordLost && !m_record->away();
    }
    if (!stopRecorded) {
        const QStringList lossText = m_record->lossText();
        m_p.error(QStringLiteral("the stop could not be recorded: %1").arg(lossText.first()));
        for (int i = 1; i < lossText.size(); ++i)
            m_p.error(lossText[i]);
    }
    const int code = m_p.lost() || !stopRecorded ? kExitOutputLost : kExitInterrupted;
    const QString summary = QStringLiteral("station stopped: %1").arg(countsText(m_counts));
    if (m_o.json) {
        m_p.object(QJsonObject{{QStringLiteral("summary"), true},
                               {QStringLiteral("exit"), code},
                               {QStringLiteral("provisioned"), m_counts.provisioned},
                               {QStringLiteral("already"), m_counts.already},
                               {QStringLiteral("failed"), m_counts.failed},
                               {QStringLiteral("leftAlone"), m_counts.leftAlone},
                               {QStringLiteral("message"), summary}});
    } else {
        m_p.line(summary);
    }
    if (m_p.lost() || !stopRecorded)
        m_p.error(summary);
    return m_p.finish(code);
}

int Station::run()
{
    if (const int code = open(); code != kGoOn)
        return code;
    watchUsb();
    Dispatcher::Hooks hooks;
    hooks.writing = [this](const std::vector<Job> &jobs) { return before(jobs); };
    // A database answers later: the loop goes on meanwhile.
    hooks.beginWriting = [this](const std::vector<Job> &jobs) { m_record->beginWriting(jobs); };
    hooks.writingDone = [this] {
        std::optional<std::vector<WriteVerdict>> verdicts = m_record->writingDone();
        m_recordLost = m_recordLost || m_record->lost();
        return verdicts;
    };
    hooks.writingFd = [this] { return m_record->fd(); };
    hooks.report = [this](const Job &job, const Result &r) { return report(job, r); };
    hooks.note = [this](const QString &text) { note(text, true); };
    hooks.after = [this] { m_p.flushPending(); };
    // Nothing is begun while the output is backed up or the record is away.
    hooks.held = [this] { return m_p.backedUp() || m_record->away(); };
    const LanePlan lanes = lanesFor(m_o.workerProgram, m_o.jobs, 1, 1);
    m_dispatcher = std::make_unique<Dispatcher>(m_work, hooks, lanes.gige, lanes.usb3);
    if ((m_o.transports & CAMERA_TL_GIGE) && CAMERA_GigEWatchOpen(&m_watch) != 0) {
        m_watch = nullptr;
        note(QStringLiteral("no GigE Vision search can be made here: only USB3 Vision cameras are looked for"));
    }
    // Searching from now on: the service is up.
    m_watchdogMs = watchdogIntervalMs();
    m_sinceWatchdog.start();
    tellServiceManager("READY=1");
    m_readdresser = std::make_unique<Readdresser>(m_o, std::vector<CameraDeviceInfo>());
    updateMetrics(true);
    while (!stopRequested && !m_p.lost() && !m_recordLost) {
        look();
        const int added = consider(present());
        readdressing();
        if (!m_o.workerProgram.isEmpty() && added > 0) {
            const LanePlan now = lanesFor(m_o.workerProgram, m_o.jobs, added, added);
            m_dispatcher->setLanes(now.gige.most, now.usb3.most);
        }
        work();
        // Outcomes on the disk as they come, not only before the next write.
        m_record->sync();
        m_recordLost = m_recordLost || m_record->lost();
        if (m_record->away())
            waitForRecord();
        else if (m_awaySince.isValid())
            recordBack();
        updateMetrics();
    }
    const int code = finish();
    if (m_watch)
        CAMERA_GigEWatchClose(m_watch);
    return code;
}

}

int runStation(const Options &o, Printer &p)
{
    return Station(o, p).run();
}

}
