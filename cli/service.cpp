#include "cli/service.h"

#include <QList>

#include <vector>

#ifdef TESSAVO_HAVE_SYSTEMD
#include <sys/uio.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cli {

void tellServiceManager(const QByteArray &state)
{
#ifdef TESSAVO_HAVE_SYSTEMD
    sd_notify(0, state.constData());
#else
    Q_UNUSED(state);
#endif
}

qint64 watchdogIntervalMs()
{
#ifdef TESSAVO_HAVE_SYSTEMD
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) > 0)
        return qint64(usec / 1000);
#endif
    return 0;
}

bool sendToJournal(const QString &message, int priority, const QList<QPair<QByteArray, QString>> &fields)
{
#ifdef TESSAVO_HAVE_SYSTEMD
    // libsystemd drops an entry without a word where no journal listens.
    struct stat socketInfo
    {};
    if (stat("/run/systemd/journal/socket", &socketInfo) != 0 || !S_ISSOCK(socketInfo.st_mode))
        return false;
    QList<QByteArray> entries{"MESSAGE=" + message.toUtf8(), "PRIORITY=" + QByteArray::number(priority),
                              "SYSLOG_IDENTIFIER=tessavo-cli"};
    for (const auto &[key, value] : fields) {
        if (!value.isEmpty())
            entries << key + '=' + value.toUtf8();
    }
    std::vector<iovec> parts;
    parts.reserve(std::size_t(entries.size()));
    for (QByteArray &entry : entries)
        parts.push_back({entry.data(), std::size_t(entry.size())});
    return sd_journal_sendv(parts.data(), int(parts.size())) == 0;
#else
    Q_UNUSED(message);
    Q_UNUSED(priority);
    Q_UNUSED(fields);
    return false;
#endif
}

bool journalStreamIs(const QByteArray &variable, unsigned long long device, unsigned long long inode)
{
    const QList<QByteArray> parts = variable.split(':');
    if (parts.size() != 2)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const unsigned long long d = parts[0].toULongLong(&deviceOk);
    const unsigned long long i = parts[1].toULongLong(&inodeOk);
    return deviceOk && inodeOk && d == device && i == inode;
}

bool isJournalStream(int fd)
{
#ifdef _WIN32
    Q_UNUSED(fd);
    return false;
#else
    const QByteArray variable = qgetenv("JOURNAL_STREAM");
    struct stat st;
    if (variable.isEmpty() || ::fstat(fd, &st) != 0)
        return false;
    return journalStreamIs(variable, st.st_dev, st.st_ino);
#endif
}

}
