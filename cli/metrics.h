#ifndef CLI_METRICS_H
#define CLI_METRICS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/metrics.h: only targets that link tessavo_cli include it"
#endif

#include <QElapsedTimer>
#include <QMap>
#include <QString>

#include <optional>

namespace cli {

// How a station is doing, for a plant's monitoring.
struct StationMetrics
{
    QString station;
    QMap<QString, qint64> outcomes; // by the outcome's key: "written", "failed-before", ...
    int present = 0;                // cameras the last look heard
    int inHand = 0;                 // being worked on (or readdressed)
    int waiting = 0;                // due, not begun yet
    bool recordReachable = true;
    std::optional<double> lastOk; // Unix time of the last ok outcome
    double started = 0;           // Unix time the station started
    qint64 gigeSearches = 0;
    qint64 usb3Searches = 0;
    qint64 answers = 0; // to the GigE Vision searches
    qint64 dropped = 0; // answers the computer had no room for
};

// The outcomes a station counts from its start, at 0 until one comes.
const QStringList &stationOutcomeKeys();

// Prometheus' text format: HELP and TYPE for every metric whatever the
// values (alike in every station's file), each series labelled with the
// station; counters end in _total.
QString metricsText(const StationMetrics &metrics);

// A station's file in a folder: "tessavo-<station>.prom", the station's
// name kept to letters, digits, '.', '_' and '-'.
QString metricsFileName(const QString &station);

// Whether to write again: once a second at most when something changed, at
// least every 30 s when nothing did (so that a dead station's file ages).
bool metricsDue(bool changed, qint64 sinceWrittenMs);

// The station's metrics file: PATH a folder (its file in it) or the file
// itself; each write made whole beside it (".<name>.tmp", which the
// collector does not read), mode 0644 whatever the umask, then renamed
// over it.
class MetricsFile
{
public:
    MetricsFile(const QString &path, const QString &station);

    QString path() const { return m_path; }
    // Writes `text` where it is due; `now` writes it whatever the pace (the
    // first and the last). Returns nothing where no write was due, else why
    // the write failed (empty: it did not).
    std::optional<QString> update(const QString &text, bool now = false);

private:
    QString write(const QString &text);

    QString m_path;
    QString m_temporary;
    QString m_written;
    QElapsedTimer m_sinceWritten;
};

}

#endif
