// tessavo-cli write, read and verify: one search, then each camera it
// picked, one job each, through the one loop that works cameras.
#include "camera/cameracontrol.h"
#include "camera/identity.h"
#include "camera/labels.h"
#include "cli/dispatch.h"
#include "cli/manifest.h"
#include "cli/options.h"
#include "cli/printer.h"
#include "cli/readdress.h"
#include "cli/recording.h"
#include "cli/report.h"
#include "cli/search.h"
#include "cli/stop.h"
#include "cli/transports.h"
#include "cli/workers.h"
#include "record/record.h"

#include <QThread>

#include <algorithm>
#include <future>
#include <memory>
#include <utility>
#include <vector>

namespace cli {

namespace {

// What a run works with, read and checked before any camera is touched.
struct Opened
{
    std::unique_ptr<record::Record> record;
    QString error;
    QString warning;
};

struct Plan
{
    Work work;
    std::optional<Manifest> manifest;
    std::unique_ptr<Recording> record;
    // A database's connection is made while the cameras are searched for.
    std::future<Opened> opening;
    QString openError; // why it could not be, found once the cameras were begun

    QByteArray contentOf(const Job &job) const { return job.content ? *job.content : work.content.value_or(""); }
};

int opened(const Options &o, Printer &p, Plan *plan);

int prepare(const Options &o, Printer &p, Plan *plan)
{
    plan->work.command = o.row;
    plan->work.address = o.address;
    if (const QString refusal = rangeRefusal(o); !refusal.isEmpty())
        return p.endEarly(kExitUsage, refusal, true);
    if (QString refusal; o.row->takesContent && !readContent(o, &plan->manifest, &plan->work.content, &refusal))
        return p.endEarly(stopRequested ? kExitInterrupted : kExitUsage, refusal);
    for (const QString &serial : o.serials) {
        if (plan->manifest && !plan->manifest->block.contains(serial))
            return p.endEarly(
                kExitUsage,
                QStringLiteral("the manifest names no camera with serial \"%1\"").arg(escapeControls(serial)));
    }
    const auto open = [where = o.record, station = stationName(o)] {
        Opened opened;
        opened.record = record::open(where, station, &opened.error, &opened.warning);
        return opened;
    };
    if (o.record.isEmpty())
        return kGoOn;
    if (const QString warning = passwordWarning(o, o.record); !warning.isEmpty())
        p.warning(warning);
    plan->opening = std::async(record::isDatabase(o.record) ? std::launch::async : std::launch::deferred, open);
    return record::isDatabase(o.record) ? kGoOn : opened(o, p, plan);
}

// The record is read and can be written, or no camera is touched.
int opened(const Options &o, Printer &p, Plan *plan)
{
    if (!plan->opening.valid())
        return kGoOn;
    Opened opened = plan->opening.get();
    if (!opened.record)
        return p.endEarly(kExitOutputLost, opened.error);
    plan->record = std::make_unique<Recording>(
        std::move(opened.record), [plan](const Job &job) { return plan->contentOf(job); }, o.again);
    if (!opened.warning.isEmpty())
        p.warning(opened.warning);
    return kGoOn;
}

QString camerasText(std::size_t n)
{
    return n == 1 ? QStringLiteral("1 camera") : QStringLiteral("%1 cameras").arg(n);
}

// Two cameras that answer with one serial named by --serial: which one is
// meant cannot be told.
QString sharedSerial(const Options &o, const Found &found)
{
    for (const QString &serial : o.serials) {
        QStringList where;
        for (const CameraDeviceInfo &info : found.cameras) {
            if (deviceSerial(info) == serial)
                where << deviceWhere(info);
        }
        if (where.size() > 1)
            return QStringLiteral("%1 cameras answer with serial \"%2\" (at %3): --serial cannot tell them apart; "
                                  "nothing was done")
                .arg(where.size())
                .arg(escapeControls(serial), where.join(QLatin1String(", ")));
    }
    return QString();
}

// The cameras picked, each a job with its content; an early end's exit
// status where something asked for is not there or cannot be done.
int pick(const Options &o, const Found &found, const Plan &plan, Printer &p, std::vector<Job> *jobs)
{
    QStringList missing;
    std::vector<const CameraDeviceInfo *> picked = select(o, found, &missing);
    if (plan.manifest) {
        // --all: the cameras found that the manifest names; the others are
        // left alone.
        const auto named = [&](const CameraDeviceInfo *info) {
            return plan.manifest->block.contains(deviceSerial(*info));
        };
        const auto left = std::stable_partition(picked.begin(), picked.end(), named);
        if (left != picked.end())
            p.note(QStringLiteral("%1 found that the manifest does not name: left alone")
                       .arg(camerasText(std::size_t(picked.end() - left))));
        picked.erase(left, picked.end());
        // Nothing to do is not a success: the manifest may be another line's.
        if (picked.empty() && !found.cameras.empty())
            return p.endEarly(kExitNotFound, QStringLiteral("the manifest names none of the %1 found; nothing was done")
                                                 .arg(camerasText(found.cameras.size())));
    }
    if (!missing.isEmpty()) {
        QStringList quoted;
        for (const QString &serial : missing)
            quoted << QLatin1Char('"') + escapeControls(serial) + QLatin1Char('"');
        return p.endEarly(kExitNotFound, QStringLiteral("no camera with serial %1 among the %2 found; nothing was done")
                                             .arg(quoted.join(QLatin1String(", ")))
                                             .arg(found.cameras.size()));
    }
    if (const QString twice = sharedSerial(o, found); !twice.isEmpty())
        return p.endEarly(kExitNotFound, twice);
    for (const CameraDeviceInfo *info : picked) {
        const QString refusal =
            transportOf(info->transportLayerType).addressRefusal(o.address, escapeControls(nameOf(*info).label));
        if (!refusal.isEmpty())
            return p.endEarly(kExitUsage, refusal, true);
    }
    // What "all" came to, where nothing said how many there should be.
    if (o.all && o.expect == 0)
        p.note(QStringLiteral("%1 found").arg(camerasText(found.cameras.size())));
    for (const CameraDeviceInfo *info : picked) {
        Job job;
        job.token = int(info - found.cameras.data());
        job.record = *info;
        job.identity = identityOf(*info);
        job.name = nameOf(*info, found.cameras);
        if (plan.manifest)
            job.content = plan.manifest->block.value(deviceSerial(*info));
        jobs->push_back(job);
    }
    return kGoOn;
}

void say(const Options &o, Printer &p, Tally &tally, const Result &r,
         const std::optional<QByteArray> &content = std::nullopt)
{
    tally.add(r.outcome);
    p.result(r, stationName(o), content);
}

// A device seen that cannot be opened has failed where every camera was
// asked for, or where --serial names it.
void sayDenied(const Options &o, const Found &found, Printer &p, Tally &tally)
{
    if (!o.ips.isEmpty())
        return;
    for (const CameraDeviceInfo &info : found.denied) {
        if (!o.serials.isEmpty()
            && (info.denied != CAMERA_DENIED_ACKNOWLEDGE || !o.serials.contains(deviceSerial(info))))
            continue;
        ++tally.cameras;
        if (p.lost())
            return;
        Result r;
        r.camera = nameOf(info);
        r.outcome = o.row->writes ? Outcome::FailedBefore : Outcome::Failed;
        if (info.denied == CAMERA_DENIED_ACKNOWLEDGE) {
            r.detail = QStringLiteral("it says its largest acknowledgement is %1 bytes, which holds no answer: it "
                                      "cannot be opened")
                           .arg(QString::fromUtf8(info.special.usb3.deviceVersion));
        } else {
            r.camera.label = QStringLiteral("USB id %1:%2")
                                 .arg(info.special.usb3.vendorId, 4, 16, QLatin1Char('0'))
                                 .arg(info.special.usb3.productId, 4, 16, QLatin1Char('0'));
            r.detail = QLatin1String(transportOf(info.transportLayerType).deniedHint);
        }
        r.time = QDateTime::currentDateTimeUtc();
        say(o, p, tally, r);
    }
}

// Cameras out of the box: given an address with --force-ip, or failed,
// before any other camera is worked on. Returns the jobs that go on.
std::vector<Job> outOfTheBox(const Options &o, const Found &found, std::vector<Job> jobs, CameraSearch &search,
                             Printer &p, Tally &tally)
{
    Readdresser readdresser(o, found.cameras);
    std::vector<Job> ready;
    for (Job &job : jobs) {
        if (p.lost() || stopRequested) {
            ready.push_back(job); // not done: counted so
            continue;
        }
        if (const auto failed = readdresser.prepare(job, [&](const QString &text) { p.note(text); })) {
            say(o, p, tally, *failed);
        } else {
            search.know(job.record);
            ready.push_back(job);
        }
    }
    return ready;
}

// What the search still hears once the work began, where every camera was
// asked for: a camera within its quiet gap joins the run as those found did;
// one heard after it was not asked about, and is said, never left out in
// silence.
class Latecomers
{
public:
    Latecomers(const Options &o, const Plan &plan, const Found &found, CameraSearch &search, Printer &p, Tally &tally)
        : m_o(o)
        , m_plan(plan)
        , m_search(search)
        , m_p(p)
        , m_tally(tally)
        , m_answered(found.cameras)
        , m_nextToken(int(found.cameras.size()))
    {
    }

