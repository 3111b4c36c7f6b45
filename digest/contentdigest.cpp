#include "digest/contentdigest.h"

#include <QCryptographicHash>

QByteArray contentDigest(const QString &userContent, const QString &salt, const QString &suffix)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    md5.addData(userContent.toLatin1());
    md5.addData(salt.toLatin1());
    md5.addData(suffix.toLatin1());
    return md5.result();
}
