#include "camera/cameracontrol.h"
#include "camera/devicechangefilter.h"
#include "camera/simulated/simulatedcameras.h"
#include "testsupport.h"
#include "ui/devicechange.h"
#include "ui/mainwindow.h"

#include <QComboBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using simulated::Transport;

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

class TestConnection : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void noCamera();
    void twoCamerasFirstIsOpened();
    void refreshReopens();
    void failures_data();
    void failures();
    void shutdown_data();
    void shutdown();
    void nativeEvents_data();
    void nativeEvents();
    void unplugThroughDeviceChange();
    void deviceEvents_data();
    void deviceEvents();
    void burstOfDeviceEventsRefreshesOnce();
};

static const std::vector<simulated::CameraSpec> kTwoCameras{
    {Transport::GigE, QStringLiteral("ModelG"), QStringLiteral("G001")},
    {Transport::Usb3, QStringLiteral("ModelU"), QStringLiteral("U002")},
};

// Whether the window holds a handle: Read reaches the library only then.
static bool holdsHandle(MainWindow &w)
{
    const int before = simulated::journal().size();
    clickButton(w, QStringLiteral("btnRead"));
    return simulated::journal().size() > before
           && simulated::journal().last().startsWith(QLatin1String("MV_CC_ReadMemory("));
}

void TestConnection::init()
{
    simulated::reset();
}

void TestConnection::noCamera()
{
    LogCapture log;
    MainWindow w;
    QCOMPARE(log.lines, QStringList{QStringLiteral("Find No Devices!")});
    QVERIFY(cameraEntries(w).isEmpty());
    QCOMPARE(simulated::journal(), QStringList{QStringLiteral("MV_CC_EnumDevices(5)")});

    MessageBoxCloser boxes;
    w.findChild<QTextEdit *>(QStringLiteral("teHex"))->setPlainText(QStringLiteral("0a0b"));
    clickButton(w, QStringLiteral("btnWrite"));
    clickButton(w, QStringLiteral("btnRead"));
    w.findChild<QTextEdit *>(QStringLiteral("teHex"))->clear();
    clickButton(w, QStringLiteral("btnWrite"));
    QCOMPARE(simulated::journal(), QStringList{QStringLiteral("MV_CC_EnumDevices(5)")});
    QVERIFY(boxes.boxes.isEmpty());
    QCOMPARE(log.lines, QStringList{QStringLiteral("Find No Devices!")});
}

void TestConnection::twoCamerasFirstIsOpened()
{
    simulated::setCameras(kTwoCameras);
    LogCapture log;
    MainWindow w;
    QCOMPARE(cameraEntries(w), (QStringList{QStringLiteral("ModelG(G001)"), QStringLiteral("ModelU(U002)")}));
    QCOMPARE(simulated::journal(),
             (QStringList{QStringLiteral("MV_CC_EnumDevices(5)"), QStringLiteral("MV_CC_CreateHandle(G001)"),
                          QStringLiteral("MV_CC_OpenDevice(h1, 1, 0)")}));
    QVERIFY(log.lines.isEmpty());

    w.findChild<QComboBox *>(QStringLiteral("cbDevice"))->setCurrentIndex(1);
    QCOMPARE(simulated::journal().size(), 3);

    // Still the first camera that is written.
    w.findChild<QTextEdit *>(QStringLiteral("teHex"))->setPlainText(QStringLiteral("0a0b"));
    clickButton(w, QStringLiteral("btnWrite"));
    QCOMPARE(simulated::journal().last(), QStringLiteral("MV_CC_WriteMemory(h1, 0x7200000, 512)"));
    QCOMPARE(simulated::memory(0, simulated::kMemoryBase, 6), QByteArray::fromHex("020000000a0b"));
    QCOMPARE(simulated::memory(1), QByteArray(512, '\0'));
}

void TestConnection::refreshReopens()
{
    simulated::setCameras(kTwoCameras);
    MainWindow w;
    simulated::clearJournal();
    LogCapture log;
    clickButton(w, QStringLiteral("btnRefresh"));
    QCOMPARE(simulated::journal(),
             (QStringList{QStringLiteral("MV_CC_CloseDevice(h1)"), QStringLiteral("MV_CC_DestroyHandle(h1)"),
                          QStringLiteral("MV_CC_EnumDevices(5)"), QStringLiteral("MV_CC_CreateHandle(G001)"),
                          QStringLiteral("MV_CC_OpenDevice(h2, 1, 0)")}));
    QCOMPARE(cameraEntries(w), (QStringList{QStringLiteral("ModelG(G001)"), QStringLiteral("ModelU(U002)")}));
    QVERIFY(log.lines.isEmpty());
    QCOMPARE(simulated::liveHandleCount(), 1);
}

