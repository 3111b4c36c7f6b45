// Prints "painted" at the first paint of a window, then quits. Built three
// times: as the program itself; with BARE_FORM, as the window's form in a bare
// QMainWindow (the same widgets, texts and fonts, no camera code); and with
// BARE_MAIN_WINDOW, as a bare QMainWindow.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <unistd.h>

#if defined(BARE_MAIN_WINDOW)
#include <QMainWindow>
#elif defined(BARE_FORM)
#include "ui/mainwindowui.h"

#include <QMainWindow>
#else
#include "app/application.h"
#endif

namespace {

class FirstPaint : public QObject
{
protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_seen = true;
            const char line[] = "painted\n";
            (void)!write(STDOUT_FILENO, line, sizeof line - 1);
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_seen = false;
};

void watchFirstPaint()
{
    QCoreApplication::instance()->installEventFilter(new FirstPaint);
}
Q_COREAPP_STARTUP_FUNCTION(watchFirstPaint)

}

int main(int argc, char *argv[])
{
#if defined(BARE_MAIN_WINDOW)
    QApplication a(argc, argv);
    QMainWindow w;
    w.resize(582, 383);
    w.show();
    return a.exec();
#elif defined(BARE_FORM)
    QApplication a(argc, argv);
    QMainWindow w;
    MainWindowUi form;
    form.setupUi(&w);
    w.show();
    return a.exec();
#else
    return runTessavo(argc, argv);
#endif
}
