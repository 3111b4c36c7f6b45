#ifndef STARTUP_H
#define STARTUP_H

#include <QLocale>
#include <QStringList>

class QTranslator;

// The window's translation and Qt's own for the locale, from the embedded
// files and from Qt's translations folder; each translator is installed where
// a file for the locale exists. Call before any widget exists.
void installTranslations(const QLocale &locale, QTranslator &own, QTranslator &qt);

// The Song/Ming faces to show for SimSun, in order of preference, among the
// installed families; none when SimSun itself is installed.
QStringList songFacesFor(const QStringList &installedFamilies);

// Substitutes SimSun by the installed Song/Ming faces. Needs the application.
void substituteSongFace();

#endif
