/*
 * Turns the text of a station's config file into key and value entries, checked line by line.
 * parseConfig() strips and splits each line, looks the key up in configKeys() and passes a value
 * that opens with a quote to unquoted(). The first bad line ends the parse, so a caller gets every
 * entry or none.
 */
#include "cli/config.h"

namespace cli {

const QStringList &configKeys()
{
    // Built on the first call and shared after it; the unknown-key message lists the keys in this
    // order.
    static const QStringList keys{
        QStringLiteral("text"),           QStringLiteral("hex"),         QStringLiteral("manifest"),
        QStringLiteral("record"),         QStringLiteral("station"),     QStringLiteral("interval"),
        QStringLiteral("transport"),      QStringLiteral("address"),     QStringLiteral("force-ip"),
        QStringLiteral("force-ip-range"), QStringLiteral("again"),       QStringLiteral("jobs"),
        QStringLiteral("json"),           QStringLiteral("metrics-file")};
    return keys;
}

namespace {

// A quoted value: the text between the quotes, nothing after them.
std::optional<QString> unquoted(const QString &value)
{
    QString out;
    for (int i = 1; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash before any other character stays as it is: "a\"b\n" gives a"b\n, with the \n
        // still two characters.
        if (c == QLatin1Char('\\') && i + 1 < value.size()
            && (value[i + 1] == QLatin1Char('"') || value[i + 1] == QLatin1Char('\\'))) {
            out += value[++i];
        } else if (c == QLatin1Char('"')) {
            return value.mid(i + 1).trimmed().isEmpty() ? std::optional<QString>(out) : std::nullopt;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

}

std::optional<std::vector<ConfigEntry>> parseConfig(const QByteArray &text, const QString &path, QString *error)
{
    std::vector<ConfigEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (int n = 0; n < lines.size(); ++n) {
        QByteArray raw = lines[n];
        const auto fail = [&](const QString &why) {
            *error = QStringLiteral("%1, line %2: %3").arg(path).arg(n + 1).arg(why);
            return std::nullopt;
        };
        // Measured before the carriage return and byte order mark come off, so both count towards
        // the limit.
        if (raw.size() > kMaxConfigLine)
            return fail(QStringLiteral("longer than %1 bytes").arg(kMaxConfigLine));
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (n == 0 && raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
        const QString line = QString::fromUtf8(raw);
        // Decoding replaces malformed bytes, so they do not survive the way back.
        if (line.toUtf8() != raw)
            return fail(QStringLiteral("not UTF-8 text"));
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        // The first equals sign splits the line: text=a=b gives the value a=b.
        const int equals = line.indexOf(QLatin1Char('='));
        // The line itself is not said: it may hold a password.
        if (equals < 0)
            return fail(QStringLiteral("not key = value"));
        ConfigEntry e;
        e.key = line.left(equals).trimmed();
        e.line = n + 1;
        if (!configKeys().contains(e.key))
            return fail(QStringLiteral("unknown key \"%1\" (a station's keys: %2)")
                            .arg(e.key, configKeys().join(QLatin1String(", "))));
        const QString value = line.mid(equals + 1).trimmed();
        if (value.startsWith(QLatin1Char('"'))) {
            const std::optional<QString> inside = unquoted(value);
            if (!inside)
                return fail(
                    QStringLiteral("the value of %1 opens a quote it does not close, or runs on after it").arg(e.key));
            e.value = *inside;
        } else {
            // Taken literally: backslashes and a later # stay in it, and it may be empty.
            e.value = value;
        }
        // Only known keys get this far, so the list searched stays short.
        for (const ConfigEntry &before : entries) {
            if (before.key == e.key)
                return fail(QStringLiteral("%1 is given again (first on line %2)").arg(e.key).arg(before.line));
        }
        entries.push_back(e);
    }
    // Empty or comment-only text gives an empty list, not nullopt.
    return entries;
}

}