void TestConnection::failures_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("entryCount");
    QTest::addColumn<bool>("handleHeld");

    const QStringList closeDestroy{QStringLiteral("MV_CC_CloseDevice(h1)"), QStringLiteral("MV_CC_DestroyHandle(h1)")};
    const QStringList full =
        closeDestroy
        + QStringList{QStringLiteral("MV_CC_EnumDevices(5)"), QStringLiteral("MV_CC_CreateHandle(G001)"),
                      QStringLiteral("MV_CC_OpenDevice(h2, 1, 0)")};

    QTest::newRow("enumerate") << "MV_CC_EnumDevices" << CAMERA_E_TIMEOUT
                               << QStringList{QStringLiteral("Enum Devices fail! nRet  \"ffffffff80000006\"")}
                               << closeDestroy + QStringList{QStringLiteral("MV_CC_EnumDevices(5)")} << 0 << false;
    QTest::newRow("create") << "MV_CC_CreateHandle" << CAMERA_E_RESOURCE
                            << QStringList{QStringLiteral("Create Handle fail! nRet  \"ffffffff80000004\"")}
                            << QStringList(full.mid(0, 4)) << 2 << false;
    QTest::newRow("open") << "MV_CC_OpenDevice" << CAMERA_E_ACCESS_DENIED
                          << QStringList{QStringLiteral("Open Device fail! nRet  \"ffffffff80000005\"")} << full << 2
                          << true;
    QTest::newRow("close") << "MV_CC_CloseDevice" << CAMERA_E_NOT_FOUND
                           << QStringList{QStringLiteral("ClosDevice fail! nRet  \"ffffffff80000007\"")} << full << 2
                           << true;
    QTest::newRow("destroy") << "MV_CC_DestroyHandle" << CAMERA_E_UNKNOWN
                             << QStringList{QStringLiteral("Destroy Handle fail! nRet  \"ffffffff800000ff\"")} << full
                             << 2 << true;
    QTest::newRow("positive code") << "MV_CC_EnumDevices" << 0x1f
                                   << QStringList{QStringLiteral("Enum Devices fail! nRet  \"1f\"")}
                                   << closeDestroy + QStringList{QStringLiteral("MV_CC_EnumDevices(5)")} << 0 << false;
}

void TestConnection::failures()
{
    QFETCH(QString, function);
    QFETCH(int, code);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, calls);
    QFETCH(int, entryCount);
    QFETCH(bool, handleHeld);

    simulated::setCameras(kTwoCameras);
    MainWindow w;
    simulated::clearJournal();
    simulated::failNext(function, code);
    LogCapture log;
    clickButton(w, QStringLiteral("btnRefresh"));
    QCOMPARE(log.lines, lines);
    QCOMPARE(simulated::journal(), calls);
    QCOMPARE(cameraEntries(w).size(), entryCount);
    QCOMPARE(holdsHandle(w), handleHeld);
}

void TestConnection::shutdown_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("clean") << QString() << QStringList();
    QTest::newRow("close fails") << "MV_CC_CloseDevice"
                                 << QStringList{QStringLiteral("ClosDevice fail! nRet  \"ffffffff80000006\"")};
    QTest::newRow("destroy fails") << "MV_CC_DestroyHandle"
                                   << QStringList{QStringLiteral("Destroy Handle fail! nRet  \"ffffffff80000006\"")};
}

void TestConnection::shutdown()
{
    QFETCH(QString, function);
    QFETCH(QStringList, lines);

    simulated::setCameras(kTwoCameras);
    auto w = std::make_unique<MainWindow>();
    simulated::clearJournal();
    if (!function.isEmpty())
        simulated::failNext(function, CAMERA_E_TIMEOUT);
    LogCapture log;
    w.reset();
    QCOMPARE(log.lines, lines);
    QCOMPARE(simulated::journal(),
             (QStringList{QStringLiteral("MV_CC_CloseDevice(h1)"), QStringLiteral("MV_CC_DestroyHandle(h1)")}));
}

void TestConnection::nativeEvents_data()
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

void TestConnection::nativeEvents()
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

void TestConnection::unplugThroughDeviceChange()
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

void TestConnection::deviceEvents_data()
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

void TestConnection::deviceEvents()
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
void TestConnection::burstOfDeviceEventsRefreshesOnce()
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

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
