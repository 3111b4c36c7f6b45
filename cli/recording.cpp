/*
 * Stands between a run's jobs and the record that keeps their events, and turns the record's
 * answers into go or stop verdicts. A batch goes through beginWriting() and is polled with
 * writingDone() until verdictsOf() has one verdict per job; writing() does both and blocks. Each
 * job's result then goes to outcome(), and sync() asks the record to make them durable. m_lost is
 * shared by these steps and is not reset once set: after it, nothing more is sent to the record.
 * m_unsure gathers the cameras whose outcome may be missing, for lossText().
 */
#include "cli/recording.h"

#include <QFile>
#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#endif

#include <QSysInfo>

namespace cli {

QString passwordWarning(const Options &o, const QString &uri)
{
    if (!record::isDatabase(uri) || !record::uriHasPassword(uri))
        return QString();
    // On the command line the password shows whatever the file modes are, so the warning needs no
    // further test.
    if (!o.recordInConfig)
        return QStringLiteral("the record's URI carries a password, which the process list shows to every user of "
                              "this computer: keep it in ~/.pgpass or the file PGPASSFILE names (a service: in its "
                              "credential) instead");
#ifndef _WIN32
    // In a config file it matters who may read it: mode 0644 has the read bit for others and is
    // warned of, 0640 is not. When stat() fails, nothing is said.
    struct stat st;
    if (::stat(QFile::encodeName(o.config).constData(), &st) == 0 && (st.st_mode & S_IROTH))
        return QStringLiteral("the config %1 carries the record's password and every user of this computer may read "
                              "it: make it readable by its owner and group alone (chmod o-r), or keep the password "
                              "in a password file")
            .arg(o.config);
#endif
    return QString();
}

QString stationName(const Options &o)
{
    // The service unit names an instance's station (host-instance) here.
    if (!o.station.isEmpty())
        return o.station;
    QString unit = qEnvironmentVariable("TESSAVO_STATION");
    if (!unit.isEmpty())
        return unit;
    // Asked of the kernel once: every result line names it, and the record
    // opened under the name it had at the start.
    static const QString host = QSysInfo::machineHostName();
    return host;
}

QString noRecordPlace()
{
    return QStringLiteral("there is no place for the record: HOME is not set (give --record FILE, or set "
                          "XDG_STATE_HOME)");
}

Recording::Recording(std::unique_ptr<record::Record> record, std::function<QByteArray(const Job &)> contentOf,
                     bool again, bool waits)
    : m_record(std::move(record))
    , m_contentOf(std::move(contentOf))
    , m_again(again)
    , m_waits(waits)
{
}

// On success the list of doubtful cameras is emptied; on failure it stays, so that lossText() can
// still name them.
bool Recording::reconnect(int ms)
{
    if (!m_record->reconnect(ms))
        return false;
    m_unsure.clear();
    return true;
}

std::vector<WriteVerdict> Recording::writing(const std::vector<Job> &jobs)
{
    beginWriting(jobs);
    for (;;) {
        if (std::optional<std::vector<WriteVerdict>> done = writingDone())
            return *done;
#ifndef _WIN32
        // Waits until the record's descriptor is readable, but 50 ms at most. The result of poll()
        // is not needed, as writingDone() is asked again either way.
        pollfd in{fd(), POLLIN, 0};
        ::poll(&in, 1, 50);
#endif
    }
}

void Recording::beginWriting(const std::vector<Job> &jobs)
{
    // Set before the test for a lost record: writingDone() needs the number of jobs even then, to
    // give each of them a verdict.
    m_writing = jobs.size();
    if (m_lost)
        return;
    std::vector<record::Writing> batch;
    batch.reserve(jobs.size());
    for (const Job &job : jobs)
        batch.push_back({job.identity, recordFields(job.name, m_contentOf(job)), m_contentOf(job), m_again});
    m_record->beginWriting(batch);
}

std::optional<std::vector<WriteVerdict>> Recording::writingDone()
{
    // With no answers from the record, verdictsOf() fills in Lost for each job of the batch.
    if (m_lost)
        return verdictsOf({}, m_writing);
    const std::optional<std::vector<record::Verdict>> said = m_record->writingDone();
    if (!said)
        return std::nullopt;
    return verdictsOf(*said, m_writing);
}

std::vector<WriteVerdict> Recording::verdictsOf(const std::vector<record::Verdict> &said, std::size_t jobs)
{
    // A batch kept holds every outcome before it.
    if (!said.empty() && said.front().is != record::Verdict::Is::Lost && said.front().is != record::Verdict::Is::Away)
        m_unsure.clear();
    std::vector<WriteVerdict> verdicts;
    for (std::size_t i = 0; i < jobs; ++i) {
        // A job the record gave no answer for counts as lost: three jobs and a single Go become
        // Go, Lost, Lost, and m_lost is set.
        record::Verdict v = i < said.size() ? said[i] : record::Verdict{record::Verdict::Is::Lost, QString()};
        // A record away that nobody waits for is lost.
        if (v.is == record::Verdict::Is::Away && !m_waits)
            v.is = record::Verdict::Is::Lost;
        m_lost = m_lost || v.is == record::Verdict::Is::Lost;
        // Away is a refusal for now and leaves m_lost alone. A verdict that is neither Go, Lost
        // nor Away has both flags false and carries its reason in v.why.
        if (v.is == record::Verdict::Is::Away)
            verdicts.push_back({false, false, QStringLiteral("the record is away"), true});
        else
            verdicts.push_back({v.is == record::Verdict::Is::Go, v.is == record::Verdict::Is::Lost, v.why});
    }
    return verdicts;
}

void Recording::outcome(const Job &job, const Result &result)
{
    // Maybe counts as touched: FailedAfter puts the camera on the list, Already and FailedBefore
    // do not.
    const bool untouched = rowOf(result.outcome).changed == Changed::No;
    // A camera left as it was is as the record would say, whatever it holds.
    if (!untouched)
        m_unsure << escapeControls(result.camera.label);
    if (!m_lost
        && !m_record->outcome(job.identity, recordFields(result, m_contentOf(job)), isOk(result.outcome), untouched))
        m_lost = true;
}

void Recording::sync()
{
    // A failed sync is no loss while the record is away and the run waits for it; in a run that
    // does not wait, the same failure ends the record.
    if (!m_lost && !m_record->sync() && !(m_waits && m_record->away()))
        m_lost = true;
    if (!m_lost)
        m_unsure.clear();
}

QStringList Recording::lossText() const
{
    // The record's own error comes first; the second text, with the number of cameras and their
    // labels, is added only when some outcome is in doubt.
    QStringList said{m_record->error()};
    if (!m_unsure.isEmpty())
        said << QStringLiteral("the record may not hold the outcome of %1: %2")
                    .arg(m_unsure.size() == 1 ? QStringLiteral("1 camera")
                                              : QStringLiteral("%1 cameras").arg(m_unsure.size()),
                         m_unsure.join(QLatin1String(", ")));
    return said;
}

}
