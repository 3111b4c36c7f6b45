/*
 * Writes results to standard output and messages to standard error, and turns lost output into an
 * exit code of its own. Results go through m_out, a stream flushed after each write. When its
 * device is a WholeLines on a pipe, terminal or socket, bytes not taken yet wait in m_pending
 * until a later write, flushPending or finish hands them on; a regular file is written at once. A
 * failed stream sets m_lost, after which output is dropped, so finish has to come last to settle
 * the exit code.
 */
#include "cli/printer.h"

#include "cli/report.h"
#include "cli/service.h"

#include <QElapsedTimer>
#include <QFileDevice>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

void Printer::line(const QString &text)
{
    write(text);
}

void Printer::result(const Result &r, const QString &station, const std::optional<QByteArray> &content)
{
    // JSON is tested first, so with it a result never goes to the journal, even when
    // m_journalOutput is set.
    if (m_json) {
        object(resultObject(r));
        return;
    }
    const QString text = resultLine(r);
    if (!m_journalOutput) {
        line(text);
        return;
    }
    // Warning for a camera that failed, error for one that may have changed.
    const OutcomeRow &row = rowOf(r.outcome);
    const int priority = isOk(r.outcome) ? 6 : row.changed == Changed::Maybe ? 3 : 4;
    // The result's own content goes before the caller's; with neither, the field is sent empty.
    const std::optional<QByteArray> &held = r.content ? r.content : content;
    const QList<QPair<QByteArray, QString>> fields{
        {"TESSAVO_STATION", station},
        {"TESSAVO_SERIAL", r.camera.serial},
        {"TESSAVO_MAC", r.camera.mac},
        {"TESSAVO_OUTCOME", QLatin1String(row.key)},
        {"TESSAVO_CONTENT", held ? QString::fromLatin1(held->toHex()) : QString()},
    };
    // If the journal does not take the entry, the text goes to standard output with its priority
    // in front, such as "<4>" for a plain failure, and the fields are left out.
    if (!sendToJournal(text, priority, fields))
        line(QStringLiteral("<%1>").arg(priority) + text);
}

// Unlike write, adds no line end: the text has to bring its own.
void Printer::raw(const QString &text)
{
    if (m_lost)
        return;
    m_out << text;
    m_out.flush();
    check();
}

