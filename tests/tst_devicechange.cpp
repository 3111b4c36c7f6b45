#include "camera/cameracontrol.h"
#include "camera/devicechangefilter.h"
#include "camera/simulated/simulatedcameras.h"
#include "simulatedsupport.h"
#include "testsupport.h"
#include "ui/devicechange.h"
#include "ui/mainwindow.h"

#include <QSignalSpy>
#include <QTest>

// What makes the window look for cameras again: the Windows device-change
// message, and udev's plug events folded into one refresh.
// Opens the native-event hook to the test.
class ProbeWindow : public MainWindow
{
public:
    using MainWindow::nativeEvent;
    bool baseNativeEvent(const QByteArray &eventType, void *message, long *result)
    {
        // The base class's own answer, to compare the window's with.
        return QMainWindow::nativeEvent(eventType, message, result); // NOLINT(bugprone-parent-virtual-call)
    }
};

class TestDeviceChange : public QObject
{
    Q_OBJECT

private slots:
    void init() { simulated::reset(); }
    void nativeEvents_data();
    void nativeEvents();
    void unplugThroughDeviceChange();
    void deviceEvents_data();
    void deviceEvents();
    void burstOfDeviceEventsRefreshesOnce();
};

void TestDeviceChange::nativeEvents_data()
{
    QTest::addColumn<QByteArray>("eventType");
    QTest::addColumn<unsigned int>("message");
    QTest::addColumn<quintptr>("wParam");
    QTest::addColumn<int>("refreshes");

    const QByteArray windows("windows_generic_MSG");
    // Whatever the parameters say, a device change is one refresh.
    QTest::newRow("device change, nodes changed") << windows << 0x219u << quintptr(0x0007) << 1;
    QTest::newRow("device change, arrival") << windows << 0x219u << quintptr(0x8000) << 1;
    QTest::newRow("device change, removal") << windows << 0x219u << quintptr(0x8004) << 1;
    QTest::newRow("device change, no parameter") << windows << 0x219u << quintptr(0) << 1;
    QTest::newRow("other message") << windows << 0x218u << quintptr(0x8004) << 0;
    QTest::newRow("paint message") << windows << 0x000fu << quintptr(0) << 0;
    // An X11 event is not a Windows message, whatever its bytes say.
    QTest::newRow("xcb event") << QByteArray("xcb_generic_event_t") << 0x219u << quintptr(0x8004) << 0;
}

void TestDeviceChange::nativeEvents()
{
    QFETCH(QByteArray, eventType);
    QFETCH(unsigned int, message);
    QFETCH(quintptr, wParam);
    QFETCH(int, refreshes);

    simulated::setCameras(kTwoCameras);
    ProbeWindow w;
    simulated::clearJournal();

    WindowsMessage msg{};
    msg.message = message;
    msg.wParam = wParam;
    long result = 42;
    long baseResult = 42;
    const bool answer = w.nativeEvent(eventType, &msg, &result);
    const int callsOfHook = simulated::journal().size();
    QCOMPARE(answer, w.baseNativeEvent(eventType, &msg, &baseResult));
    QCOMPARE(result, baseResult);
    QCOMPARE(simulated::journal().size(), callsOfHook);

    QCOMPARE(simulated::journal().count(QStringLiteral("MV_CC_EnumDevices(5)")), refreshes);
    if (refreshes)
        QCOMPARE(simulated::journal().size(), 5);
    else
        QVERIFY(simulated::journal().isEmpty());
}

void TestDeviceChange::unplugThroughDeviceChange()
{
    simulated::setCameras({kTwoCameras[1]});
    ProbeWindow w;
    simulated::setCameras({});
    LogCapture log;
    WindowsMessage msg{};
    msg.message = kWmDeviceChange;
    long result = 0;
    w.nativeEvent("windows_generic_MSG", &msg, &result);
    QCOMPARE(log.lines, QStringList{QStringLiteral("Find No Devices!")});
    QVERIFY(cameraEntries(w).isEmpty());
    QCOMPARE(simulated::liveHandleCount(), 0);
    QVERIFY(!holdsHandle(w));
}

