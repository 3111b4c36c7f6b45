/*
 * Keeps the memory of simulated cameras in files, one per camera, in the folder
 * TESSAVO_SIMULATED_MEMORY names, and lets one process at a time hold a camera through a lock file
 * beside it. A holder takes the lock, loads the memory, and saves it whole after each change. With
 * the variable empty, nothing is loaded, saves succeed without writing and holds are granted
 * without a lock. The Unix half uses system calls; the other goes through Qt and does not lock.
 */
#include "camera/simulated/memoryfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#include <QSaveFile>
#endif

namespace simulated::memoryfiles {

namespace {

// Percent-encoding keeps a serial from naming another folder: GigE serial "A/1" becomes
// "gige-A%2F1". The prefix separates cameras that have the same serial on different transports.
QString baseName(const CameraSpec &camera)
{
    return QStringLiteral("%1-%2").arg(camera.transport == Transport::GigE ? QLatin1String("gige")
                                                                           : QLatin1String("usb3"),
                                       QString::fromLatin1(QUrl::toPercentEncoding(camera.serial)));
}

#ifdef Q_OS_UNIX
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What stands at path: nothing, a regular file, or something never used.
enum class Kind { Missing, Regular, Other };

// Uses lstat, so a symbolic link counts as Other, not as its target. For Other, a non-zero *error
// means that the lookup itself failed; zero means that something of the wrong kind is there.
Kind kindOf(const QByteArray &path, int *error)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0) {
        *error = errno;
        return errno == ENOENT ? Kind::Missing : Kind::Other;
    }
    *error = 0;
    return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
}

QString notRegular(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link, which is never followed");
    return QStringLiteral("is not a regular file");
}

// write() may take only part: if 60 of 100 bytes go, the next round offers the other 40. A call
// interrupted by a signal is repeated. On failure errno is left for the caller.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}
#endif

}

QString folder()
{
    return qEnvironmentVariable("TESSAVO_SIMULATED_MEMORY");
}

// An unset variable is not a missing folder: the memory is then simply not kept in files.
bool folderMissing()
{
    const QString where = folder();
    return !where.isEmpty() && !QFileInfo(where).isDir();
}

QString path(const CameraSpec &camera)
{
    const QString where = folder();
    if (where.isEmpty())
        return QString();
    return QDir(where).filePath(baseName(camera) + QLatin1String(".mem"));
}

#ifdef Q_OS_UNIX

// A missing file is normal and gives no warning; the other failures explain themselves in
// *warning. The caller gets all kMemorySize bytes or nothing.
std::optional<QByteArray> load(const CameraSpec &camera, QString *warning)
{
    const QString name = path(camera);
    if (name.isEmpty())
        return std::nullopt;
    const QByteArray file = QFile::encodeName(name);
    int error = 0;
    switch (kindOf(file, &error)) {
    case Kind::Missing:
        return std::nullopt;
    case Kind::Other:
        *warning = QStringLiteral("%1 %2 - ignored").arg(name, error ? systemError(error) : notRegular(file));
        return std::nullopt;
    case Kind::Regular:
        break;
    }
    // The path may have changed since kindOf() looked: O_NOFOLLOW refuses a link put there
    // meanwhile, and fstat measures the file that was actually opened.
    const int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        *warning = QStringLiteral("%1 cannot be read: %2 - ignored").arg(name, systemError(errno));
        if (fd >= 0)
            ::close(fd);
        return std::nullopt;
    }
    if (st.st_size != kMemorySize) {
        *warning =
            QStringLiteral("%1 holds %2 bytes, not %3 - ignored").arg(name).arg(qint64(st.st_size)).arg(kMemorySize);
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes(kMemorySize, '\0');
    qint64 got = 0;
    // read() may return less than asked, so it goes on from where it got to. A file cut short
    // meanwhile ends the loop early and fails the length check below.
    while (got < kMemorySize) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(kMemorySize - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    const int readError = errno;
    ::close(fd);
    if (got != kMemorySize) {
        *warning = QStringLiteral("%1 cannot be read: %2 - ignored").arg(name, systemError(readError));
        return std::nullopt;
    }
    return bytes;
}

bool save(const CameraSpec &camera, const QByteArray &bytes, QString *why)
{
    const QString name = path(camera);
    if (name.isEmpty())
        return true;
    const QByteArray file = QFile::encodeName(name);
    int error = 0;
    if (kindOf(file, &error) == Kind::Other) {
        *why = QStringLiteral("%1 cannot be written: it %2").arg(name, error ? systemError(error) : notRegular(file));
        return false;
    }
    // Written beside it and renamed over it: a crash or a full disk never
    // leaves a torn or empty file in its place.
    QByteArray temporary = file + ".XXXXXX";
    // mkostemp fills in the name in place. The new file is in the same folder and so on the same
    // file system, which rename() needs to swap it in as one step.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("%1 cannot be written: %2").arg(name, systemError(errno));
        return false;
    }
    // Flushed to disk before the rename, so that the final name does not come to stand for data
    // not yet written. errno is saved at once because close() may overwrite it.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    error = errno;
    // An error of close() counts only if nothing failed earlier, so the first cause is the one
    // reported.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.constData(), file.constData()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.constData());
        *why = QStringLiteral("%1 cannot be written: %2").arg(name, systemError(error));
    }
    return ok;
}

