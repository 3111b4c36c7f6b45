// Before any Qt header: glib uses "signals" as a name.
#include <arv.h>

#include "fakeusb/fakeusbcontrol.h"
#include "privatenetns.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

#include <QPushButton>
#include <QTest>
#include <QTextEdit>

// This macro sits at file scope, outside the tests, and is given this program's name as text.
TESSAVO_REFUSE_OUTSIDE_PRIVATE_NETNS("tst_araviswindow");

// The window built with camera_aravis, against aravis's fake GigE camera and
// the fake USB3 Vision cameras of tests/fakeusb.
class TestAravisWindow : public QObject
{
    Q_OBJECT

private slots:
    // The five slots run in the order declared here, and each builds its own cameras and window.
    void listsAndOpensTheFakeCamera();
    void writesAndReadsAUsb3Camera();
    void usb3CameraHeldByAnotherProgram();
    void usb3CameraThisUserMayNotOpen();
    void usb3CameraWithNoRoomToAnswer();
};

void TestAravisWindow::listsAndOpensTheFakeCamera()
{
    ArvGvFakeCamera *fake = arv_gv_fake_camera_new("127.0.0.1", "WIN001");
    QVERIFY(arv_gv_fake_camera_is_running(fake));
    {
        // The capture is built before the window, so lines logged while the window is being
        // constructed are caught too.
        LogCapture log;
        MainWindow w;
        QCOMPARE(cameraEntries(w), QStringList{QStringLiteral("Fake(WIN001)")});
        QVERIFY(log.lines.isEmpty());

        // A second search must replace the entries of the first: the whole list is compared, so a
        // camera listed twice would fail.
        clickButton(w, QStringLiteral("btnRefresh"));
        QCOMPARE(cameraEntries(w), QStringList{QStringLiteral("Fake(WIN001)")});
        QVERIFY(log.lines.isEmpty());
    }
    // The inner scope has ended, so the window is gone before the camera it opened is released.
    g_object_unref(fake);
}

// "model(serial)" for a USB3 camera, and the block written and read back
// through the window's buttons.
void TestAravisWindow::writesAndReadsAUsb3Camera()
{
    // The entry is three parts joined by colons. The last two come back in the window's label,
    // FakeU3V(U3V0001), and the serial alone picks the camera in later calls.
    FakeUsbCameras usb(QStringLiteral("Tessavo:FakeU3V:U3V0001"));
    LogCapture log;
    MainWindow w;
    QCOMPARE(cameraEntries(w), QStringList{QStringLiteral("FakeU3V(U3V0001)")});
    auto *teHex = w.findChild<QTextEdit *>(QStringLiteral("teHex"));
    teHex->setPlainText(QStringLiteral("0a0b"));
    clickButton(w, QStringLiteral("btnWrite"));
    // The block starts with its content's length as four little-endian bytes, so two bytes give
    // 02000000. Then comes 0a0b, then zeros.
    QCOMPARE(usb.memory(QStringLiteral("U3V0001"), 8), QByteArray::fromHex("020000000a0b0000"));
    // Emptied first, so that the text compared below can come from the camera alone and not from
    // what was typed.
    teHex->clear();
    clickButton(w, QStringLiteral("btnRead"));
    QCOMPARE(teHex->toPlainText(), QStringLiteral("0a0b"));
    QCOMPARE(log.lines, QStringList{QStringLiteral("2")});
    QCOMPARE(log.otherLines.filter(QStringLiteral("tessavo.aravis")), QStringList());
}

void TestAravisWindow::usb3CameraHeldByAnotherProgram()
{
    FakeUsbCameras usb(QStringLiteral("Tessavo:FakeU3V:U3V0001"));
    // Held before the window exists, because the window opens its camera while it is constructed.
    QVERIFY(usb.holdElsewhere(QStringLiteral("U3V0001")));
    LogCapture log;
    MainWindow w;
    QCOMPARE(cameraEntries(w), QStringList{QStringLiteral("FakeU3V(U3V0001)")});
    // The 32-bit code 80000005, negative as an int, is printed widened to 64 bits, hence the
    // leading ffffffff.
    QCOMPARE(log.lines, QStringList{QStringLiteral("Open Device fail! nRet  \"ffffffff80000005\"")});
    QCOMPARE(log.otherLines.filter(QStringLiteral("tessavo.aravis")), QStringList());
}

void TestAravisWindow::usb3CameraThisUserMayNotOpen()
{
    FakeUsbCameras usb(QStringLiteral("Tessavo:FakeU3V:U3V0001"));
    usb.deny(QStringLiteral("U3V0001"));
    LogCapture log;
    MainWindow w;
    clickButton(w, QStringLiteral("btnRefresh"));
    QVERIFY(cameraEntries(w).isEmpty());
    // One line from the window's construction and one from the button.
    QCOMPARE(log.lines, (QStringList{QStringLiteral("Find No Devices!"), QStringLiteral("Find No Devices!")}));
    // Two searches met the denied camera, yet the advice is expected once.
    QCOMPARE(
        log.otherLines.filter(QStringLiteral("tessavo.aravis")),
        QStringList{QStringLiteral(
            "tessavo.aravis: a USB3 Vision camera (USB id 1d50:6000) this user may not "
            "open: install the udev rule 60-tessavo.rules (the tessavo package puts it in "
            "/lib/udev/rules.d; the README, /usr/share/doc/tessavo/README.md, has the line), then plug the camera in again")});
}

// A device whose largest acknowledgement holds no answer (aravis would
// divide by it opening the device) is left out: the window opens the next.
void TestAravisWindow::usb3CameraWithNoRoomToAnswer()
{
    FakeUsbCameras usb(QStringLiteral("Tessavo:FakeU3V:U3V0001,Tessavo:FakeU3V:U3V0002"));
    usb.shrinkAcknowledgements(QStringLiteral("U3V0001"));
    LogCapture log;
    MainWindow w;
    QCOMPARE(cameraEntries(w), QStringList{QStringLiteral("FakeU3V(U3V0002)")});
    auto *teHex = w.findChild<QTextEdit *>(QStringLiteral("teHex"));
    teHex->setPlainText(QStringLiteral("0a0b"));
    clickButton(w, QStringLiteral("btnWrite"));
    QCOMPARE(usb.memory(QStringLiteral("U3V0002"), 8), QByteArray::fromHex("020000000a0b0000"));
    // Never written: no memory yet, or zeros.
    const QByteArray untouched = usb.memory(QStringLiteral("U3V0001"), 8);
    // An empty array passes as well, since 0 equals 0; a single non-zero byte makes the two counts
    // differ.
    QCOMPARE(untouched.count('\0'), untouched.size());
    QCOMPARE(log.otherLines.filter(QStringLiteral("tessavo.aravis")),
             QStringList{QStringLiteral("tessavo.aravis: FakeU3V(U3V0001): left out: it says its largest "
                                        "acknowledgement is 12 bytes, which holds no answer")});
}

QTEST_MAIN(TestAravisWindow)
#include "tst_araviswindow.moc"
