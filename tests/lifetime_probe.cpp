// The program's own entry, plus a report of the window once the event loop
// runs. It then closes the window, or ends the loop with PROBE_EXIT_CODE.
#include "app/application.h"

#include <QApplication>
#include <QComboBox>
#include <QTimer>

#include <cstdio>

static void arrangeReport()
{
    QTimer::singleShot(0, [] {
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (window->objectName() != QLatin1String("MainWindow"))
                continue;
            QStringList devices;
            const auto *cbDevice = window->findChild<QComboBox *>(QStringLiteral("cbDevice"));
            for (int i = 0; cbDevice && i < cbDevice->count(); ++i)
                devices << cbDevice->itemText(i);
            std::printf("title=%s visible=%d size=%dx%d devices=%s\n", qPrintable(window->windowTitle()),
                        int(window->isVisible()), window->width(), window->height(),
                        qPrintable(devices.join(QLatin1Char(','))));
            std::fflush(stdout);
            const QByteArray exitCode = qgetenv("PROBE_EXIT_CODE");
            if (exitCode.isEmpty())
                window->close();
            else
                QCoreApplication::exit(exitCode.toInt());
        }
    });
}
Q_COREAPP_STARTUP_FUNCTION(arrangeReport)

int main(int argc, char *argv[])
{
    return runTessavo(argc, argv);
}
