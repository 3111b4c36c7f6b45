#include "app/startup.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>

void installTranslations(const QLocale &locale, QTranslator &own, QTranslator &qt)
{
    if (own.load(locale, QStringLiteral("tessavo"), QStringLiteral("_"), QStringLiteral(":/translations")))
        QCoreApplication::installTranslator(&own);
    if (qt.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qt);
}

namespace {

QStringList songFacesFor(const QStringList &installedFamilies)
{
    if (installedFamilies.contains(QStringLiteral("SimSun"), Qt::CaseInsensitive))
        return {};
    // What Debian ships: fonts-noto-cjk, then fonts-arphic-uming.
    QStringList faces;
    for (const QString &face : {QStringLiteral("Noto Serif CJK SC"), QStringLiteral("AR PL UMing CN")}) {
        if (installedFamilies.contains(face, Qt::CaseInsensitive))
            faces << face;
    }
    return faces;
}

}

void substituteSongFace()
{
    const QStringList faces = songFacesFor(QFontDatabase().families());
    if (!faces.isEmpty())
        QFont::insertSubstitutions(QStringLiteral("SimSun"), faces);
}
