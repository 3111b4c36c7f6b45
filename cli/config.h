#ifndef CLI_CONFIG_H
#define CLI_CONFIG_H

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cli {

// The largest config file and its longest line: a station's options fit in
// a few hundred bytes.
constexpr qint64 kMaxConfigFile = 64 << 10;
constexpr int kMaxConfigLine = 4096;

// One "key = value" line of a station's config file.
struct ConfigEntry
{
    QString key;
    QString value;
    int line = 0;
};

// The entries of a config file's text: "key = value" lines, a line that
// starts with "#" a comment, values trimmed unless double-quoted (inside
// quotes \" and \\ stand for themselves). nullopt and "PATH, line N: why".
std::optional<std::vector<ConfigEntry>> parseConfig(const QByteArray &text, const QString &path, QString *error);

// The keys a config may hold: the station's long options.
const QStringList &configKeys();

}

#endif
