// `history`'s reading of a record: a file with its rotated files, or a
// database (pgrecord.cpp), filtered as journalctl filters.
#include "record/history.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <utility>
#ifdef TESSAVO_HAVE_ZLIB
#include <zlib.h>
#endif
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace record {

#ifdef TESSAVO_HAVE_LIBPQ
std::unique_ptr<History> openDatabaseHistory(const QString &uri, const HistoryFilter &filter, QString *error,
                                             bool *absent); // in pgrecord.cpp
#endif

bool passes(const QJsonObject &event, const HistoryFilter &filter)
{
    if (!filter.serials.isEmpty() && !filter.serials.contains(event.value(QStringLiteral("serial")).toString()))
        return false;
    if (!filter.station.isEmpty() && event.value(QStringLiteral("station")).toString() != filter.station)
        return false;
    const QString kind = event.value(QStringLiteral("event")).toString();
    if (!filter.events.isEmpty() && !filter.events.contains(kind))
        return false;
    if (filter.failed && (kind != QLatin1String("outcome") || event.value(QStringLiteral("ok")).toBool()))
        return false;
    if (filter.since.isValid() || filter.until.isValid()) {
        const QDateTime at = QDateTime::fromString(event.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        if (!at.isValid() || (filter.since.isValid() && at < filter.since)
            || (filter.until.isValid() && at > filter.until))
            return false;
    }
    return true;
}

QStringList recordFiles(const QString &base, QStringList *skipped)
{
    const QFileInfo info(base);
    const QDir folder = info.dir();
    const QString name = info.fileName();
    // base.N[.gz], and base-YYYYMMDD[.gz] where logrotate names by date.
    static const QRegularExpression numbered(QStringLiteral("^\\.(\\d+)(\\.gz)?$"));
    static const QRegularExpression dated(QStringLiteral("^-(\\d{8,10})(\\.gz)?$"));
    static const QRegularExpression other(QStringLiteral("^(\\.\\d+|-\\d{8,10})\\.(xz|bz2|zst|lz4|lzma|Z)$"));
    std::map<int, QString> byNumber;
    std::map<QString, QString> byDate;
    for (const QString &entry : folder.entryList(QDir::Files | QDir::System, QDir::Name)) {
        if (!entry.startsWith(name) || entry == name)
            continue;
        const QString rest = entry.mid(name.size());
        if (const auto m = numbered.match(rest); m.hasMatch())
            byNumber[m.captured(1).toInt()] = folder.filePath(entry);
        else if (const auto d = dated.match(rest); d.hasMatch())
            byDate[d.captured(1)] = folder.filePath(entry);
        else if (other.match(rest).hasMatch() && skipped)
            *skipped << folder.filePath(entry);
    }
    QStringList files;
    for (auto it = byNumber.rbegin(); it != byNumber.rend(); ++it)
        files << it->second;
    for (const auto &[date, path] : byDate)
        files << path;
    if (QFileInfo::exists(base))
        files << base;
    return files;
}

bool mayHoldRecord(const QString &base)
{
    if (!recordFiles(base, nullptr).isEmpty())
        return true;
#ifndef _WIN32
    struct stat info;
    return ::stat(QFile::encodeName(base).constData(), &info) != 0 && errno == EACCES;
#else
    return false;
#endif
}

std::optional<QByteArray> readRecordFile(const QString &path, QString *error)
{
    // A record is a file of its own: a device would never end, and a FIFO
    // would block its open. Asked before opening.
    if (QFileInfo(path).exists() && !QFileInfo(path).isFile()) {
        *error = QStringLiteral("it is not a regular file");
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (!path.endsWith(QLatin1String(".gz")))
        return bytes;
#ifdef TESSAVO_HAVE_ZLIB
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        *error = QStringLiteral("zlib cannot be started");
        return std::nullopt;
    }
    QByteArray out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    z.avail_in = uInt(bytes.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        char chunk[65536];
        z.next_out = reinterpret_cast<Bytef *>(chunk);
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(chunk, int(sizeof chunk - z.avail_out));
        // Several gzip members follow one another where logrotate appended.
        if (rc == Z_STREAM_END && z.avail_in > 0 && inflateReset(&z) == Z_OK)
            rc = Z_OK;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        *error = QStringLiteral("it is not whole gzip data");
        return std::nullopt;
    }
    return out;
#else
    *error = QStringLiteral("this build reads no gzip file");
    return std::nullopt;
#endif
}

namespace {

class FileHistory : public History
{
public:
    FileHistory(QString base, HistoryFilter filter)
        : m_base(std::move(base))
        , m_filter(std::move(filter))
    {
    }
    ~FileHistory() override
    {
#ifndef _WIN32
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }
    FileHistory(const FileHistory &) = delete;
    FileHistory &operator=(const FileHistory &) = delete;

    std::optional<std::vector<QJsonObject>> read() override
    {
        QStringList skipped;
        const QStringList files = recordFiles(m_base, &skipped);
        for (const QString &path : skipped)
            m_notes << QStringLiteral("the record's rotated file %1 is compressed in a way this program does not "
                                      "read: skipped")
                           .arg(path);
        std::vector<QJsonObject> events;
        int readable = 0;
        for (const QString &path : files) {
            QString why;
            const std::optional<QByteArray> bytes = readRecordFile(path, &why);
            if (!bytes) {
                m_notes << QStringLiteral("the record's file %1 cannot be read: %2").arg(path, why);
                m_error = QStringLiteral("the record %1 cannot be read: %2").arg(path, why);
                continue;
            }
            ++readable;
            const bool live = path == m_base;
            take(*bytes, path, live, events);
        }
        if (readable == 0 && !files.isEmpty())
            return std::nullopt;
        sayDamaged();
        startFollowing();
        return events;
    }

    std::optional<std::vector<QJsonObject>> next(int ms) override
    {
        std::vector<QJsonObject> events;
        QElapsedTimer waited;
        waited.start();
        constexpr int kLookMs = 200;
        do {
            follow(events);
            if (!events.empty())
                break;
            QThread::msleep(ulong(std::max(1, std::min<int>(kLookMs, ms - int(waited.elapsed())))));
        } while (waited.elapsed() < ms);
        sayDamaged();
        return events;
    }

    QString error() const override
    {
        return m_error;
    }
    QStringList notes() override
    {
        return std::exchange(m_notes, QStringList());
    }

private:
    // The whole lines of bytes, read as events; a damaged one counted. A
    // last line without its end is kept back where the file may still
    // grow (it is being written).
    void take(const QByteArray &bytes, const QString &path, bool live, std::vector<QJsonObject> &events)
    {
        QByteArray all = m_partial + bytes;
        m_partial.clear();
        int start = 0;
        for (;;) {
            const int end = all.indexOf('\n', start);
            if (end < 0) {
                if (start < all.size()) {
                    if (live)
                        m_partial = all.mid(start);
                    else
                        damaged(path, m_line + 1);
                }
                break;
            }
            ++m_line;
            const QByteArray line = all.mid(start, end - start);
            start = end + 1;
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.isEmpty()) {
                damaged(path, m_line);
                continue;
            }
            if (passes(event, m_filter))
                events.push_back(event);
        }
        if (!live)
            m_line = 0;
    }

    void damaged(const QString &path, int line)
    {
        if (m_damaged++ == 0) {
            m_firstDamagedFile = path;
            m_firstDamagedLine = line;
        }
    }

    void sayDamaged()
    {
        if (m_damaged == m_saidDamaged)
            return;
        m_notes << QStringLiteral("%1 damaged line%2 skipped (the first: %3, line %4)")
                       .arg(m_damaged - m_saidDamaged)
                       .arg(m_damaged - m_saidDamaged == 1 ? QString() : QStringLiteral("s"))
                       .arg(m_firstDamagedFile)
                       .arg(m_firstDamagedLine);
        m_saidDamaged = m_damaged;
    }

    // The file as it is now, read to its end: what comes after is what
    // follow() reads.
    void startFollowing()
    {
#ifndef _WIN32
        m_fd = ::open(QFile::encodeName(m_base).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (m_fd >= 0)
            ::lseek(m_fd, 0, SEEK_END);
#endif
        m_line = 0;
    }

    // New lines of the file; across a rotation, the rest of the old one,
    // then the new one from its start.
    void follow(std::vector<QJsonObject> &events)
    {
#ifndef _WIN32
        if (m_fd < 0) {
            m_fd = ::open(QFile::encodeName(m_base).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            m_partial.clear();
            if (m_fd < 0)
                return;
        }
        drain(events);
        struct stat now;
        struct stat open;
        const bool there = ::stat(QFile::encodeName(m_base).constData(), &now) == 0;
        if (::fstat(m_fd, &open) == 0 && (!there || now.st_ino != open.st_ino || now.st_dev != open.st_dev)) {
            drain(events);
            ::close(m_fd);
            m_fd = -1;
            m_partial.clear();
            m_line = 0;
            if (there) {
                m_fd = ::open(QFile::encodeName(m_base).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                drain(events);
            }
        }
#else
        (void)events;
#endif
    }

    void drain(std::vector<QJsonObject> &events)
    {
#ifndef _WIN32
        QByteArray bytes;
        char chunk[65536];
        ssize_t n;
        while ((n = ::read(m_fd, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, int(n));
        if (!bytes.isEmpty())
            take(bytes, m_base, true, events);
#else
        (void)events;
#endif
    }

    QString m_base;
    HistoryFilter m_filter;
    QString m_error;
    QStringList m_notes;
    QByteArray m_partial;
    int m_line = 0;
    int m_damaged = 0;
    int m_saidDamaged = 0;
    QString m_firstDamagedFile;
    int m_firstDamagedLine = 0;
    int m_fd = -1;
};

}

std::unique_ptr<History> openHistory(const QString &where, const HistoryFilter &filter, QString *error, bool *absent)
{
    if (isDatabase(where)) {
#ifdef TESSAVO_HAVE_LIBPQ
        return openDatabaseHistory(where, filter, error, absent);
#else
        *error = QStringLiteral("this build keeps no record in a database (it was built without libpq)");
        return nullptr;
#endif
    }
    if (recordFiles(where, nullptr).isEmpty()) {
        if (mayHoldRecord(where)) {
            *error = QStringLiteral("the record %1 cannot be read: %2 (its folder is not open to this user)")
                         .arg(where, QString::fromLocal8Bit(std::strerror(EACCES)));
            return nullptr;
        }
        *absent = true;
        *error = QStringLiteral("there is no record at %1").arg(where);
        return nullptr;
    }
    return std::make_unique<FileHistory>(where, filter);
}

}