    void hear(Dispatcher &dispatcher)
    {
        if (!m_o.serials.isEmpty() || !m_o.ips.isEmpty())
            return;
        const CameraSearch::Arrivals arrived = m_search.arrivals();
        for (const CameraDeviceInfo &info : arrived.joining)
            join(info, dispatcher);
        for (const CameraDeviceInfo &info : arrived.late)
            fail(nameOf(info), QStringLiteral("answered after the work began; not worked"));
    }

private:
    void fail(const CameraName &name, const QString &detail)
    {
        Result r;
        r.camera = name;
        r.outcome = m_o.row->writes ? Outcome::FailedBefore : Outcome::Failed;
        r.detail = detail;
        r.time = QDateTime::currentDateTimeUtc();
        ++m_tally.cameras;
        say(m_o, m_p, m_tally, r);
    }

    void join(const CameraDeviceInfo &info, Dispatcher &dispatcher)
    {
        m_answered.push_back(info);
        Job job;
        job.token = m_nextToken++;
        job.record = info;
        job.identity = identityOf(info);
        job.name = nameOf(info, m_answered);
        if (m_plan.manifest && !m_plan.manifest->block.contains(deviceSerial(info))) {
            m_p.note(QStringLiteral("%1: not in the manifest, left alone").arg(escapeControls(job.name.label)));
            return;
        }
        if (m_plan.manifest)
            job.content = m_plan.manifest->block.value(deviceSerial(info));
        const QString refusal =
            transportOf(info.transportLayerType).addressRefusal(m_o.address, escapeControls(job.name.label));
        if (!refusal.isEmpty())
            return fail(job.name, refusal);
        Readdresser readdresser(m_o, m_answered);
        if (const auto failed = readdresser.prepare(job, [&](const QString &text) { m_p.note(text); })) {
            ++m_tally.cameras;
            return say(m_o, m_p, m_tally, *failed);
        }
        m_search.know(job.record);
        ++m_tally.cameras;
        dispatcher.add(job);
    }

