#include "cli/manpage.h"

#include <QRegularExpression>
#include <QStringList>

namespace cli {

namespace {

// Text as troff takes it: a backslash is a backslash, a hyphen a hyphen (not
// a typographer's dash), and a line never starts a request.
QString escaped(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\\'), QLatin1String("\\e"));
    out.replace(QLatin1Char('-'), QLatin1String("\\-"));
    if (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('\'')))
        out.prepend(QLatin1String("\\&"));
    return out;
}

// An item's term: options and commands bold, the names of their values
// italic ("--hex HEX", "-h, --help", "digest TEXT").
QString term(const QString &text)
{
    QStringList words;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString bare = word;
        const QString comma = bare.endsWith(QLatin1Char(',')) ? QStringLiteral(",") : QString();
        bare.chop(comma.size());
        const bool value = !bare.isEmpty() && bare == bare.toUpper() && bare.at(0).isLetter();
        words << QStringLiteral("\\f%1%2\\fR%3").arg(value ? "I" : "B", escaped(bare), comma);
    }
    return words.join(QLatin1Char(' '));
}

int indentOf(const QString &line)
{
    int n = 0;
    while (n < line.size() && line.at(n) == QLatin1Char(' '))
        ++n;
    return n;
}

bool isHeading(const QString &line)
{
    static const QRegularExpression heading(QStringLiteral("^[A-Z][A-Z ]+$"));
    return heading.match(line).hasMatch();
}

// One section's lines, without its heading.
class Section
{
public:
    Section(const QString &name, const QStringList &lines)
        : m_name(name)
        , m_lines(lines)
    {
    }

    QString troff() const
    {
        QString out = QStringLiteral(".SH %1\n").arg(m_name);
        if (m_name == QLatin1String("SYNOPSIS"))
            return out + shownAsItIs(0, int(m_lines.size()), 4);
        for (int i = 0; i < m_lines.size();) {
            if (m_lines[i].trimmed().isEmpty()) {
                ++i;
            } else if (indentOf(m_lines[i]) > 4) {
                i = example(i, &out);
            } else {
                i = paragraph(i, &out);
            }
        }
        return out;
    }

private:
    QString shownAsItIs(int from, int to, int indent) const
    {
        QString out = QStringLiteral(".nf\n");
        for (int i = from; i < to; ++i)
            out += escaped(m_lines[i].mid(indent)) + QLatin1Char('\n');
        return out + QStringLiteral(".fi\n");
    }

    int example(int i, QString *out) const
    {
        const int indent = indentOf(m_lines[i]);
        int end = i;
        while (end < m_lines.size() && (m_lines[end].trimmed().isEmpty() || indentOf(m_lines[end]) >= indent))
            ++end;
        while (end > i && m_lines[end - 1].trimmed().isEmpty())
            --end;
        *out += QStringLiteral(".PP\n.RS\n") + shownAsItIs(i, end, indent) + QStringLiteral(".RE\n");
        return end;
    }

    bool blank(int i) const { return i >= m_lines.size() || m_lines[i].trimmed().isEmpty(); }

    // Where an item's text begins when line i starts one ("--hex HEX  The
    // content", or a line whose next one is indented further), else 0.
    int itemColumn(int i) const
    {
        static const QRegularExpression gap(QStringLiteral("^    (\\S.*?)  +(\\S.*)$"));
        if (indentOf(m_lines[i]) != 4)
            return 0;
        if (!blank(i + 1) && indentOf(m_lines[i + 1]) > 4)
            return indentOf(m_lines[i + 1]);
        const auto single = gap.match(m_lines[i]);
        return single.hasMatch() ? int(single.capturedStart(2)) : 0;
    }

    int paragraph(int i, QString *out) const
    {
        if (const int column = itemColumn(i))
            return item(i, column, out);
        *out += QStringLiteral(".PP\n");
        // The first line whatever its indent, so that a stray one cannot
        // hold the page up.
        int end = i;
        *out += escaped(m_lines[end++].trimmed()) + QLatin1Char('\n');
        while (!blank(end) && indentOf(m_lines[end]) == 4 && !itemColumn(end))
            *out += escaped(m_lines[end++].trimmed()) + QLatin1Char('\n');
        return end;
    }

    // An item: its term, then its text, on as many lines as it takes. A term
    // longer than its column has its line to itself.
    int item(int i, int column, QString *out) const
    {
        const QString &first = m_lines[i];
        const bool split = first.size() > column && first.at(column - 1) == QLatin1Char(' ');
        *out +=
            QStringLiteral(".TP\n") + term((split ? first.mid(4, column - 4) : first).trimmed()) + QLatin1Char('\n');
        if (split)
            *out += escaped(first.mid(column).trimmed()) + QLatin1Char('\n');
        int end = i + 1;
        while (!blank(end) && indentOf(m_lines[end]) >= column)
            *out += escaped(m_lines[end++].trimmed()) + QLatin1Char('\n');
        return end;
    }

    QString m_name;
    QStringList m_lines;
};

QString sections(const QString &text)
{
    QString out;
    QString name;
    QStringList lines;
    const auto flush = [&] {
        if (!name.isEmpty())
            out += Section(name, lines).troff();
        lines.clear();
    };
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (isHeading(line)) {
            flush();
            name = line;
        } else {
            lines << line;
        }
    }
    flush();
    return out;
}

}

QString manPage(const QString &help, const QString &more, const QString &version, const QString &date)
{
    return QStringLiteral(".TH TESSAVO\\-CLI 1 %1 \"Tessavo %2\" \"User Commands\"\n").arg(date, version)
           + sections(help) + sections(more);
}

}
