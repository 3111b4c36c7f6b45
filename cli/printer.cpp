#include "cli/printer.h"

#include "cli/report.h"

#include <QFileDevice>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

void Printer::line(const QString &text)
{
    write(text);
}

void Printer::object(const QJsonObject &object)
{
    write(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void Printer::error(const QString &message)
{
    m_err << "tessavo-cli: " << message << '\n';
    m_err.flush();
}

void Printer::tryHelp()
{
    m_err << "Try 'tessavo-cli --help' for more.\n";
    m_err.flush();
}

int Printer::endEarly(int code, const QString &message, bool withHelp)
{
    error(message);
    if (withHelp)
        tryHelp();
    if (m_json)
        object(errorObject(message, code));
    return finish(code);
}

int Printer::finish(int code)
{
    m_out.flush();
    check();
    if (!m_lost)
        return code;
    QString why;
    if (const auto *file = qobject_cast<QFileDevice *>(m_out.device()); file && file->error() != QFileDevice::NoError)
        why = file->errorString();
    else if (const auto *lines = dynamic_cast<WholeLines *>(m_out.device()))
        why = lines->errorText();
    error(QStringLiteral("standard output could not be written%1").arg(why.isEmpty() ? QString() : ": " + why));
    return kExitOutputLost;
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
    if (m_out.status() != QTextStream::Ok)
        m_lost = true;
}

WholeLines::WholeLines(int fd)
    : m_fd(fd)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 WholeLines::writeData(const char *data, qint64 length)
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
    const off_t start = !regular ? -1 : appending ? before.st_size : ::lseek(m_fd, 0, SEEK_CUR);
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::write(m_fd, data + done, std::size_t(length - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_error = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            if (done > 0 && start >= 0 && ::ftruncate(m_fd, start) == 0)
                ::lseek(m_fd, start, SEEK_SET);
            return -1;
        }
        done += n;
    }
    return done;
#endif
}

}
