/*
 * Talks to systemd, its notify socket, watchdog and journal, through a library loaded at run time.
 * Each call first looks for a sign that someone listens, an environment variable or the journal's
 * socket, and only then asks systemd() for the loaded functions. A null notify pointer is the
 * shared mark that the library cannot be used. Built without systemd, these calls do nothing and
 * return empty, zero or false; recognising the journal's stream needs no library.
 */
#include "cli/service.h"

#include <QList>

#include <mutex>
#include <vector>

#ifdef TESSAVO_HAVE_SYSTEMD
#include <dlfcn.h>
#include <sys/uio.h>
#include <systemd/sd-daemon.h>
#include <systemd/sd-journal.h>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace cli {

#ifdef TESSAVO_HAVE_SYSTEMD
namespace {

// libsystemd, loaded only where a service manager or its journal is there
// to be told (its variables say so): a command run by hand never maps it,
// nor its compressors and crypto.
struct Systemd
{
    // The types come from systemd's headers, but the addresses are looked up by name, so the
    // program itself need not link the library.
    decltype(&::sd_notify) notify = nullptr;
    decltype(&::sd_watchdog_enabled) watchdogEnabled = nullptr;
    decltype(&::sd_journal_sendv) journalSendv = nullptr;
    QString error;
};

// Loads once, whichever thread asks first, and keeps the outcome, a failure included. The library
// is never closed, as the pointers are used until the program ends.
const Systemd &systemd()
{
    static Systemd s;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW makes an unresolved symbol fail here rather than at a later call; RTLD_LOCAL
        // keeps the library's names out of other lookups.
        void *library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library) {
            s.notify = reinterpret_cast<decltype(s.notify)>(::dlsym(library, "sd_notify"));
            s.watchdogEnabled = reinterpret_cast<decltype(s.watchdogEnabled)>(::dlsym(library, "sd_watchdog_enabled"));
            s.journalSendv = reinterpret_cast<decltype(s.journalSendv)>(::dlsym(library, "sd_journal_sendv"));
        }
        // All three or none: one missing call makes the whole library unusable.
        if (!s.notify || !s.watchdogEnabled || !s.journalSendv) {
            s.error = QStringLiteral("systemd's library cannot be loaded (%1): install the Debian package libsystemd0")
                          .arg(library ? QStringLiteral("a call is missing") : QString::fromLocal8Bit(::dlerror()));
            // The callers test only this pointer, so it is cleared even where sd_notify itself was
            // found.
            s.notify = nullptr;
        }
    });
    return s;
}

}
#endif

QString serviceManagerProblem()
{
#ifdef TESSAVO_HAVE_SYSTEMD
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET") && qEnvironmentVariableIsEmpty("WATCHDOG_USEC"))
        return QString();
    return systemd().error;
#else
    return QString();
#endif
}

void tellServiceManager(const QByteArray &state)
{
#ifdef TESSAVO_HAVE_SYSTEMD
    // The variable is tested first, so that without it the library is not loaded. The 0 passed
    // below leaves it set, which later messages need.
    if (!qEnvironmentVariableIsEmpty("NOTIFY_SOCKET") && systemd().notify)
        systemd().notify(0, state.constData());
#else
    Q_UNUSED(state);
#endif
}

qint64 watchdogIntervalMs()
{
#ifdef TESSAVO_HAVE_SYSTEMD
    uint64_t usec = 0;
    // Microseconds become whole milliseconds: 30000000 gives 30000. An error, or a watchdog not
    // meant for this process, gives 0 like no watchdog at all.
    if (!qEnvironmentVariableIsEmpty("WATCHDOG_USEC") && systemd().notify && systemd().watchdogEnabled(0, &usec) > 0)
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
    // The library comes last in the test, so it is not loaded where there is no journal socket.
    if (stat("/run/systemd/journal/socket", &socketInfo) != 0 || !S_ISSOCK(socketInfo.st_mode) || !systemd().notify)
        return false;
    QList<QByteArray> entries{"MESSAGE=" + message.toUtf8(), "PRIORITY=" + QByteArray::number(priority),
                              "SYSLOG_IDENTIFIER=tessavo-cli"};
    for (const auto &[key, value] : fields) {
        // A field without a value is left out rather than sent empty.
        if (!value.isEmpty())
            entries << key + '=' + value.toUtf8();
    }
    std::vector<iovec> parts;
    parts.reserve(std::size_t(entries.size()));
    // By reference, since each part points into the entry's own bytes: data() on a copy would
    // detach it, and the pointer would be dead after its turn. The entries must stay unchanged
    // until the send.
    for (QByteArray &entry : entries)
        parts.push_back({entry.data(), std::size_t(entry.size())});
    return systemd().journalSendv(parts.data(), int(parts.size())) == 0;
#else
    Q_UNUSED(message);
    Q_UNUSED(priority);
    Q_UNUSED(fields);
    return false;
#endif
}

// Expects two decimal numbers, as in "8:12345" for device 8 and inode 12345; "8:12x" or "8:1:2"
// match nothing.
bool journalStreamIs(const QByteArray &variable, unsigned long long device, unsigned long long inode)
{
    const QList<QByteArray> parts = variable.split(':');
    if (parts.size() != 2)
        return false;
    // A number that does not parse reads as 0, so without these flags bad text could match a
    // device or inode of 0.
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
    // A descriptor that is not open fails the fstat and so is not the journal's.
    if (variable.isEmpty() || ::fstat(fd, &st) != 0)
        return false;
    return journalStreamIs(variable, st.st_dev, st.st_ino);
#endif
}

}
