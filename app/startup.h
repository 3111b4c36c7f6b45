#ifndef STARTUP_H
#define STARTUP_H

#ifndef TESSAVO_LAYER_APP
#error "app/startup.h: only targets that link tessavo_app include it"
#endif

#include <QLocale>

class QTranslator;

// The window's translation and Qt's own for the locale, from the embedded
// files and from Qt's translations folder; each translator is installed where
// a file for the locale exists. Call before any widget exists.
void installTranslations(const QLocale &locale, QTranslator &own, QTranslator &qt);

// Substitutes SimSun by the installed Song/Ming faces, in order of
// preference; nothing when SimSun itself is installed. Needs the application.
void substituteSongFace();

#endif
