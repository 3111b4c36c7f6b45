#include "record/filerecord.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#define fsync     _commit
#define O_CLOEXEC 0
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace record {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A line's camera as its key: the fields say transport and serial.
QString keyOfLine(const QJsonObject &o)
{
    CameraIdentity id;
    id.transport =
        o.value(QStringLiteral("transport")).toString() == QLatin1String("gige") ? CAMERA_TL_GIGE : CAMERA_TL_USB3;
    id.serial = o.value(QStringLiteral("serial")).toString();
    return id.serialKey();
}

QString timeText(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

}

QString defaultPath()
{
    // A service's own state directory first (the unit's StateDirectory=).
    const QString service = qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0);
    if (QDir::isAbsolutePath(service))
        return service + QStringLiteral("/station.jsonl");
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state)) {
        // Without a home, "~" would be the root folder.
        const QString home = qEnvironmentVariable("HOME");
        if (!QDir::isAbsolutePath(home))
            return QString();
        state = home + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/tessavo/station.jsonl");
}

FileRecord::~FileRecord()
{
    if (m_fd >= 0) {
        sync();
        ::close(m_fd);
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

namespace {

// The folder's entry of a file just made is on the disk too: without it a
// power cut can leave no file at all.
bool syncFolder(const QString &path)
{
#ifdef _WIN32
    Q_UNUSED(path);
    return true;
#else
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (dir < 0)
        return false;
    const bool synced = fsync(dir) == 0;
    ::close(dir);
    return synced;
#endif
}

}

// A record and its lock are files of their own, opened never through a
// symlink (its path could make or write a file elsewhere) and never waiting
// for a reader (a FIFO); made 0640 where they are not there: a record is the
// line's, not everyone's. -1 and *why ("is a symlink: ...") otherwise.
namespace {

int openRegular(const QString &path, int flags, QString *why)
{
#ifdef _WIN32
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0640);
    if (fd < 0)
        *why = QStringLiteral("cannot be opened: %1").arg(systemError(errno));
    return fd;
#else
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
    if (fd < 0) {
        *why = errno == ELOOP   ? QStringLiteral("is a symlink: a record is never opened through one")
               : errno == ENXIO ? QStringLiteral("is not a regular file")
                                : QStringLiteral("cannot be opened: %1").arg(systemError(errno));
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = QStringLiteral("is not a regular file");
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
#endif
}

}

// The path's file opened for appending, its folder synced when made.
int FileRecord::openFile(QString *error)
{
    const bool existed = QFileInfo::exists(m_path);
    QString why;
    const int fd = openRegular(m_path, O_RDWR | O_APPEND | O_CREAT, &why);
    if (fd < 0) {
        *error = QStringLiteral("the record %1 %2").arg(m_path, why);
        return -1;
    }
    if (!existed && !syncFolder(m_path)) {
        *error = QStringLiteral("the record %1 cannot be written: %2").arg(m_path, systemError(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

bool FileRecord::open(const QString &path, const QString &station, QString *error, QString *warning)
{
    m_path = path;
    m_station = station;
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("the record %1 cannot be made: its folder cannot be made").arg(path);
        return false;
    }
    // A record is a file of its own: a device (/dev/null, /dev/full) keeps
    // nothing, reading one back would never end, and a FIFO would wait for
    // a reader. Not even its lock is made beside one.
    const QFileInfo there(path);
    if (there.isSymLink() || (there.exists() && !there.isFile())) {
        *error = there.isSymLink()
                     ? QStringLiteral("the record %1 is a symlink: a record is never opened through one").arg(path)
                     : QStringLiteral("the record %1 is not a regular file").arg(path);
        return false;
    }
#ifndef _WIN32
    // One station to a record: two would both write every camera. The lock
    // is a file beside it, so that a record rotated away leaves the new one
    // locked too.
    {
        const QString lockPath = path + QStringLiteral(".lock");
        QString why;
        m_lock = openRegular(lockPath, O_RDWR | O_CREAT, &why);
        if (m_lock < 0) {
            *error = QStringLiteral("the record's lock %1 %2").arg(lockPath, why);
            return false;
        }
        if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
            *error = errno == EWOULDBLOCK
                         ? QStringLiteral("the record %1 is kept by another station or run (its lock %2 is held): "
                                          "one at a time to a record")
                               .arg(path, lockPath)
                         : QStringLiteral("the record's lock %1 cannot be taken: %2").arg(lockPath, systemError(errno));
            return false;
        }
    }
#endif
    const int fd = openFile(error);
    if (fd < 0)
        return false;
    // Read back through the same descriptor: the file that was checked.
    QFile reading;
    if (!reading.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !reading.seek(0)) {
        *error = QStringLiteral("the record %1 cannot be read: %2").arg(path, reading.errorString());
        ::close(fd);
        return false;
    }
    const QByteArray all = reading.readAll();
    reading.close();
    const QList<QByteArray> lines = all.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        if (o.isEmpty()) {
            *warning = QStringLiteral("the record %1: line %2 is not whole (power lost mid-line?) and is set aside")
                           .arg(path)
                           .arg(i + 1);
            continue;
        }
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("outcome"))
            remember(keyOfLine(o), o, o.value(QStringLiteral("ok")).toBool());
    }
    m_fd = fd;
    // A torn last line stays a line of its own: what follows starts afresh.
    if (!all.isEmpty() && !all.endsWith('\n') && (::write(m_fd, "\n", 1) != 1 || fsync(m_fd) != 0)) {
        *error = QStringLiteral("the record %1 cannot be written: %2").arg(path, systemError(errno));
        return false;
    }
    return true;
}

void FileRecord::remember(const QString &key, const QJsonObject &outcome, bool ok)
{
    m_seen.insert(key);
    if (ok)
        m_lastOk.insert(key, outcome.value(QStringLiteral("content")).toString());
    else
        m_lastOk.remove(key);
}

std::vector<Verdict> FileRecord::writing(const std::vector<Writing> &batch)
{
    bool kept = true;
    for (const Writing &w : batch) {
        QJsonObject o = w.fields;
        o.insert(QStringLiteral("event"), QStringLiteral("writing"));
        kept = kept && append(o);
    }
    // One fsync for them all, and for the outcomes before them.
    kept = kept && sync();
    return std::vector<Verdict>(batch.size(), Verdict{kept ? Verdict::Is::Go : Verdict::Is::Lost, QString()});
}

bool FileRecord::outcome(const CameraIdentity &camera, const QJsonObject &fields, bool ok, bool)
{
    QJsonObject o = fields;
    o.insert(QStringLiteral("event"), QStringLiteral("outcome"));
    o.insert(QStringLiteral("ok"), ok);
    if (!append(o))
        return false;
    remember(camera.key(), o, ok);
    return true;
}

bool FileRecord::note(const QString &event, const QJsonObject &fields)
{
    QJsonObject o = fields;
    o.insert(QStringLiteral("event"), event);
    return append(o);
}

bool FileRecord::sync()
{
    if (!m_unsynced)
        return true;
    if (fsync(m_fd) != 0) {
        m_error = QStringLiteral("the record %1 cannot be written: %2").arg(m_path, systemError(errno));
        return false;
    }
    m_unsynced = false;
    return true;
}

bool FileRecord::provisioned(const CameraIdentity &camera, const QByteArray &content) const
{
    // What the record says of this camera, by its MAC; lines written before
    // records carried one say it by its serial.
    auto it = m_lastOk.constFind(camera.key());
    if (it == m_lastOk.constEnd() && !m_seen.contains(camera.key()))
        it = m_lastOk.constFind(camera.serialKey());
    return it != m_lastOk.constEnd() && *it == QString::fromLatin1(content.toHex());
}

// A record renamed away (log rotation) is followed to the new file at its
// path, as tail -F does: the old one synced and closed, nothing lost in it.
bool FileRecord::followRotation()
{
#ifndef _WIN32
    struct stat atPath;
    struct stat open;
    if (::fstat(m_fd, &open) != 0)
        return true;
    if (::stat(QFile::encodeName(m_path).constData(), &atPath) == 0 && atPath.st_dev == open.st_dev
        && atPath.st_ino == open.st_ino)
        return true;
    if (!sync())
        return false;
    const int fd = openFile(&m_error);
    if (fd < 0)
        return false;
    ::close(m_fd);
    m_fd = fd;
#endif
    return true;
}

bool FileRecord::append(QJsonObject object)
{
    if (m_fd < 0)
        return false;
    if (!object.contains(QStringLiteral("time")))
        object.insert(QStringLiteral("time"), timeText(QDateTime::currentDateTimeUtc()));
    object.insert(QStringLiteral("station"), m_station);
    if (!followRotation())
        return false;
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    // One write for the line: whole, or said.
    const auto n = ::write(m_fd, line.constData(), unsigned(line.size()));
    if (n != line.size()) {
        m_error = QStringLiteral("the record %1 cannot be written: %2")
                      .arg(m_path, n < 0 ? systemError(errno) : QStringLiteral("disk full"));
        return false;
    }
    m_unsynced = true;
    return true;
}

}
