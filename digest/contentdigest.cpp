#include "digest/contentdigest.h"

#include "digest/buildsecret.h"

#include <QCryptographicHash>

#include <algorithm>

namespace {

constexpr int kChunk = 256;

// Latin-1 bytes as QString::toLatin1 makes them, written to out: each UTF-16
// unit above 0xff becomes '?'.
void toLatin1(const QChar *text, int size, char *out)
{
    for (int i = 0; i < size; ++i) {
        const ushort unit = text[i].unicode();
        out[i] = unit > 0xff ? '?' : char(unit);
    }
}

// Feeds text through a stack buffer: no temporary byte array on the heap.
void addLatin1(QCryptographicHash &md5, const QString &text)
{
    char chunk[kChunk];
    const QChar *p = text.constData();
    for (int left = text.size(); left > 0;) {
        const int n = std::min(left, kChunk);
        toLatin1(p, n, chunk);
        md5.addData(chunk, n);
        p += n;
        left -= n;
    }
}

}

QByteArray contentDigest(const QString &userContent, const QString &salt, const QString &suffix)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    addLatin1(md5, userContent);
    addLatin1(md5, salt);
    addLatin1(md5, suffix);
    return md5.result();
}

QByteArray contentDigest(const QString &userContent)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    // Short content (the usual case) and the secret go in as one run of bytes.
    char bytes[kChunk + buildsecret::kSize];
    int used = 0;
    if (userContent.size() <= kChunk) {
        toLatin1(userContent.constData(), userContent.size(), bytes);
        used = userContent.size();
    } else {
        addLatin1(md5, userContent);
    }
    buildsecret::unmask(bytes + used);
    md5.addData(bytes, used + buildsecret::kSize);
    buildsecret::wipe(bytes, std::size_t(used) + std::size_t(buildsecret::kSize));
    return md5.result();
}

QString fieldPlainText(const QString &typed)
{
    QString plain;
    plain.reserve(typed.size());
    for (int i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        if (c == QLatin1Char('\r')) {
            if (i + 1 < typed.size() && typed.at(i + 1) == QLatin1Char('\n'))
                ++i;
            plain += QLatin1Char('\n');
        } else if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator || c.unicode() == 0xfdd0
                   || c.unicode() == 0xfdd1) {
            plain += QLatin1Char('\n');
        } else if (c == QChar::Nbsp) {
            plain += QLatin1Char(' ');
        } else {
            plain += c;
        }
    }
    return plain;
}

int firstOutsideLatin1(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).unicode() > 0xff)
            return i;
    }
    return -1;
}