void TestDeviceChange::deviceEvents_data()
{
    QTest::addColumn<QByteArray>("subsystem");
    QTest::addColumn<QByteArray>("devtype");
    QTest::addColumn<QByteArray>("action");
    QTest::addColumn<bool>("counts");

    const QByteArray usb("usb");
    const QByteArray device("usb_device");
    QTest::newRow("plugged in") << usb << device << QByteArray("add") << true;
    QTest::newRow("removed") << usb << device << QByteArray("remove") << true;
    QTest::newRow("bound to a driver") << usb << device << QByteArray("bind") << false;
    QTest::newRow("unbound") << usb << device << QByteArray("unbind") << false;
    QTest::newRow("changed") << usb << device << QByteArray("change") << false;
    QTest::newRow("an interface of the device") << usb << QByteArray("usb_interface") << QByteArray("add") << false;
    QTest::newRow("another subsystem") << QByteArray("block") << QByteArray("disk") << QByteArray("add") << false;
    QTest::newRow("no action") << usb << device << QByteArray() << false;
    QTest::newRow("no devtype") << usb << QByteArray() << QByteArray("add") << false;
    QTest::newRow("no subsystem") << QByteArray() << device << QByteArray("remove") << false;
}

void TestDeviceChange::deviceEvents()
{
    QFETCH(QByteArray, subsystem);
    QFETCH(QByteArray, devtype);
    QFETCH(QByteArray, action);
    QFETCH(bool, counts);

    auto text = [](const QByteArray &b) { return b.isNull() ? nullptr : b.constData(); };
    QCOMPARE(isDevicePlugEvent(text(subsystem), text(devtype), text(action)), counts);

    DeviceChangeFilter filter;
    QSignalSpy changes(&filter, &DeviceChangeFilter::devicesChanged);
    filter.offer(text(subsystem), text(devtype), text(action));
    QCOMPARE(changes.count(), 0); // never from inside the event's own handling
    QCoreApplication::processEvents();
    QCOMPARE(changes.count(), counts ? 1 : 0);
}

// The window's watcher refreshes once for a burst of events.
void TestDeviceChange::burstOfDeviceEventsRefreshesOnce()
{
#ifndef TESSAVO_HAVE_UDEV
    QSKIP("built without libudev: no device watcher");
#endif
    simulated::setCameras(kTwoCameras);
    MainWindow w;
    auto *watcher = w.findChild<DeviceChangeFilter *>();
    QVERIFY(watcher);
    simulated::clearJournal();

    // A hub with two cameras: several events in one pass of the event loop.
    watcher->offer("usb", "usb_device", "add");
    watcher->offer("usb", "usb_interface", "add");
    watcher->offer("usb", "usb_device", "add");
    watcher->offer("usb", "usb_device", "remove");
    QVERIFY(simulated::journal().isEmpty());
    QCoreApplication::processEvents();
    QCOMPARE(simulated::journal().mid(0, 3),
             (QStringList{QStringLiteral("MV_CC_CloseDevice(h1)"), QStringLiteral("MV_CC_DestroyHandle(h1)"),
                          QStringLiteral("MV_CC_EnumDevices(5)")}));
    QCOMPARE(cameraEntries(w).size(), 2);
    QCOMPARE(simulated::journal().count(QStringLiteral("MV_CC_EnumDevices(5)")), 1);
    QCoreApplication::processEvents();
    QCOMPARE(simulated::journal().count(QStringLiteral("MV_CC_EnumDevices(5)")), 1);

    // A later pass is a new refresh.
    watcher->offer("usb", "usb_device", "remove");
    QCoreApplication::processEvents();
    QCOMPARE(simulated::journal().count(QStringLiteral("MV_CC_EnumDevices(5)")), 2);
}

QTEST_MAIN(TestDeviceChange)
#include "tst_devicechange.moc"
