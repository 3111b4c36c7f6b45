#ifndef CLIPRINTER_H
#define CLIPRINTER_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/printer.h: only targets that link tessavo_cli include it"
#endif

#include <QByteArray>
#include <QIODevice>

#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <cerrno>
#include <optional>

namespace cli {

struct Result;

// Results to standard output, each line flushed and checked at once, as GNU
// tools do: a lost output (a full disk, a closed pipe) stops the run after
// the camera in hand. Errors and notes to standard error.
class Printer
{
public:
    Printer(QTextStream &out, QTextStream &err, bool json)
        : m_out(out)
        , m_err(err)
        , m_json(json)
    {
    }

    bool json() const { return m_json; }
    bool lost() const { return m_lost; }
    // Lines wait for standard output to take them (a pipe nobody reads):
    // nothing new is begun meanwhile.
    bool backedUp() const;
    // Hands what waits to standard output, as far as it takes it now.
    void flushPending();

    void line(const QString &text);
    // Text without a line end (a terminal's status line).
    void raw(const QString &text);
    void object(const QJsonObject &object);
    // On standard error: an error, a warning (a camera that does not
    // answer, a torn record line), a note (a search made again). To the
    // journal's stream each line carries its syslog priority.
    void error(const QString &message);
    void warning(const QString &message);
    void note(const QString &message);
    void setJournal(bool journal) { m_journal = journal; }
    // Standard output is the journal's stream: each camera's result goes as
    // one structured entry of its own (its priority and fields), not as a
    // line beside it.
    void setJournalOutput(bool journal) { m_journalOutput = journal; }
    // A camera's result: a line (or its JSON object), or a journal entry
    // with its fields (station: the station that worked it; content: what
    // it was to be given, where the result holds nothing read).
    void result(const Result &result, const QString &station = QString(),
                const std::optional<QByteArray> &content = std::nullopt);
    void tryHelp();
    // A run that ends before any camera: the message on standard error and,
    // for JSON, the closing object. Returns the exit status.
    int endEarly(int code, const QString &message, bool tryHelp = false);

    // The exit status, once the output has been checked a last time.
    int finish(int code);
    // A reader that closes standard output (a pager quit, head) ends the run
    // quietly, with the code it had: for history.
    void quietWhenClosed() { m_quietWhenClosed = true; }
    // Standard output is now what fd 1 is (a pager's pipe put there).
    void outputMoved();

private:
    void write(const QString &text);
    void check();
    void say(int priority, const QString &message);

    QTextStream &m_out;
    QTextStream &m_err;
    bool m_json;
    bool m_lost = false;
    bool m_journal = false;
    bool m_quietWhenClosed = false;
    bool m_journalOutput = false;
};

// Standard output as the printer needs it: each line reaches it whole or not
// at all. A line that finds a full disk half-way is taken back (a regular
// file is cut back to where it was), so that a log never ends in half a
// line; the error is kept for the message.
//
// A pipe, a socket or a terminal is written without blocking: what it does
// not take at once waits here, in order, and is handed on as it takes it, so
// that an output nobody reads never holds the program (a stop still ends
// it). A regular file is written at once.
class WholeLines : public QIODevice
{
public:
    explicit WholeLines(int fd);
    ~WholeLines() override;
    WholeLines(const WholeLines &) = delete;
    WholeLines &operator=(const WholeLines &) = delete;

    bool isSequential() const override { return true; }
    QString errorText() const { return m_error; }
    // Bytes that wait for the output to take them.
    qint64 pending() const { return m_pending.size(); }
    // Hands on what waits, waiting at most timeoutMs for the output to take
    // it; false when it is lost or still waiting.
    bool drain(int timeoutMs);
    // The lines that still wait, for saying what was not delivered.
    QByteArray waiting() const { return m_pending; }
    // Its reader closed it (EPIPE): nobody reads any more.
    bool closedByReader() const { return m_errno == EPIPE; }
    // What fd is now, opened again (it was replaced with dup2).
    void reopen();

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override;

private:
    qint64 writeFile(const char *data, qint64 length);
    bool handOn();

    int m_fd;
    int m_writer = -1; // where a pipe or terminal is written without blocking
    bool m_socket = false;
    QByteArray m_pending;
    QString m_error;
    int m_errno = 0;
};

// Standard output closed when the program starts: fd 1 would be taken by the
// next file opened, and results written into it. The descriptors 0 and 2
// are filled with /dev/null instead; false when 1 is closed.
bool standardOutputOpen();

}

#endif
