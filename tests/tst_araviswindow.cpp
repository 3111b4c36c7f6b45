// Before any Qt header: glib uses "signals" as a name.
#include <arv.h>

#include "testsupport.h"
#include "ui/mainwindow.h"

#include <QPushButton>
#include <QtTest>

// The window built with camera_aravis, against aravis's fake GigE camera.
class TestAravisWindow : public QObject
{
    Q_OBJECT

private slots:
    void listsAndOpensTheFakeCamera();
};

void TestAravisWindow::listsAndOpensTheFakeCamera()
{
    ArvGvFakeCamera *fake = arv_gv_fake_camera_new("127.0.0.1", "WIN001");
    QVERIFY(arv_gv_fake_camera_is_running(fake));
    {
        LogCapture log;
        MainWindow w;
        QCOMPARE(cameraEntries(w), QStringList{QStringLiteral("Fake(WIN001)")});
        QVERIFY(log.lines.isEmpty());

        clickButton(w, QStringLiteral("btnRefresh"));
        QCOMPARE(cameraEntries(w), QStringList{QStringLiteral("Fake(WIN001)")});
        QVERIFY(log.lines.isEmpty());
    }
    g_object_unref(fake);
}

QTEST_MAIN(TestAravisWindow)
#include "tst_araviswindow.moc"
