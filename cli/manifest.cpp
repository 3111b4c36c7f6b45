#include "cli/manifest.h"

#include "cli/options.h"
#include "cli/report.h"
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <QFile>
#include <QFileInfo>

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

}

std::optional<Manifest> parseManifest(const QByteArray &text, const QString &name, QString *error)
{
    Manifest m;
    const QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        QString line = QString::fromUtf8(lines[n]);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        auto refuse = [&](const QString &why) {
            *error = QStringLiteral("%1, line %2: %3").arg(name).arg(n + 1).arg(why);
            return std::nullopt;
        };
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("the manifest %1 cannot be read: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return parseManifest(file.readAll(), QFileInfo(path).fileName(), error);
}

}
