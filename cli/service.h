#ifndef CLI_SERVICE_H
#define CLI_SERVICE_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/service.h: only targets that link tessavo_cli include it"
#endif

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace cli {

// What a station tells the service manager that started it (systemd's
// notify socket): nothing where it was not started so, or where this build
// has no libsystemd.
void tellServiceManager(const QByteArray &state);

// Where a service manager waits to be told (NOTIFY_SOCKET, WATCHDOG_USEC)
// and cannot be, for want of its library: what to install. Else empty.
QString serviceManagerProblem();

// How often the service manager wants to hear that the station lives, in
// milliseconds; 0 where it does not ask.
qint64 watchdogIntervalMs();

// Whether descriptor fd is the journal's stream: JOURNAL_STREAM names its
// device and inode (a child that inherited the variable has other ones).
bool isJournalStream(int fd);

// One structured journal entry (systemd's journal, through libsystemd):
// MESSAGE, PRIORITY and SYSLOG_IDENTIFIER, then fields of its own as
// "KEY=value". False where it cannot be sent (no libsystemd, no journal).
bool sendToJournal(const QString &message, int priority, const QList<QPair<QByteArray, QString>> &fields);

// The device and inode JOURNAL_STREAM names match these.
bool journalStreamIs(const QByteArray &variable, unsigned long long device, unsigned long long inode);

}

#endif
