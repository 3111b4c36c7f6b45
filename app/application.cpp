#include "app/application.h"

#include "ui/mainwindow.h"

#include <QApplication>

int runTessavo(int argc, char *argv[])
{
    QApplication a(argc, argv);
    MainWindow w;
    w.show();
    return a.exec();
}
