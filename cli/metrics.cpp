/*
 * Turns a StationMetrics into Prometheus text and keeps that text in a file for a collector.
 * metricsText() builds the whole page anew from the numbers it is given, so no counter is held
 * here. MetricsFile::update() compares the page with the last one written, asks metricsDue()
 * whether the pace allows a write, and hands it to write(), which fills a temporary file and
 * renames it over the real one. The caller is expected to call update() again and again: nothing
 * here runs on a timer of its own.
 */
#include "cli/metrics.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

constexpr qint64 kLeastPaceMs = 1000;
constexpr qint64 kMostPaceMs = 30000;

// Escapes the three characters that would end or break a quoted label value: a station called A"B
// becomes A\"B, and a line feed becomes the two characters \n, so a sample keeps to one line.
QString labelValue(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (const QChar c : value) {
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('"'))
            out += QLatin1String("\\\"");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else
            out += c;
    }
    return out;
}

// Gathers the page. metric() must come before its samples, since sample() takes the name from the
// last metric() call; the station's label is escaped once, in the constructor.
class Text
{
public:
    explicit Text(const QString &station)
        : m_station(QStringLiteral("station=\"%1\"").arg(labelValue(station)))
    {
    }

    void metric(const char *name, const char *type, const char *help)
    {
        m_name = QLatin1String(name);
        m_text += QStringLiteral("# HELP %1 %2\n# TYPE %1 %3\n").arg(m_name, QLatin1String(help), QLatin1String(type));
    }
    void sample(const QString &value, const QString &labels = QString())
    {
        // One arg() call fills all four places in a single pass, so a "%3" inside a station's name
        // stays as it is. Extra labels bring their own leading comma, giving
        // {station="A",outcome="written"}.
        m_text += QStringLiteral("%1{%2%3} %4\n").arg(m_name, m_station, labels, value);
    }
    void sample(qint64 value, const QString &labels = QString()) { sample(QString::number(value), labels); }
    QString text() const { return m_text; }

private:
    QString m_station;
    QString m_name;
    QString m_text;
};

// Fixed notation with milliseconds: 1700000000.5 gives "1700000000.500", where the default format
// would go over to an exponent and lose digits.
QString seconds(double unixTime)
{
    return QString::number(unixTime, 'f', 3);
}

}

const QStringList &stationOutcomeKeys()
{
    static const QStringList keys{QStringLiteral("written"),      QStringLiteral("already"),
                                  QStringLiteral("failed"),       QStringLiteral("failed-before"),
                                  QStringLiteral("failed-after"), QStringLiteral("other")};
    return keys;
}

QString metricsText(const StationMetrics &m)
{
    Text t(m.station);
    t.metric("tessavo_outcomes_total", "counter", "Cameras' outcomes since the station started, by outcome.");
    // The known keys are put in with 0 where the station has none yet, so their series exist from
    // the first page; keys outside that list are kept too. The map's order makes equal counts give
    // equal text, which update() relies on to see that nothing changed.
    QMap<QString, qint64> outcomes = m.outcomes;
    for (const QString &key : stationOutcomeKeys())
        outcomes.insert(key, m.outcomes.value(key));
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it)
        t.sample(it.value(), QStringLiteral(",outcome=\"%1\"").arg(labelValue(it.key())));
    t.metric("tessavo_cameras_present", "gauge", "Cameras the station's last look heard.");
    t.sample(m.present);
    t.metric("tessavo_cameras_in_hand", "gauge", "Cameras being worked on now.");
    t.sample(m.inHand);
    t.metric("tessavo_cameras_waiting", "gauge", "Cameras due and not begun yet.");
    t.sample(m.waiting);
    t.metric("tessavo_record_reachable", "gauge", "Whether the station's record answers (1) or is away (0).");
    t.sample(m.recordReachable ? 1 : 0);
    t.metric("tessavo_last_ok_timestamp_seconds", "gauge", "When a camera's outcome was last ok, in Unix time.");
    // Without an ok outcome yet there is no sample at all, since a 0 would read as a time in 1970.
    if (m.lastOk)
        t.sample(seconds(*m.lastOk));
    t.metric("tessavo_start_timestamp_seconds", "gauge", "When the station started, in Unix time.");
    t.sample(seconds(m.started));
    t.metric("tessavo_searches_total", "counter", "Searches for cameras made, by transport.");
    t.sample(m.gigeSearches, QStringLiteral(",transport=\"gige\""));
    t.sample(m.usb3Searches, QStringLiteral(",transport=\"usb3\""));
    t.metric("tessavo_answers_total", "counter", "Answers to the station's GigE Vision searches.");
    t.sample(m.answers);
    t.metric("tessavo_answers_dropped_total", "counter",
             "Answers to the searches that this computer dropped for want of room.");
    t.sample(m.dropped);
    return t.text();
}

