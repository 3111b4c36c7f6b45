#ifndef CLIRECORDING_H
#define CLIRECORDING_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/recording.h: only targets that link tessavo_cli include it"
#endif

#include "cli/dispatch.h"
#include "cli/options.h"
#include "cli/report.h"
#include "record/record.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A run's record as the command-line program keeps it: the events of its
// jobs, in the fields a record line has, and whether it could keep them.
namespace cli {

// The name this station has in the record: --station, or the host name.
// Why a station has no default record: no home to keep it in.
QString noRecordPlace();
QString stationName(const Options &options);
// What is said of a record URI that carries a password: on the command line
// every user of the computer sees it in the process list; in a config file,
// whoever may read the file. Empty when there is nothing to say.
QString passwordWarning(const Options &options, const QString &uri);

class Recording
{
public:
    // contentOf: what a job writes. waits: a record that goes away (a
    // database's server) is waited for (a station); otherwise it is lost.
    Recording(std::unique_ptr<record::Record> record, std::function<QByteArray(const Job &)> contentOf, bool again,
              bool waits = false);

    record::Record &record() { return *m_record; }
    // The "writing" events of the jobs about to write, kept together; a
    // verdict each.
    std::vector<WriteVerdict> writing(const std::vector<Job> &jobs);
    // The same begun, for a caller that goes on while a database answers:
    // the verdicts once writingDone() has them (fd() readable), nullopt
    // meanwhile. One batch at a time.
    void beginWriting(const std::vector<Job> &jobs);
    std::optional<std::vector<WriteVerdict>> writingDone();
    int fd() const { return m_record->fd(); }
    // A job's outcome, appended.
    void outcome(const Job &job, const Result &result);
    void sync();
    // Whether an event could not be kept: nothing more is begun.
    bool lost() const { return m_lost; }
    // Whether the record is away and waited for: nothing is begun until it
    // is back; the jobs at the gate are given back untouched meanwhile.
    bool away() const { return m_waits && !m_lost && m_record->away(); }
    // One try to have it back, within ms; true once it is, every outcome
    // kept meanwhile recorded.
    bool reconnect(int ms);
    QString error() const { return m_record->error(); }
    // What is said when the record is lost: its error, and the cameras
    // whose outcome it may not hold.
    QStringList lossText() const;

private:
    std::unique_ptr<record::Record> m_record;
    std::function<QByteArray(const Job &)> m_contentOf;
    std::vector<WriteVerdict> verdictsOf(const std::vector<record::Verdict> &said, std::size_t jobs);

    bool m_again;
    bool m_waits;
    bool m_lost = false;
    std::size_t m_writing = 0; // the jobs of the batch under way
    // Outcomes appended since the record last said all was durable: the
    // cameras', as said.
    QStringList m_unsure;
};

}

#endif
