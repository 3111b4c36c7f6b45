#include "app/application.h"

#include "app/startup.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QTranslator>

int runTessavo(int argc, char *argv[])
{
    // The translations live in a static library: register them by hand.
    Q_INIT_RESOURCE(translations);
    QApplication a(argc, argv);
    QTranslator own;
    QTranslator qt;
    installTranslations(QLocale::system(), own, qt);
    substituteSongFace();
    MainWindow w;
    w.show();
    return a.exec();
}