void Printer::object(const QJsonObject &object)
{
    // Compact JSON has no line breaks, so each object is exactly one line of output.
    write(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void Printer::say(int priority, const QString &message)
{
    if (m_journal)
        m_err << '<' << priority << '>';
    m_err << "tessavo-cli: " << message << '\n';
    m_err.flush();
}

// syslog's LOG_ERR, LOG_WARNING and LOG_INFO.
void Printer::error(const QString &message)
{
    say(3, message);
}

void Printer::warning(const QString &message)
{
    say(4, message);
}

void Printer::note(const QString &message)
{
    say(6, message);
}

void Printer::tryHelp()
{
    if (m_journal)
        m_err << "<6>";
    m_err << "Try 'tessavo-cli --help' for more.\n";
    m_err.flush();
}

// The message goes out before finish, and finish runs after the JSON object, so losing that object
// changes the exit code from the given one to kExitOutputLost.
int Printer::endEarly(int code, const QString &message, bool withHelp)
{
    error(message);
    if (withHelp)
        tryHelp();
    if (m_json)
        object(errorObject(message, code));
    return finish(code);
}

// A device that is not a WholeLines holds nothing back, so the answer is then false.
bool Printer::backedUp() const
{
    const auto *lines = dynamic_cast<const WholeLines *>(m_out.device());
    return lines && lines->pending() > 0;
}

void Printer::flushPending()
{
    if (auto *lines = dynamic_cast<WholeLines *>(m_out.device()); lines && lines->pending() > 0) {
        if (!lines->drain(0))
            check();
    }
}

int Printer::finish(int code)
{
    m_out.flush();
    check();
    // What waits is waited for a moment, not for ever: then it is said where
    // someone may still see it.
    constexpr int kDrainMs = 2000;
    auto *lines = dynamic_cast<WholeLines *>(m_out.device());
    if (!m_lost && lines && lines->pending() > 0 && !lines->drain(kDrainMs)) {
        m_lost = true;
        const QString undelivered = QString::fromUtf8(lines->waiting());
        error(QStringLiteral("standard output took nothing for %1 s; not delivered:").arg(kDrainMs / 1000));
        m_err << undelivered;
        m_err.flush();
        return kExitOutputLost;
    }
    if (!m_lost)
        return code;
    // With m_quietWhenClosed, a reader that closed its end is no error: the command's own code
    // stands and nothing is said.
    if (const auto *closed = dynamic_cast<WholeLines *>(m_out.device());
        m_quietWhenClosed && closed && closed->closedByReader())
        return code;
    QString why;
    if (const auto *file = qobject_cast<QFileDevice *>(m_out.device()); file && file->error() != QFileDevice::NoError)
        why = file->errorString();
    else if (const auto *lines = dynamic_cast<WholeLines *>(m_out.device()))
        why = lines->errorText();
    error(QStringLiteral("standard output could not be written%1").arg(why.isEmpty() ? QString() : ": " + why));
    return kExitOutputLost;
}

void Printer::outputMoved()
{
    // Flushed before reopening, so that text still in the stream is offered to the old output.
    m_out.flush();
    if (auto *lines = dynamic_cast<WholeLines *>(m_out.device()))
        lines->reopen();
}

void Printer::write(const QString &text)
{
    if (m_lost)
        return;
    m_out << text << '\n';
    m_out.flush();
    check();
}

void Printer::check()
{
    // The stream's status turns bad when writeData returns -1. Nothing here sets m_lost back, so
    // one failure ends all later output.
    if (m_out.status() != QTextStream::Ok)
        m_lost = true;
}

WholeLines::WholeLines(int fd)
    : m_fd(fd)
{
#ifndef _WIN32
    struct stat out
    {};
    // A regular file gets neither m_writer nor m_socket, which is what sends writeData to
    // writeFile. The same happens when the open below fails, and writes may then block.
    if (::fstat(fd, &out) == 0 && !S_ISREG(out.st_mode)) {
        m_socket = S_ISSOCK(out.st_mode);
        // A description of its own, so that nothing else sharing the output
        // (the shell, a terminal) is made non-blocking.
        if (!m_socket)
            m_writer = ::open(QStringLiteral("/proc/self/fd/%1").arg(fd).toLatin1().constData(),
                              O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
#endif
    // Unbuffered, so that a flush of the stream reaches writeData at once rather than stopping in
    // the device's buffer.
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

void WholeLines::reopen()
{
#ifndef _WIN32
    if (m_writer >= 0)
        ::close(m_writer);
    m_writer = -1;
    m_socket = false;
    struct stat out
    {};
    if (::fstat(m_fd, &out) == 0 && !S_ISREG(out.st_mode)) {
        m_socket = S_ISSOCK(out.st_mode);
        if (!m_socket)
            m_writer = ::open(QStringLiteral("/proc/self/fd/%1").arg(m_fd).toLatin1().constData(),
                              O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }
#endif
}

WholeLines::~WholeLines()
{
#ifndef _WIN32
    if (m_writer >= 0)
        ::close(m_writer);
#endif
}

// Reports the full length even when part of it only waits in m_pending, since a short count would
// look like a failure to the stream. New data is appended before anything is sent, which keeps the
// order.
qint64 WholeLines::writeData(const char *data, qint64 length)
{
#ifndef _WIN32
    if (m_writer >= 0 || m_socket) {
        m_pending.append(data, int(length));
        return handOn() ? length : -1;
    }
#endif
    return writeFile(data, length);
}

// What the output takes now; false once it is lost.
bool WholeLines::handOn()
{
#ifndef _WIN32
    while (!m_pending.isEmpty()) {
        const ssize_t n =
            m_socket ? ::send(m_fd, m_pending.constData(), std::size_t(m_pending.size()), MSG_DONTWAIT | MSG_NOSIGNAL)
                     : ::write(m_writer, m_pending.constData(), std::size_t(m_pending.size()));
        // With 100 bytes waiting and 60 taken, 40 stay at the front and are tried again; if the
        // output is then full, they wait for the next call.
        if (n > 0) {
            m_pending.remove(0, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        // A count of 0 sets no errno, so ENOSPC stands in for it.
        m_errno = n < 0 ? errno : ENOSPC;
        m_error = QString::fromLocal8Bit(std::strerror(m_errno));
        m_pending.clear();
        return false;
    }
#endif
    return true;
}

// False means either that time ran out or that the output was lost. Writing comes before the clock
// is looked at, so a timeout of 0 still makes one attempt without waiting.
bool WholeLines::drain(int timeoutMs)
{
#ifndef _WIN32
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        if (!handOn())
            return false;
        if (m_pending.isEmpty())
            return true;
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0)
            return false;
        // The result of poll is not needed: the next round writes again and meets any error there,
        // and the time left is worked out anew.
        pollfd out{m_socket ? m_fd : m_writer, POLLOUT, 0};
        ::poll(&out, 1, int(left));
    }
#else
    (void)timeoutMs;
    return m_pending.isEmpty();
#endif
}

qint64 WholeLines::writeFile(const char *data, qint64 length)
{
#ifdef _WIN32
    const int n = ::_write(m_fd, data, unsigned(length));
    if (n != length) {
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    return n;
#else
    // Where a regular file ends now: a line cut short is cut off there.
    struct stat before
    {};
    const bool regular = ::fstat(m_fd, &before) == 0 && S_ISREG(before.st_mode);
    // Appending (>>) writes at the end, wherever the offset was left.
    const bool appending = regular && (::fcntl(m_fd, F_GETFL) & O_APPEND) != 0;
    // -1 marks an output that cannot be cut back, such as a pipe.
    const off_t start = !regular ? -1 : appending ? before.st_size : ::lseek(m_fd, 0, SEEK_CUR);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, data + done, std::size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_errno = n < 0 ? errno : ENOSPC;
            m_error = QString::fromLocal8Bit(std::strerror(m_errno));
            // If a file ends at 500 and 30 of 80 bytes fit, it is cut back to 500. The offset
            // moves back too, or the next write would leave a gap of 30 zero bytes.
            if (done > 0 && start >= 0 && ::ftruncate(m_fd, start) == 0)
                ::lseek(m_fd, start, SEEK_SET);
            return -1;
        }
        done += n;
    }
    return done;
#endif
}

bool standardOutputOpen()
{
#ifndef _WIN32
    // Asked before the loop, because opening /dev/null takes the lowest free descriptor and may
    // briefly occupy standard output's number.
    const bool open = ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
    for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) == -1) {
            const int null = ::open("/dev/null", O_RDWR);
            // If standard input was closed, the open itself usually returns 0, which is already
            // the right place and must stay open. Filling these numbers keeps a file opened later
            // from becoming standard input or standard error.
            if (null >= 0 && null != fd) {
                ::dup2(null, fd);
                ::close(null);
            }
        }
    }
    return open;
#else
    return true;
#endif
}

}
