#ifndef CONTENTDIGEST_H
#define CONTENTDIGEST_H

#ifndef TESSAVO_LAYER_DIGEST
#error "digest/contentdigest.h: only targets that link tessavo_digest include it"
#endif

#include <QByteArray>
#include <QString>

// The 16-byte MD5 of the Latin-1 bytes of userContent, salt and suffix, in
// that order. Characters outside Latin-1 count as '?'.
QByteArray contentDigest(const QString &userContent, const QString &salt, const QString &suffix);

// The same with the salt and suffix this program was built with: what
// Encrypt shows.
QByteArray contentDigest(const QString &userContent);

// What the window's text field hands to Encrypt for text typed or pasted as
// typed: a carriage return, CR LF and U+2029 start a new paragraph and U+2028
// a new line, both read back as a line break (as do Qt's frame marks U+FDD0
// and U+FDD1), and a no-break space reads back as a space.
QString fieldPlainText(const QString &typed);

// The index of the first UTF-16 unit that Latin-1 cannot hold (and the digest
// would take as '?'), or -1.
int firstOutsideLatin1(const QString &text);

#endif
