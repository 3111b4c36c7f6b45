/*
 * Keeps a log of camera writes as JSON lines in one append-only file, and answers from it whether
 * a camera last ended up ok with a given content. open() comes first: it replays the file into
 * m_lastOk, a map from transport and serial to the hex content of the last ok outcome. A caller
 * then logs writing() before it touches a camera and outcome() afterwards, both through append(),
 * which syncs the line to disk. provisioned() asks the map and not the file, so outcome() has to
 * keep the two in step.
 */
#include "cli/record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
// Windows flushes a descriptor with _commit. O_CLOEXEC becomes 0 there, so it drops out of the
// flags in Record::open().
#define fsync     _commit
#define O_CLOEXEC 0
#else
#include <unistd.h>
#endif

namespace cli {

namespace {

// Makes the key of m_lastOk. The transport is part of it so that equal serials stay apart:
// "gige:42" and "usb3:42" are two cameras.
QString identityOf(const QString &transport, const QString &serial)
{
    return transport + QLatin1Char(':') + serial;
}

QString identityOf(const CameraName &camera)
{
    return identityOf(camera.gige ? QStringLiteral("gige") : QStringLiteral("usb3"), camera.serial);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

}

QString defaultRecordPath()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME counts as unset; taken as it is, the record's place would depend
    // on the working directory.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/tessavo/station.jsonl");
}

Record::~Record()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Record::open(const QString &path, QString *error, QString *warning)
{
    m_path = path;
    m_station = QSysInfo::machineHostName();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("the record %1 cannot be made: its folder cannot be made").arg(path);
        return false;
    }
    // O_APPEND puts every write at the end of the file, whatever its length by then. The
    // descriptor is write-only, which is why the file is opened a second time below to read it
    // back.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = QStringLiteral("the record %1 cannot be opened: %2").arg(path, systemError(errno));
        return false;
    }
    // A record is a file of its own: a device (/dev/null, /dev/full) keeps
    // nothing, and reading one back would never end.
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("the record %1 is not a regular file").arg(path);
        ::close(fd);
        return false;
    }
    QFile reading(path);
    if (!reading.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the record %1 cannot be read: %2").arg(path, reading.errorString());
        ::close(fd);
        return false;
    }
    const QByteArray all = reading.readAll();
    const QList<QByteArray> lines = all.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // The newline that ends the file leaves an empty last piece, and blank lines are empty
        // too. They are skipped but still counted, so i + 1 is the line's number in the file.
        if (lines[i].isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
        if (o.isEmpty()) {
            *warning = QStringLiteral("the record %1: line %2 is not whole (power lost mid-line?) and is set aside")
                           .arg(path)
                           .arg(i + 1);
            continue;
        }
        // "writing" lines leave the map as it is.
        if (o.value(QStringLiteral("event")).toString() != QLatin1String("outcome"))
            continue;
        const QString id =
            identityOf(o.value(QStringLiteral("transport")).toString(), o.value(QStringLiteral("serial")).toString());
        // Lines are replayed oldest first, so the last outcome wins: an ok followed by a failure
        // leaves the camera without an entry. A line without "ok" reads as false and removes the
        // entry as well.
        if (o.value(QStringLiteral("ok")).toBool())
            m_lastOk.insert(id, o.value(QStringLiteral("content")).toString());
        else
            m_lastOk.remove(id);
    }
    // Set once the replay is through: the failures above close fd themselves and leave isOpen()
    // false. From here on the destructor closes it.
    m_fd = fd;
    // A torn last line stays a line of its own: what follows starts afresh.
    if (!all.isEmpty() && !all.endsWith('\n') && (::write(m_fd, "\n", 1) != 1 || fsync(m_fd) != 0)) {
        *error = QStringLiteral("the record %1 cannot be written: %2").arg(path, systemError(errno));
        return false;
    }
    return true;
}

bool Record::writing(const CameraName &camera, const QByteArray &content)
{
    return append(QJsonObject{{QStringLiteral("event"), QStringLiteral("writing")}}, camera, content);
}

bool Record::outcome(const Result &result, const QByteArray &content)
{
    const OutcomeRow &row = rowOf(result.outcome);
    QJsonObject o = resultObject(result);
    o.remove(QStringLiteral("label"));
    o.remove(QStringLiteral("content")); // what was read: the content written is what counts here
    o.insert(QStringLiteral("event"), QStringLiteral("outcome"));
    o.insert(QStringLiteral("ok"), row.count == Count::Ok);
    if (!append(o, result.camera, content))
        return false;
    // The map changes after the line is on the disk, by the same rule as the replay in open().
    // Changed earlier, it could claim an outcome the file does not hold.
    if (row.count == Count::Ok)
        m_lastOk.insert(identityOf(result.camera), QString::fromLatin1(content.toHex()));
    else
        m_lastOk.remove(identityOf(result.camera));
    return true;
}

bool Record::provisioned(const CameraName &camera, const QByteArray &content) const
{
    const auto it = m_lastOk.constFind(identityOf(camera));
    return it != m_lastOk.constEnd() && *it == QString::fromLatin1(content.toHex());
}

bool Record::append(QJsonObject object, const CameraName &camera, const QByteArray &content)
{
    if (m_fd < 0)
        return false;
    // An outcome may bring the time it was known, which is kept; a "writing" event has none and
    // gets the present.
    if (!object.contains(QStringLiteral("time")))
        object.insert(QStringLiteral("time"), timeText(QDateTime::currentDateTimeUtc()));
    object.insert(QStringLiteral("station"), m_station);
    object.insert(QStringLiteral("transport"), camera.gige ? QStringLiteral("gige") : QStringLiteral("usb3"));
    object.insert(QStringLiteral("model"), camera.model);
    object.insert(QStringLiteral("serial"), camera.serial);
    object.insert(camera.gige ? QStringLiteral("ip") : QStringLiteral("id"), camera.where);
    object.insert(QStringLiteral("content"), QString::fromLatin1(content.toHex()));
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    // One write for the line; on the disk before anything else happens.
    const auto n = ::write(m_fd, line.constData(), unsigned(line.size()));
    // A short write sets no errno, so 120 bytes of 200 is reported as a full disk. With n below 0,
    // or a whole line whose fsync failed, errno holds the reason.
    if (n != line.size() || fsync(m_fd) != 0) {
        m_error = QStringLiteral("the record %1 cannot be written: %2")
                      .arg(m_path, n < 0 || n == line.size() ? systemError(errno) : QStringLiteral("disk full"));
        return false;
    }
    return true;
}

}