Hold::~Hold()
{
    release();
}

// The lock has a file of its own because save() replaces the memory file: a lock on that one would
// stay with the file renamed away. An earlier lock is dropped first, so a failed take leaves
// nothing held.
bool Hold::take(const CameraSpec &camera, QString *why)
{
    release();
    if (folder().isEmpty())
        return true;
    const QString name = QDir(folder()).filePath(baseName(camera) + QLatin1String(".lock"));
    int fd = ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A folder this process may not write to: reading needs no write access,
    // and nothing here can write without a lock it could not make either.
    // A lock that is there is still taken (flock needs no write access).
    if (fd < 0 && (errno == EROFS || errno == EACCES)) {
        fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        // No lock file and no right to make one: the hold is granted with m_fd still -1, and
        // release() then has nothing to close.
        if (fd < 0 && errno == ENOENT)
            return true;
    }
    if (fd < 0) {
        *why = QStringLiteral("%1 cannot be opened: %2").arg(name, systemError(errno));
        return false;
    }
    // Does not wait: a lock held elsewhere fails at once. MV_CC_OpenDevice looks for the words
    // "held by another process" in the message made here.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        *why = error == EWOULDBLOCK ? QStringLiteral("%1 is held by another process").arg(baseName(camera))
                                    : QStringLiteral("%1 cannot be locked: %2").arg(name, systemError(error));
        return false;
    }
    m_fd = fd;
    return true;
}

// May be called repeatedly. Setting m_fd to -1 keeps a later call from closing a descriptor that
// has since been given the same number.
void Hold::release()
{
    if (m_fd >= 0)
        ::close(m_fd); // lets go of the lock
    m_fd = -1;
}

#else

// Elsewhere the same through Qt, without the lock between processes.
std::optional<QByteArray> load(const CameraSpec &camera, QString *warning)
{
    const QString name = path(camera);
    if (name.isEmpty() || !QFileInfo::exists(name))
        return std::nullopt;
    if (QFileInfo(name).isSymLink() || !QFileInfo(name).isFile()) {
        *warning = QStringLiteral("%1 is not a regular file - ignored").arg(name);
        return std::nullopt;
    }
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        *warning = QStringLiteral("%1 cannot be read: %2 - ignored").arg(name, f.errorString());
        return std::nullopt;
    }
    if (f.size() != kMemorySize) {
        *warning = QStringLiteral("%1 holds %2 bytes, not %3 - ignored").arg(name).arg(f.size()).arg(kMemorySize);
        return std::nullopt;
    }
    return f.readAll();
}

bool save(const CameraSpec &camera, const QByteArray &bytes, QString *why)
{
    const QString name = path(camera);
    if (name.isEmpty())
        return true;
    // The link test comes first because exists() follows links and reports a dangling one as
    // absent.
    if (QFileInfo(name).isSymLink() || (QFileInfo::exists(name) && !QFileInfo(name).isFile())) {
        *why = QStringLiteral("%1 cannot be written: it is not a regular file").arg(name);
        return false;
    }
    // Writes to a temporary file that replaces the target only on commit(), so a failure before
    // that leaves the old file in place.
    QSaveFile f(name);
    // QSaveFile::commit does not see an error of the last, buffered write.
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush() && f.commit())
        return true;
    *why = QStringLiteral("%1 cannot be written: %2").arg(name, f.errorString());
    return false;
}

Hold::~Hold() = default;

// Between processes nothing is locked here; within one process heldOpen in MV_CC_OpenDevice still
// refuses a second exclusive handle.
bool Hold::take(const CameraSpec &, QString *)
{
    return true;
}

void Hold::release() {}

#endif

}