    const Options &m_o;
    const Plan &m_plan;
    CameraSearch &m_search;
    Printer &m_p;
    Tally &m_tally;
    std::vector<CameraDeviceInfo> m_answered;
    int m_nextToken;
};

// The jobs through the one loop: each camera's "writing" event on the record
// before it is handed out, its outcome after it.
// A database's connection made while the first cameras are opened (--ip
// searches for nothing meanwhile): it is needed at the first write.
bool recordReady(const Options &o, Plan &plan, Printer &p, bool *recordLost)
{
    if (!plan.record && plan.opening.valid()) {
        Opened opened = plan.opening.get();
        if (opened.record)
            plan.record = std::make_unique<Recording>(
                std::move(opened.record), [&plan](const Job &job) { return plan.contentOf(job); }, o.again);
        else
            plan.openError = opened.error;
        if (!opened.warning.isEmpty())
            p.warning(opened.warning);
    }
    *recordLost = *recordLost || !plan.record || plan.record->lost();
    return plan.record != nullptr;
}

// The jobs on their lanes until they are done, and whatever the search
// still hears meanwhile.
void dispatch(const Options &o, Plan &plan, const std::vector<Job> &jobs, CameraSearch &search,
              const Dispatcher::Hooks &hooks, Latecomers &latecomers, Dispatcher **running)
{
    const int gige = int(std::count_if(jobs.begin(), jobs.end(),
                                       [](const Job &j) { return j.record.transportLayerType == CAMERA_TL_GIGE; }));
    LanePlan lanes = lanesFor(o.workerProgram, o.jobs, gige, int(jobs.size()) - gige);
    lanes.gige.most = std::min(lanes.gige.most, std::max(1, gige));
    lanes.usb3.most = std::min(lanes.usb3.most, std::max(1, int(jobs.size()) - gige));
    Dispatcher dispatcher(plan.work, hooks, lanes.gige, lanes.usb3);
    *running = &dispatcher;
    for (const Job &job : jobs)
        dispatcher.add(job);
    std::vector<int> wake;
    if (search.fd() >= 0)
        wake.push_back(search.fd());
    dispatcher.run(wake);
    // Work done before the search's gap closed: the rest of it is heard.
    while (search.listening() && !dispatcher.stopping()) {
        QThread::msleep(1);
        latecomers.hear(dispatcher);
        dispatcher.run(wake);
    }
    latecomers.hear(dispatcher);
    dispatcher.run(wake);
    *running = nullptr;
}

void work(const Options &o, Plan &plan, const std::vector<Job> &jobs, const Found &found, CameraSearch &search,
          Printer &p, Tally &tally, bool *recordLost)
{
    Latecomers latecomers(o, plan, found, search, p, tally);
    Dispatcher *running = nullptr;
    const bool recording = (plan.record || plan.opening.valid()) && o.row->writes;
    const auto ready = [&] { return recordReady(o, plan, p, recordLost); };
    Dispatcher::Hooks hooks;
    std::optional<std::vector<WriteVerdict>> refused;
    // Where nothing is recorded, nothing is asked before a write; where the
    // record is one, the batch is begun while the cameras go on.
    if (recording) {
        hooks.writing = [&](const std::vector<Job> &waiting) {
            if (!ready())
                return std::vector<WriteVerdict>(waiting.size(), WriteVerdict{false, true, QString()});
            std::vector<WriteVerdict> verdicts = plan.record->writing(waiting);
            *recordLost = plan.record->lost();
            return verdicts;
        };
        hooks.beginWriting = [&](const std::vector<Job> &waiting) {
            if (ready())
                plan.record->beginWriting(waiting);
            else
                refused = std::vector<WriteVerdict>(waiting.size(), WriteVerdict{false, true, QString()});
        };
        hooks.writingDone = [&]() -> std::optional<std::vector<WriteVerdict>> {
            if (refused)
                return std::exchange(refused, std::nullopt);
            std::optional<std::vector<WriteVerdict>> verdicts = plan.record->writingDone();
            *recordLost = plan.record->lost();
            return verdicts;
        };
        hooks.writingFd = [&] { return plan.record ? plan.record->fd() : -1; };
    }
    hooks.report = [&](const Job &job, const Result &r) {
        say(o, p, tally, r, o.row->writes ? std::optional<QByteArray>(plan.contentOf(job)) : std::nullopt);
        if (recording && plan.record) {
            plan.record->outcome(job, r);
            *recordLost = plan.record->lost();
        }
        return !p.lost() && !*recordLost;
    };
    hooks.note = [&](const QString &text) { p.warning(text); };
    hooks.after = [&] {
        p.flushPending();
        if (running)
            latecomers.hear(*running);
    };
    hooks.held = [&] { return p.backedUp(); };
    dispatch(o, plan, jobs, search, hooks, latecomers, &running);
}

int finish(const Options &o, Printer &p, const Tally &tally, bool recordLost, const Plan &plan)
{
    if (plan.record) {
        plan.record->sync();
        recordLost = recordLost || plan.record->lost();
    }
    if (recordLost && plan.record) {
        for (const QString &said : plan.record->lossText())
            p.error(said);
    } else if (recordLost) {
        p.error(plan.openError);
    }
    // A run that was asked to stop says so, also where nothing was left.
    const int code = p.lost() || recordLost               ? kExitOutputLost
                     : tally.notDone > 0 || stopRequested ? kExitInterrupted
                                                          : exitCodeOf(tally);
    if (o.json)
        p.object(summaryObject(tally, code));
    else
        p.line(summaryLine(tally));
    if (p.lost() || recordLost)
        p.error(summaryLine(tally)); // the summary still reaches someone
    else if (tally.notDone > 0)
        p.error(QStringLiteral("interrupted: %1 of %2 cameras were not touched").arg(tally.notDone).arg(tally.cameras));
    return p.finish(code);
}

}

int runOnCameras(const Options &o, Printer &p)
{
    // Everything that can be refused is refused before any camera is touched.
    Plan plan;
    if (const int code = prepare(o, p, &plan); code != kGoOn)
        return code;
    // Once what was asked for has answered, the work begins while the search
    // keeps listening for the rest of its burst.
    CameraSearch search(o);
    const Found found = search.find([&](const QString &note) { p.note(note); }, true);
    // Where nothing was searched for (--ip), the connection goes on beside
    // the first cameras; else it is there by now, or why not is said before
    // any camera is opened.
    if (o.ips.isEmpty()) {
        if (const int code = opened(o, p, &plan); code != kGoOn)
            return code;
    }
    if (!found.error.isEmpty())
        return p.endEarly(found.tooMany ? kExitCameraFailed : found.library ? kExitUsage : kExitNotFound, found.error);
    std::vector<Job> jobs;
    if (const int code = pick(o, found, plan, p, &jobs); code != kGoOn)
        return code;

    Tally tally;
    tally.cameras = int(jobs.size());
    bool recordLost = false;
    sayDenied(o, found, p, tally);
    jobs = outOfTheBox(o, found, jobs, search, p, tally);
    if (!p.lost())
        work(o, plan, jobs, found, search, p, tally, &recordLost);
    tally.notDone = tally.cameras - tally.done();
    return finish(o, p, tally, recordLost, plan);
}

}
