#include "app/startup.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QTranslator>

void installTranslations(const QLocale &locale, QTranslator &own, QTranslator &qt)
{
    if (!own.load(locale, QStringLiteral("tessavo"), QStringLiteral("_"), QStringLiteral(":/translations")))
        return;
    QCoreApplication::installTranslator(&own);
    // Qt's buttons speak the language the window was found in, not the first
    // language of the list that Qt happens to have.
    if (qt.load(QLocale(own.language()), QStringLiteral("qtbase"), QStringLiteral("_"),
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
