#ifndef CONTENTDIGEST_H
#define CONTENTDIGEST_H

#include <QByteArray>
#include <QString>

// The 16-byte MD5 of the Latin-1 bytes of userContent, salt and suffix, in
// that order. Characters outside Latin-1 count as '?'.
QByteArray contentDigest(const QString &userContent, const QString &salt, const QString &suffix);

// The same with the salt and suffix this program was built with: what
// Encrypt shows.
QByteArray contentDigest(const QString &userContent);

#endif
