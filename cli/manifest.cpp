#include "cli/manifest.h"

#include "cli/options.h"
#include "cli/report.h"
#include "cli/stop.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

// The content field of a CSV line, unquoted; nullopt when a quote is not closed.
std::optional<QString> unquoted(const QString &field)
{
    if (!field.startsWith(QLatin1Char('"')))
        return field;
    QString out;
    for (int i = 1; i < field.size(); ++i) {
        if (field[i] != QLatin1Char('"')) {
            out += field[i];
        } else if (i + 1 < field.size() && field[i + 1] == QLatin1Char('"')) {
            out += QLatin1Char('"');
            ++i;
        } else {
            return i + 1 == field.size() ? std::optional<QString>(out) : std::nullopt;
        }
    }
    return std::nullopt;
}

// Why a line's bytes would be read as something else than they say, or
// empty: a line that is too long, a carriage return that ends no line (the
// text after it would be lost), a NUL (the text would end there), or a byte
// order mark inside the file.
QString bytesRefusal(QByteArray &line, bool first, bool ended)
{
    static const QByteArray bom("\xef\xbb\xbf");
    if (line.size() > kMaxManifestLine)
        return QStringLiteral("longer than %1 bytes").arg(kMaxManifestLine);
    // CR LF ends a line; a CR at the end of the file ends none.
    if (ended && line.endsWith('\r'))
        line.chop(1);
    if (first && line.startsWith(bom))
        line.remove(0, bom.size()); // the file's byte order mark, as editors write it
    if (line.contains('\r'))
        return QStringLiteral("a carriage return that ends no line: save the file with LF or CRLF line ends");
    if (line.contains('\0'))
        return QStringLiteral("a NUL byte");
    if (line.contains(bom))
        return QStringLiteral("a byte order mark (U+FEFF) inside the file");
    return QString();
}

// Why a content field as written is not what it looks like, or empty.
QString fieldRefusal(const QString &field, bool quoted)
{
    if (!quoted && field != field.trimmed())
        return QStringLiteral("the content \"%1\" begins or ends with white space, which would be part of it: put "
                              "the text in double quotes if it is meant")
            .arg(escapeControls(field));
    return QString();
}

}

std::optional<Manifest> parseManifest(const QByteArray &text, const QString &name, QString *error)
{
    Manifest m;
    QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        auto refuse = [&](const QString &why) {
            *error = QStringLiteral("%1, line %2: %3").arg(name).arg(n + 1).arg(why);
            return std::nullopt;
        };
        if (const QString why = bytesRefusal(lines[n], n == 0, n + 1 < lines.size()); !why.isEmpty())
            return refuse(why);
        const QString line = QString::fromUtf8(lines[n]);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const bool tab = line.contains(QLatin1Char('\t'));
        const int at = line.indexOf(tab ? QLatin1Char('\t') : QLatin1Char(','));
        const QString serial = line.left(at).trimmed();
        if (at < 0 || serial.isEmpty())
            return refuse(QStringLiteral("a serial, then a tab or a comma and the camera's content"));
        if (m.block.contains(serial))
            return refuse(QStringLiteral("the serial \"%1\" is given twice").arg(escapeControls(serial)));
        const auto field = tab ? std::optional<QString>(line.mid(at + 1)) : unquoted(line.mid(at + 1));
        if (!field)
            return refuse(QStringLiteral("a quote that is not closed"));
        if (const QString why = fieldRefusal(line.mid(at + 1), !tab && line.mid(at + 1).startsWith(QLatin1Char('"')));
            !why.isEmpty())
            return refuse(why);
        QByteArray content;
        if (field->startsWith(QLatin1String("hex:"))) {
            const QString hex = field->mid(4);
            if (const QString why = hexRefusal(hex); !why.isEmpty())
                return refuse(why);
            content = storage::decodeHexText(hex);
        } else {
            if (const QString why = textRefusal(QStringLiteral("the text"), *field); !why.isEmpty())
                return refuse(why);
            content = contentDigest(fieldPlainText(*field));
        }
        if (const QString why = storage::contentRefusal(content); !why.isEmpty())
            return refuse(why);
        m.serials << serial;
        m.block.insert(serial, content);
    }
    if (m.serials.isEmpty()) {
        *error = QStringLiteral("%1 names no camera").arg(name);
        return std::nullopt;
    }
    return m;
}

bool readContent(const Options &o, std::optional<Manifest> *manifest, std::optional<QByteArray> *one, QString *refusal)
{
    if (!o.manifest.isEmpty()) {
        *manifest = readManifest(o.manifest, refusal);
        return bool(*manifest);
    }
    *one = content(o, refusal);
    return bool(*one);
}

std::optional<Manifest> readManifest(const QString &path, QString *error)
{
    QByteArray text;
    QString why;
    if (!readBounded(path, kMaxManifestFile + 1, &text, &why)) {
        *error = QStringLiteral("the manifest %1 cannot be read: %2").arg(path, why);
        return std::nullopt;
    }
    if (text.size() > kMaxManifestFile) {
        *error = QStringLiteral("%1, line %2: the manifest is larger than %3 MiB")
                     .arg(QFileInfo(path).fileName())
                     .arg(text.count('\n') + 1)
                     .arg(kMaxManifestFile >> 20);
        return std::nullopt;
    }
    return parseManifest(text, QFileInfo(path).fileName(), error);
}

bool readBounded(const QString &path, qint64 most, QByteArray *text, QString *error)
{
#ifndef _WIN32
    // Not blocked in open(): a FIFO nobody writes to yet is waited for where
    // a stop can end the wait.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A file, or a pipe (a shell's <(...)); a device would give bytes for
    // ever (/dev/zero) or wait for them (a terminal), a folder none.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        *error = S_ISDIR(st.st_mode) ? QStringLiteral("it is a folder, not a file")
                                     : QStringLiteral("it is a device, not a file");
        ::close(fd);
        return false;
    }
    for (;;) {
        pollfd in{fd, POLLIN, 0};
        const int ready = ::poll(&in, 1, 100);
        if (stopRequested) {
            *error = QStringLiteral("stopped while waiting for it");
            ::close(fd);
            return false;
        }
        if (ready <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, std::size_t(std::min<qint64>(qint64(sizeof buffer), most - text->size())));
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n < 0)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        if (n <= 0 || (text->append(buffer, int(n)), text->size() >= most)) {
            ::close(fd);
            return n >= 0;
        }
    }
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    *text = file.read(most);
    return true;
#endif
}

}