QString metricsFileName(const QString &station)
{
    QString name;
    for (const QChar c : station) {
        const bool kept = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                          || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                          || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.')
                          || c == QLatin1Char('_') || c == QLatin1Char('-');
        name += kept ? c : QLatin1Char('_');
    }
    return QStringLiteral("tessavo-%1.prom").arg(name);
}

// With a change, 400 ms is too early and 1000 ms is due; without one, 1000 ms is too early and
// 30000 ms is due.
bool metricsDue(bool changed, qint64 sinceWrittenMs)
{
    return sinceWrittenMs >= kMostPaceMs || (changed && sinceWrittenMs >= kLeastPaceMs);
}

// A trailing slash marks a folder even when it does not exist yet. The temporary file is placed in
// the same folder as the target, so that the rename stays within one file system.
MetricsFile::MetricsFile(const QString &path, const QString &station)
{
    const QFileInfo given(path);
    const bool folder = given.isDir() || path.endsWith(QLatin1Char('/'));
    m_path = folder ? QDir(path).filePath(metricsFileName(station)) : path;
    const QFileInfo file(m_path);
    QString base = file.fileName();
    if (base.endsWith(QLatin1String(".prom")))
        base.chop(5);
    m_temporary = file.dir().filePath(QStringLiteral(".%1.tmp").arg(base));
}

std::optional<QString> MetricsFile::update(const QString &text, bool now)
{
    const bool changed = text != m_written;
    // The timer is invalid until the first attempt, so the first call writes whatever `now` says.
    if (!now && m_sinceWritten.isValid() && !metricsDue(changed, m_sinceWritten.elapsed()))
        return std::nullopt;
    const QString error = write(text);
    // A failed write is tried again at the same pace, not in a tight loop.
    m_sinceWritten.start();
    // After a failure m_written keeps the older text, so a page that differed from it still counts
    // as changed and is due again after the short pace, not the long one.
    if (error.isEmpty())
        m_written = text;
    return error;
}

QString MetricsFile::write(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
#ifndef _WIN32
    const QByteArray temporary = QFile::encodeName(m_temporary);
    // Never through a link someone left there; readable by the collector's
    // user whatever the umask.
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int error = ::fchmod(fd, 0644) == 0 ? 0 : errno;
    if (error == 0) {
        // QFile writes again what a write took in part or a signal cut short.
        QFile out;
        // Cleared first, so that a failure which sets no errno is reported as EIO and not as some
        // earlier call's error.
        errno = 0;
        // Unbuffered, so that the count returned is what the system took. DontCloseHandle leaves
        // the descriptor to the close below, whose own error matters: some file systems report a
        // failed write only there.
        if (!out.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle)
            || out.write(bytes) != bytes.size())
            error = errno != 0 ? errno : EIO;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // rename() replaces the target in one step: a reader gets the old page or the new one, not a
    // part. It is skipped after an error, so the old page then stays.
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(std::strerror(error));
    }
    return QString();
#else
    QFile::remove(m_temporary);
    QFile file(m_temporary);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        QFile::remove(m_temporary);
        return error;
    }
    file.close();
    // QFile::rename() does not overwrite an existing file, so the old page has to go first.
    QFile::remove(m_path);
    if (!QFile::rename(m_temporary, m_path))
        return QStringLiteral("it cannot be renamed");
    return QString();
#endif
}

}
