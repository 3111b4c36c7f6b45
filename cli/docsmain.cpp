// Writes the bash completion or the manual page at build time, from the
// tables and the help text the program itself reads.
//   tessavo-cli-docs completion
//   tessavo-cli-docs manpage MORE-SECTIONS-FILE
//   tessavo-cli-docs table: each command, its options and its argument,
//   tab-separated, for the tests that check the help and the completion
//   against the tables
#include "cli/commands.h"
#include "cli/completion.h"
#include "cli/manpage.h"

#include <QDate>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {
extern const char kHelpText[];
}

int main(int argc, char *argv[])
{
    QString out;
    if (argc == 2 && std::strcmp(argv[1], "completion") == 0) {
        out = cli::bashCompletion();
    } else if (argc == 3 && std::strcmp(argv[1], "manpage") == 0) {
        QFile more(QString::fromLocal8Bit(argv[2]));
        if (!more.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "tessavo-cli-docs: %s cannot be read\n", argv[2]);
            return 1;
        }
        // The date of the source, not of the build: SOURCE_DATE_EPOCH where
        // a package build sets it.
        const QByteArray epoch = qgetenv("SOURCE_DATE_EPOCH");
        const QDate date =
            epoch.isEmpty() ? QDate(2026, 12, 31) : QDateTime::fromSecsSinceEpoch(epoch.toLongLong(), Qt::UTC).date();
        out = cli::manPage(QString::fromUtf8(cli::kHelpText), QString::fromUtf8(more.readAll()),
                           QStringLiteral(TESSAVO_VERSION), date.toString(Qt::ISODate));
    } else if (argc == 2 && std::strcmp(argv[1], "table") == 0) {
        int commandCount = 0;
        const cli::CommandRow *commands = cli::commandRows(&commandCount);
        int optionCount = 0;
        const cli::OptionRow *options = cli::optionRows(&optionCount);
        for (int c = 0; c < commandCount; ++c) {
            QStringList taken;
            for (int o = 0; o < optionCount; ++o) {
                if (cli::takes(commands[c], options[o].option))
                    taken << QStringLiteral("--") + QLatin1String(options[o].name);
            }
            out += QStringLiteral("%1\t%2\t%3\n")
                       .arg(QLatin1String(commands[c].name), taken.join(QLatin1Char(' ')),
                            QLatin1String(commands[c].argument ? commands[c].argument : ""));
        }
    } else {
        std::fputs("usage: tessavo-cli-docs completion | manpage MORE-SECTIONS-FILE | table\n", stderr);
        return 2;
    }
    std::fputs(out.toUtf8().constData(), stdout);
    return std::ferror(stdout) ? 1 : 0;
}
