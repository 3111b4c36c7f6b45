// Before any Qt header: GLib uses "signals" as a name.
#include <arv.h>

#include "camera/aravis/aravistesting.h"
#include "camera/aravis/gvcp/channel.h"
#include "camera/aravis/gvcp/discovery.h"
#include "camera/aravis/gvcp/gvcp.h"
#include "camera/cameracontrol.h"
#include "fakeusb/fakeusbcontrol.h"
#include "privatenetns.h"
#include "standin/standincameras.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

TESSAVO_REFUSE_OUTSIDE_PRIVATE_NETNS("tst_aravis");

// camera_aravis against aravis's own fake GigE Vision camera on loopback, and
// the fake USB3 Vision cameras of tests/fakeusb (libusb-1.0.so.0 through
// LD_LIBRARY_PATH). Runs inside a private network namespace (see
// in-private-netns.sh). The fake GigE camera keeps 64 KiB of memory: stay
// between 0x1000 and 0xFE00; the USB3 ones have 4 KiB at 0x7200000.
class TestAravis : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void cleanupTestCase();
    void enumeratesTheFakeCamera();
    void enumeratesNothingWhenItStops();
    void writeReadRoundTrip();
    void secondHandleIsRefused();
    void aHandleDestroyedOpenGivesControlBack();
    void vanishedCameraTimesOut();
    void absentUsb3CameraIsNotFound();
    void refusedBeforeAnyTraffic_data();
    void refusedBeforeAnyTraffic();
    void lastGigEBlockGoesToTheCamera();
    void lostControlIsRefusedThenTakenBack();
    void afterControlIsLost_data();
    void afterControlIsLost();
    void heldCameraIsRefusedWithoutTryingToTakeControl_data();
    void heldCameraIsRefusedWithoutTryingToTakeControl();
    void monitorReadsBesideTheController();
    void aLostPacketIsSentAgain_data();
    void aLostPacketIsSentAgain();
    void gvcpAnswers_data();
    void gvcpAnswers();
    void gvcpHeartbeat_data();
    void gvcpHeartbeat();
    void aThreadsWaitsGoToItsWaiter_data();
    void aThreadsWaitsGoToItsWaiter();
    void readdressOnlyALoneUnicastMac_data();
    void readdressOnlyALoneUnicastMac();
    void forceIpAcknowledges_data();
    void forceIpAcknowledges();
    void readdressPassesOverTakenAddresses();
    void whereAnAnswerCameFrom_data();
    void whereAnAnswerCameFrom();
    void aCameraThatMovedIsListedOnce();
    void aWatchThatOverflowedSaysSo();
    void aLateAnswerToAnEarlierSearchCounts();
    void aSearchTakesNoPhantom_data();
    void aSearchTakesNoPhantom();
    void aSearchOfOneTransportLeavesTheOtherAlone();
    void usb3Records();
    void usb3WriteReadRoundTrip_data();
    void usb3WriteReadRoundTrip();
    void usb3HeldByAnotherIsAccessDenied();
    void usb3UnpluggedWhileOpenIsNotFound();
    void usb3WithoutPermissionIsSaidOnce();
    void usb3OpenFailuresThatAreNotPermission_data();
    void usb3OpenFailuresThatAreNotPermission();
    void usb3DeniedMayStillBeTheOpenCamera();

private:
    void startFake(const char *serial)
    {
        m_fake = arv_gv_fake_camera_new("127.0.0.1", serial);
        QVERIFY(m_fake && arv_gv_fake_camera_is_running(m_fake));
    }
    void stopFake() { g_clear_object(&m_fake); }
    // An open handle on the first device found.
    void *openFirst()
    {
        CameraDeviceList list{};
        if (MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &list) != 0 || list.deviceCount == 0)
            return nullptr;
        return openRecord(list.devices[0]);
    }
    // An open handle on the camera at 127.0.0.1, from a record of our own: no
    // discovery, so no second of waiting for one.
    void *openByAddress(unsigned int mode = CAMERA_ACCESS_EXCLUSIVE)
    {
        CameraDeviceInfo info;
        std::memset(&info, 0, sizeof info);
        info.transportLayerType = CAMERA_TL_GIGE;
        info.special.gige.currentIp = 0x7f000001u;
        return openRecord(&info, mode);
    }
    void *openRecord(const CameraDeviceInfo *info, unsigned int mode = CAMERA_ACCESS_EXCLUSIVE)
    {
        void *handle = nullptr;
        if (MV_CC_CreateHandle(&handle, info) != 0)
            return nullptr;
        if (MV_CC_OpenDevice(handle, mode, 0) != 0) {
            MV_CC_DestroyHandle(handle);
            return nullptr;
        }
        return handle;
    }
    // Open handles shared by the rows that need one (one per access mode), on
    // a camera that is gone: whatever such a call sent would come back as a
    // timeout.
    void *sharedHandleOfAGoneCamera(unsigned int mode)
    {
        void *&shared = mode == CAMERA_ACCESS_MONITOR ? m_sharedMonitor : m_shared;
        if (!shared) {
            startFake("TST006");
            shared = openByAddress(mode);
            stopFake();
        }
        return shared;
    }

    ArvGvFakeCamera *m_fake = nullptr;
    void *m_shared = nullptr;
    void *m_sharedMonitor = nullptr;
};

// What this library says on its own category (tessavo.aravis), while it lives.
class NoticeCapture
{
public:
    NoticeCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler(handle);
    }
    ~NoticeCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QByteArray(context.category).startsWith("tessavo.aravis")) {
            QMutexLocker lock(&s_mutex);
            s_lines << QString::fromLatin1(context.category) + QLatin1String(": ") + message;
        }
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

static bool waitFor(const std::function<bool()> &ready, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (!ready()) {
        if (timer.elapsed() > milliseconds)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Runs nft commands inside this test's own network namespace.
static bool nft(const QByteArray &commands)
{
    QProcess p;
    p.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    if (!p.waitForStarted())
        return false;
    p.write(commands);
    p.closeWriteChannel();
    return p.waitForFinished() && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Counts the GVCP commands sent to the camera (UDP port 3956) by command,
// with nftables counters in this test's own namespace, while it lives.
class GvcpCounter
{
public:
    enum Command : unsigned {
        Discovery = 0x02,
        ReadRegister = 0x80,
        WriteRegister = 0x82,
        ReadMemory = 0x84,
        WriteMemory = 0x86
    };

    GvcpCounter()
    {
        QByteArray rules = "add table ip gvcpcount\n"
                           "add chain ip gvcpcount out { type filter hook output priority 0; }\n";
        for (unsigned command : {Discovery, ReadRegister, WriteRegister, ReadMemory, WriteMemory})
            rules += "add rule ip gvcpcount out udp dport 3956 @th,80,16 " + QByteArray::number(command) + " counter\n";
        m_ready = nft(rules);
    }
    ~GvcpCounter() { nft("delete table ip gvcpcount\n"); }
    bool ready() const { return m_ready; }

    // How many of that command went out so far.
    int sent(Command command) const
    {
        QProcess p;
        p.start(QStringLiteral("nft"),
                {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("ip"), QStringLiteral("gvcpcount")});
        p.waitForFinished();
        const QRegularExpression rule(QStringLiteral("@th,80,16 0x%1 counter packets (\\d+)").arg(command, 0, 16));
        const auto m = rule.match(QString::fromLatin1(p.readAllStandardOutput()));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    }

private:
    bool m_ready = false;
};

static QByteArray pattern(char seed)
{
    QByteArray bytes(512, '\0');
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i * 7);
    return bytes;
}

void TestAravis::cleanup()
{
    stopFake();
}

void TestAravis::cleanupTestCase()
{
    if (!m_shared && !m_sharedMonitor)
        return;
    // Back at its address, the camera answers our leaving control at once.
    startFake("TST006");
    for (void *shared : {m_shared, m_sharedMonitor}) {
        if (shared)
            QCOMPARE(MV_CC_DestroyHandle(shared), 0);
    }
    stopFake();
}

void TestAravis::enumeratesTheFakeCamera()
{
    startFake("TST001");
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &list), 0);
    QCOMPARE(list.deviceCount, 1u);
    const CameraDeviceInfo *info = list.devices[0];
    QVERIFY(info);
    QVERIFY(!list.devices[1]);
    QCOMPARE(info->transportLayerType, CAMERA_TL_GIGE);
    QCOMPARE(QByteArray(info->special.gige.modelName), QByteArray("Fake"));
    QCOMPARE(QByteArray(info->special.gige.serialNumber), QByteArray("TST001"));
    QCOMPARE(info->special.gige.currentIp, 0x7f000001u);

    // A GigE camera is not listed for a USB3-only mask.
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_USB3, &list), 0);
    QCOMPARE(list.deviceCount, 0u);
}

void TestAravis::enumeratesNothingWhenItStops()
{
    startFake("TST002");
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    QCOMPARE(list.deviceCount, 1u);
    stopFake();
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    QCOMPARE(list.deviceCount, 0u);
    QVERIFY(!list.devices[0]);
}

void TestAravis::writeReadRoundTrip()
{
    startFake("TST003");
    void *handle = openFirst();
    QVERIFY(handle);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), CAMERA_E_CALLORDER);

    QByteArray written(512, '\0');
    for (int i = 0; i < written.size(); ++i)
        written[i] = char(i * 7 + 3);
    QCOMPARE(MV_CC_WriteMemory(handle, written.constData(), 0x1000, 512), 0);
    QByteArray read(512, '\0');
    QCOMPARE(MV_CC_ReadMemory(handle, read.data(), 0x1000, 512), 0);
    QCOMPARE(read, written);

    QCOMPARE(MV_CC_CloseDevice(handle), 0);
    QCOMPARE(MV_CC_ReadMemory(handle, read.data(), 0x1000, 512), CAMERA_E_CALLORDER);
    QCOMPARE(MV_CC_CloseDevice(handle), CAMERA_E_CALLORDER);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    QCOMPARE(MV_CC_ReadMemory(handle, read.data(), 0x1000, 512), CAMERA_E_HANDLE);
    QCOMPARE(MV_CC_WriteMemory(handle, written.constData(), 0x1000, 512), CAMERA_E_HANDLE);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), CAMERA_E_HANDLE);
    QCOMPARE(MV_CC_CloseDevice(handle), CAMERA_E_HANDLE);
    QCOMPARE(MV_CC_DestroyHandle(handle), CAMERA_E_HANDLE);
}

void TestAravis::secondHandleIsRefused()
{
    startFake("TST004");
    // Both handles from the records of one enumeration.
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    QCOMPARE(list.deviceCount, 1u);
    void *first = openRecord(list.devices[0]);
    QVERIFY(first);
    void *second = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&second, list.devices[0]), 0);
    QCOMPARE(MV_CC_OpenDevice(second, 1, 0), CAMERA_E_ACCESS_DENIED);
    QCOMPARE(MV_CC_DestroyHandle(second), 0);
    QCOMPARE(MV_CC_DestroyHandle(first), 0);
}

// A handle destroyed while open (no MV_CC_CloseDevice first) gives control
// back at once: the next program need not wait out the heartbeat timeout.
void TestAravis::aHandleDestroyedOpenGivesControlBack()
{
    startFake("TST012");
    ArvFakeCamera *camera = arv_gv_fake_camera_get_fake_camera(m_fake);
    void *ours = openByAddress();
    QVERIFY(ours);
    QCOMPARE(arv_fake_camera_get_control_channel_privilege(camera), 2u); // control, not exclusive access
    QCOMPARE(MV_CC_DestroyHandle(ours), 0);
    QCOMPARE(arv_fake_camera_get_control_channel_privilege(camera), 0u);
    void *next = openByAddress();
    QVERIFY(next);
    QCOMPARE(MV_CC_DestroyHandle(next), 0);
}

void TestAravis::vanishedCameraTimesOut()
{
    startFake("TST005");
    void *handle = openByAddress();
    QVERIFY(handle);
    stopFake();
    QByteArray buffer(512, '\x42');
    QCOMPARE(MV_CC_ReadMemory(handle, buffer.data(), 0x1000, 512), CAMERA_E_TIMEOUT);
    QCOMPARE(buffer, QByteArray(512, '\x42'));
    QCOMPARE(MV_CC_WriteMemory(handle, buffer.constData(), 0x1000, 512), CAMERA_E_TIMEOUT);
    QCOMPARE(MV_CC_CloseDevice(handle), 0);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
}

void TestAravis::absentUsb3CameraIsNotFound()
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.transportLayerType = CAMERA_TL_USB3;
    std::strcpy(info.special.usb3.deviceGuid, "Tessavo-Absent-U3V0001");
    void *handle = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&handle, &info), 0);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), CAMERA_E_NOT_FOUND);
    char buffer[512];
    QCOMPARE(MV_CC_ReadMemory(handle, buffer, 0x1000, 512), CAMERA_E_CALLORDER);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);

    std::memset(info.special.usb3.deviceGuid, 0, sizeof info.special.usb3.deviceGuid);
    QCOMPARE(MV_CC_CreateHandle(&handle, &info), CAMERA_E_PARAMETER);
}

// One call that must be refused before any traffic, with the arguments it
// is made with; each row changes what it needs from the defaults.
enum class Call { Read, Write, Enumerate, Create, Open };
enum class HandleOf { NoHandle, UnknownNumber, GoneCamera, GoneCameraAsMonitor };

struct Request
{
    Call call = Call::Read;
    HandleOf handle = HandleOf::GoneCamera;
    bool nullBuffer = false;
    qint64 address = 0x1000;
    qint64 length = 512;
    unsigned int mask = CAMERA_TL_GIGE | CAMERA_TL_USB3;
    bool nullList = false;
    bool nullRecord = false;
    bool nullOut = false;
    uint32_t transport = CAMERA_TL_GIGE;
    uint32_t ip = 0x7f000001u;
    unsigned int mode = CAMERA_ACCESS_EXCLUSIVE;

    Request on(HandleOf h) const
    {
        return with([&](Request &r) { r.handle = h; });
    }
    Request withoutBuffer() const
    {
        return with([](Request &r) { r.nullBuffer = true; });
    }
    Request at(qint64 a) const
    {
        return with([&](Request &r) { r.address = a; });
    }
    Request ofLength(qint64 l) const
    {
        return with([&](Request &r) { r.length = l; });
    }
    Request withMask(unsigned int m) const
    {
        return with([&](Request &r) { r.mask = m; });
    }
    Request withoutList() const
    {
        return with([](Request &r) { r.nullList = true; });
    }
    Request withoutRecord() const
    {
        return with([](Request &r) { r.nullRecord = true; });
    }
    Request withoutOut() const
    {
        return with([](Request &r) { r.nullOut = true; });
    }
    Request ofTransport(uint32_t t) const
    {
        return with([&](Request &r) { r.transport = t; });
    }
    Request withIp(uint32_t i) const
    {
        return with([&](Request &r) { r.ip = i; });
    }
    Request inMode(unsigned int m) const
    {
        return with([&](Request &r) { r.mode = m; });
    }

private:
    template<typename Change>
    Request with(Change change) const
    {
        Request r = *this;
        change(r);
        return r;
    }
};
Q_DECLARE_METATYPE(Request)

static Request request(Call call)
{
    Request r;
    r.call = call;
    return r;
}

void TestAravis::refusedBeforeAnyTraffic_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<int>("code");

    const Request read = request(Call::Read);
    const Request write = request(Call::Write);
    QTest::newRow("read, null handle") << read.on(HandleOf::NoHandle) << CAMERA_E_HANDLE;
    QTest::newRow("write, unknown handle") << write.on(HandleOf::UnknownNumber) << CAMERA_E_HANDLE;
    QTest::newRow("read, null buffer") << read.withoutBuffer() << CAMERA_E_PARAMETER;
    QTest::newRow("write, null buffer") << write.withoutBuffer() << CAMERA_E_PARAMETER;
    QTest::newRow("read, negative length") << read.ofLength(-1) << CAMERA_E_PARAMETER;
    QTest::newRow("write, zero length") << write.ofLength(0) << CAMERA_E_PARAMETER;
    QTest::newRow("read, over the limit") << read.ofLength(CAMERA_MAX_MEMORY_ACCESS + 1) << CAMERA_E_PARAMETER;
    QTest::newRow("write, over the limit") << write.ofLength(CAMERA_MAX_MEMORY_ACCESS + 1) << CAMERA_E_PARAMETER;
    // At the limit the size passes, and the range is what is refused.
    QTest::newRow("read, at the limit, crosses 32 bits")
        << read.ofLength(CAMERA_MAX_MEMORY_ACCESS).at(0xffff8000) << CAMERA_E_ADDRESS;
    QTest::newRow("read, beyond 32 bits") << read.at(0x100000000) << CAMERA_E_ADDRESS;
    QTest::newRow("write, crosses 32 bits") << write.at(0xffffff00) << CAMERA_E_ADDRESS;
    QTest::newRow("write, ends at 2^32 plus one") << write.at(0xfffffe01) << CAMERA_E_ADDRESS;
    QTest::newRow("read, negative address") << read.at(-512) << CAMERA_E_ADDRESS;
    // A monitor only reads: its write never leaves.
    QTest::newRow("write as a monitor") << write.on(HandleOf::GoneCameraAsMonitor) << CAMERA_E_ACCESS_DENIED;
    const Request enumerate = request(Call::Enumerate);
    QTest::newRow("enumerate, unknown mask") << enumerate.withMask(2) << CAMERA_E_SUPPORT;
    QTest::newRow("enumerate, empty mask") << enumerate.withMask(0) << CAMERA_E_SUPPORT;
    QTest::newRow("enumerate, null list") << enumerate.withoutList() << CAMERA_E_PARAMETER;
    const Request create = request(Call::Create);
    QTest::newRow("create, null record") << create.withoutRecord() << CAMERA_E_PARAMETER;
    QTest::newRow("create, null out") << create.withoutOut() << CAMERA_E_PARAMETER;
    QTest::newRow("create, unknown transport") << create.ofTransport(2) << CAMERA_E_PARAMETER;
    QTest::newRow("create, gige without address") << create.withIp(0) << CAMERA_E_PARAMETER;
    QTest::newRow("open, shared access") << request(Call::Open).inMode(2) << CAMERA_E_SUPPORT;
}

// Each refusal comes before any traffic: the memory calls use a handle whose
// camera is gone (traffic would end in CAMERA_E_TIMEOUT after 2.5 s), and the
// enumeration rows would otherwise wait a second for discovery and succeed.
void TestAravis::refusedBeforeAnyTraffic()
{
    QFETCH(Request, request);
    QFETCH(int, code);

    QByteArray buffer(70000, '\x42');
    void *data = request.nullBuffer ? nullptr : buffer.data();
    void *handle = nullptr;
    switch (request.handle) {
    case HandleOf::NoHandle:
        break;
    case HandleOf::UnknownNumber:
        handle = reinterpret_cast<void *>(0x7777);
        break;
    case HandleOf::GoneCamera:
        handle = sharedHandleOfAGoneCamera(CAMERA_ACCESS_EXCLUSIVE);
        break;
    case HandleOf::GoneCameraAsMonitor:
        handle = sharedHandleOfAGoneCamera(CAMERA_ACCESS_MONITOR);
        break;
    }
    const bool memory = request.call == Call::Read || request.call == Call::Write;
    if (memory && request.handle != HandleOf::NoHandle)
        QVERIFY(handle);

    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.transportLayerType = request.transport;
    info.special.gige.currentIp = request.ip;
    int rc = 0;
    switch (request.call) {
    case Call::Read:
        rc = MV_CC_ReadMemory(handle, data, request.address, request.length);
        QCOMPARE(buffer, QByteArray(70000, '\x42'));
        break;
    case Call::Write:
        rc = MV_CC_WriteMemory(handle, data, request.address, request.length);
        break;
    case Call::Enumerate: {
        CameraDeviceList list{};
        rc = MV_CC_EnumDevices(request.mask, request.nullList ? nullptr : &list);
        QCOMPARE(list.deviceCount, 0u);
        break;
    }
    case Call::Create: {
        void *created = nullptr;
        rc = MV_CC_CreateHandle(request.nullOut ? nullptr : &created, request.nullRecord ? nullptr : &info);
        QVERIFY(!created);
        break;
    }
    case Call::Open: {
        void *created = nullptr;
        QCOMPARE(MV_CC_CreateHandle(&created, &info), 0);
        rc = MV_CC_OpenDevice(created, request.mode, 0);
        QCOMPARE(MV_CC_DestroyHandle(created), 0);
        break;
    }
    }
    QCOMPARE(rc, code);
}

// 512 bytes that end exactly at 2^32 fit a GigE camera: they go to it (and a
// camera that is gone times out), where one byte more is refused at once.
void TestAravis::lastGigEBlockGoesToTheCamera()
{
    void *handle = sharedHandleOfAGoneCamera(CAMERA_ACCESS_EXCLUSIVE);
    QVERIFY(handle);
    const QByteArray block(512, '\x5a');
    QCOMPARE(MV_CC_WriteMemory(handle, block.constData(), 0xfffffe00, 512), CAMERA_E_TIMEOUT);
}

// The camera gives control up when our heartbeats fail; another controller
// takes it. Our next access is refused at once, writing nothing, and once the
// other lets go our next access takes control back.
void TestAravis::lostControlIsRefusedThenTakenBack()
{
    if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
        QSKIP("nft (Debian package nftables) is needed to drop the control traffic");
    startFake("TST007");
    ArvFakeCamera *camera = arv_gv_fake_camera_get_fake_camera(m_fake);
    void *ours = openByAddress();
    QVERIFY(ours);
    QCOMPARE(MV_CC_WriteMemory(ours, pattern(1).constData(), 0x1000, 512), 0);

    // Every GVCP packet to the camera dropped, until aravis's heartbeats give
    // up on it.
    QVERIFY(nft("add table ip lossy\n"
                "add chain ip lossy out { type filter hook output priority 0; }\n"
                "add rule ip lossy out udp dport 3956 drop\n"));
    const bool lost = waitFor([ours] { return !araviscamera::testing::holdsControl(ours); }, 20000);
    QVERIFY(nft("delete table ip lossy\n"));
    QVERIFY(lost);

    GError *error = nullptr;
    ArvDevice *other = arv_open_device("127.0.0.1", &error);
    g_clear_error(&error);
    QVERIFY(other && arv_gv_device_is_controller(ARV_GV_DEVICE(other)));
    QVERIFY(arv_device_write_memory(other, 0x1000, 512, pattern(2).data(), nullptr));

    NoticeCapture notices;
    {
        // Refused with a look at the privilege register: no write, no retry.
        GvcpCounter counter;
        QVERIFY(counter.ready());
        QCOMPARE(MV_CC_WriteMemory(ours, pattern(3).constData(), 0x1000, 512), CAMERA_E_ACCESS_DENIED);
        QCOMPARE(counter.sent(GvcpCounter::WriteMemory), 0);
        QCOMPARE(counter.sent(GvcpCounter::WriteRegister), 0);
    }
    QByteArray buffer(512, '\x42');
    QCOMPARE(MV_CC_ReadMemory(ours, buffer.data(), 0x1000, 512), CAMERA_E_ACCESS_DENIED);
    QCOMPARE(buffer, QByteArray(512, '\x42'));
    QByteArray theirs(512, '\0');
    QVERIFY(arv_device_read_memory(other, 0x1000, 512, theirs.data(), nullptr));
    QCOMPARE(theirs, pattern(2));
    // Said once, on the caller's thread, naming the camera.
    QCOMPARE(notices.lines(), QStringList{QStringLiteral("tessavo.aravis: 127.0.0.1: control of the camera was lost "
                                                         "(heartbeats failed, or it restarted); another program holds "
                                                         "it now")});

    g_object_unref(other); // leaves control
    QCOMPARE(MV_CC_WriteMemory(ours, pattern(3).constData(), 0x1000, 512), 0);
    QCOMPARE(MV_CC_ReadMemory(ours, buffer.data(), 0x1000, 512), 0);
    QCOMPARE(buffer, pattern(3));
    QCOMPARE(arv_fake_camera_get_control_channel_privilege(camera), 2u);
    QCOMPARE(MV_CC_DestroyHandle(ours), 0);
}

// What happens after a camera has forgotten its controller (it restarted at
// the same address), as the privilege register and the camera then say.
enum class AfterLoss {
    Nobody,     // no controller: control is taken back
    OtherBits,  // the register holds bits that are not a controller's
    Another,    // another controller holds it: refused, nothing written
    CameraGone, // the camera does not answer: a timeout, not access denied
};
Q_DECLARE_METATYPE(AfterLoss)

void TestAravis::afterControlIsLost_data()
{
    QTest::addColumn<AfterLoss>("after");
    QTest::addColumn<int>("written");
    QTest::addColumn<QString>("notice"); // what follows "control of the camera was lost (...); "

    QTest::newRow("nobody holds it") << AfterLoss::Nobody << 0 << "taking it back";
    // Only the two control bits say a controller holds it; aravis's fake
    // camera, though, ignores a take-over while any bit is set.
    QTest::newRow("bits that are not a controller's") << AfterLoss::OtherBits << CAMERA_E_TIMEOUT << "taking it back";
    QTest::newRow("another holds it") << AfterLoss::Another << CAMERA_E_ACCESS_DENIED << "another program holds it now";
    QTest::newRow("the camera is gone") << AfterLoss::CameraGone << CAMERA_E_TIMEOUT << "";
}

// The old handle takes control again before it writes, instead of writing as
// one of many, or is refused, as the camera says.
void TestAravis::afterControlIsLost()
{
    QFETCH(AfterLoss, after);
    QFETCH(int, written);
    QFETCH(QString, notice);

    startFake("TST008");
    void *ours = openByAddress();
    QVERIFY(ours);
    stopFake();
    startFake("TST008");
    QVERIFY(waitFor([ours] { return !araviscamera::testing::holdsControl(ours); }, 10000));
    ArvFakeCamera *camera = arv_gv_fake_camera_get_fake_camera(m_fake);
    QCOMPARE(arv_fake_camera_get_control_channel_privilege(camera), 0u);
    ArvDevice *other = nullptr;
    switch (after) {
    case AfterLoss::Nobody:
        break;
    case AfterLoss::OtherBits:
        arv_fake_camera_set_control_channel_privilege(camera, 0x100);
        break;
    case AfterLoss::Another: {
        GError *error = nullptr;
        other = arv_open_device("127.0.0.1", &error);
        g_clear_error(&error);
        QVERIFY(other && arv_gv_device_is_controller(ARV_GV_DEVICE(other)));
        break;
    }
    case AfterLoss::CameraGone:
        stopFake();
        break;
    }

    NoticeCapture notices;
    QCOMPARE(MV_CC_WriteMemory(ours, pattern(4).constData(), 0x1000, 512), written);
    const QStringList said = notice.isEmpty()
                                 ? QStringList()
                                 : QStringList{QStringLiteral("tessavo.aravis: 127.0.0.1: control of the camera was "
                                                              "lost (heartbeats failed, or it restarted); ")
                                               + notice};
    QCOMPARE(notices.lines(), said);
    if (after == AfterLoss::Nobody) {
        QCOMPARE(arv_fake_camera_get_control_channel_privilege(camera), 2u);
        QByteArray stored(512, '\0');
        QVERIFY(arv_fake_camera_read_memory(camera, 0x1000, 512, stored.data()));
        QCOMPARE(stored, pattern(4));
        // Lost a second time on the same handle: said again.
        stopFake();
        startFake("TST008");
        QVERIFY(waitFor([ours] { return !araviscamera::testing::holdsControl(ours); }, 10000));
        NoticeCapture again;
        QCOMPARE(MV_CC_WriteMemory(ours, pattern(5).constData(), 0x1000, 512), 0);
        QCOMPARE(again.lines(), said);
    }
    if (other)
        g_object_unref(other);
    if (after == AfterLoss::CameraGone)
        startFake("TST008"); // so that our leaving is answered at once
    QCOMPARE(MV_CC_DestroyHandle(ours), 0);
}

void TestAravis::heldCameraIsRefusedWithoutTryingToTakeControl_data()
{
    QTest::addColumn<uint>("mode");
    QTest::newRow("through aravis") << uint(CAMERA_ACCESS_EXCLUSIVE);
    QTest::newRow("on our own control channel") << uint(CAMERA_ACCESS_EXCLUSIVE | CAMERA_ACCESS_DIRECT);
}

// Another controller (aravis, which takes control with the control bit
// alone) holds the camera: refused from one look at the privilege register,
// with no attempt to take control (which such a camera answers with silence,
// and aravis with seconds of retries).
void TestAravis::heldCameraIsRefusedWithoutTryingToTakeControl()
{
    QFETCH(uint, mode);
    startFake("TST009");
    GError *error = nullptr;
    ArvDevice *other = arv_open_device("127.0.0.1", &error);
    g_clear_error(&error);
    QVERIFY(other && arv_gv_device_is_controller(ARV_GV_DEVICE(other)));
    GvcpCounter counter;
    QVERIFY(counter.ready());
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.transportLayerType = CAMERA_TL_GIGE;
    info.special.gige.currentIp = 0x7f000001u;
    void *ours = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&ours, &info), 0);
    QCOMPARE(MV_CC_OpenDevice(ours, mode, 0), CAMERA_E_ACCESS_DENIED);
    QCOMPARE(counter.sent(GvcpCounter::WriteRegister), 0);
    QCOMPARE(counter.sent(GvcpCounter::ReadMemory), 0); // no GenICam file downloaded either
    QCOMPARE(MV_CC_DestroyHandle(ours), 0);
    QVERIFY(arv_gv_device_is_controller(ARV_GV_DEVICE(other)));
    g_object_unref(other);
}

// A monitor reads what the controller wrote, writes nothing and leaves the
// controller in control.
void TestAravis::monitorReadsBesideTheController()
{
    startFake("TST010");
    GError *error = nullptr;
    ArvDevice *other = arv_open_device("127.0.0.1", &error);
    g_clear_error(&error);
    QVERIFY(other && arv_gv_device_is_controller(ARV_GV_DEVICE(other)));
    QVERIFY(arv_device_write_memory(other, 0x1000, 512, pattern(5).data(), nullptr));

    GvcpCounter counter;
    QVERIFY(counter.ready());
    void *ours = openByAddress(CAMERA_ACCESS_MONITOR);
    QVERIFY(ours);
    QByteArray read(512, '\0');
    QCOMPARE(MV_CC_ReadMemory(ours, read.data(), 0x1000, 512), 0);
    QCOMPARE(read, pattern(5));
    QCOMPARE(MV_CC_WriteMemory(ours, pattern(6).constData(), 0x1000, 512), CAMERA_E_ACCESS_DENIED);
    QCOMPARE(MV_CC_DestroyHandle(ours), 0);
    QCOMPARE(counter.sent(GvcpCounter::WriteRegister), 0);
    QCOMPARE(counter.sent(GvcpCounter::WriteMemory), 0);
    QVERIFY(arv_gv_device_is_controller(ARV_GV_DEVICE(other)));
    ArvFakeCamera *camera = arv_gv_fake_camera_get_fake_camera(m_fake);
    QByteArray stored(512, '\0');
    QVERIFY(arv_fake_camera_read_memory(camera, 0x1000, 512, stored.data()));
    QCOMPARE(stored, pattern(5));
    g_object_unref(other);
}

void TestAravis::aLostPacketIsSentAgain_data()
{
    QTest::addColumn<QByteArray>("rule");
    QTest::addColumn<unsigned int>("mode");

    // The first such packet is dropped (a GVCP command or its answer is 40
    // to 44 bytes, so the quota matches one): one leaving this machine is
    // dropped before it is sent (sendto fails), one coming in after.
    const QByteArray privilegeRead = "out ip daddr 127.0.0.1 udp dport 3956 @th,80,16 0x0080 @th,128,32 0x00000a00";
    QTest::newRow("the privilege read at open, on its way out") << privilegeRead << CAMERA_ACCESS_EXCLUSIVE;
    QTest::newRow("its answer, on its way back")
        << QByteArray("in ip saddr 127.0.0.1 udp sport 3956 @th,80,16 0x0081") << CAMERA_ACCESS_EXCLUSIVE;
    QTest::newRow("the control taken at open")
        << QByteArray("out ip daddr 127.0.0.1 udp dport 3956 @th,80,16 0x0082 @th,128,32 0x00000a00")
        << CAMERA_ACCESS_EXCLUSIVE;
    QTest::newRow("its acknowledgement") << QByteArray("in ip saddr 127.0.0.1 udp sport 3956 @th,80,16 0x0083")
                                         << CAMERA_ACCESS_EXCLUSIVE;
    QTest::newRow("a monitor's privilege read") << privilegeRead << CAMERA_ACCESS_MONITOR;
    QTest::newRow("a monitor's memory read")
        << QByteArray("out ip daddr 127.0.0.1 udp dport 3956 @th,80,16 0x0084") << CAMERA_ACCESS_MONITOR;
}

// What this library sends itself is sent again when it or its answer is lost,
// as aravis does with its own.
void TestAravis::aLostPacketIsSentAgain()
{
    QFETCH(QByteArray, rule);
    QFETCH(unsigned int, mode);
    startFake("TST011");
    ArvFakeCamera *camera = arv_gv_fake_camera_get_fake_camera(m_fake);
    QVERIFY(arv_fake_camera_write_memory(camera, 0x1000, 512, pattern(7).data()));

    QVERIFY(nft("add table ip lossy\n"
                "add chain ip lossy out { type filter hook output priority 0; }\n"
                "add chain ip lossy in { type filter hook input priority 0; }\n"
                "add rule ip lossy "
                + rule + " quota until 60 bytes counter drop\n"));
    void *ours = openByAddress(mode);
    QByteArray read(512, '\0');
    const int rc = ours ? MV_CC_ReadMemory(ours, read.data(), 0x1000, 512) : -1;
    QProcess list;
    list.start(QStringLiteral("nft"),
               {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("ip"), QStringLiteral("lossy")});
    list.waitForFinished();
    const QString rules = QString::fromLatin1(list.readAllStandardOutput());
    QVERIFY(nft("delete table ip lossy\n"));
    QVERIFY2(rules.contains(QLatin1String("counter packets 1 ")), qPrintable(rules)); // one was dropped
    QVERIFY(ours);
    QCOMPARE(rc, 0);
    QCOMPARE(read, pattern(7));
    QCOMPARE(MV_CC_DestroyHandle(ours), 0);
}

static const QString kUsbCameras = QStringLiteral("Tessavo:FakeU3V:U3V0001,Tessavo:FakeU3V:U3V0002");

// How a stand-in camera answers a register read, or a memory read.
enum class Answer {
    Value,
    AnotherAddress,
    AnotherIdFirst,
    AnotherCommand,
    Status,
    TooShort,
    PendingThenValue,
    PendingForEver,
    Silence
};
Q_DECLARE_METATYPE(Answer)

void TestAravis::gvcpAnswers_data()
{
    QTest::addColumn<bool>("memory"); // a memory read of 4 bytes at 0x0a00, not a register read
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<uint>("status"); // of the acknowledge, for Answer::Status
    QTest::addColumn<int>("result");

    QTest::newRow("the value") << false << Answer::Value << 0u << 0;
    QTest::newRow("an answer to another request first") << false << Answer::AnotherIdFirst << 0u << 0;
    QTest::newRow("another command's acknowledge with the request's id")
        << false << Answer::AnotherCommand << 0u << CAMERA_E_TIMEOUT;
    QTest::newRow("not implemented (0x8001)") << false << Answer::Status << 0x8001u << CAMERA_E_PROTOCOL;
    QTest::newRow("invalid parameter (0x8002)") << false << Answer::Status << 0x8002u << CAMERA_E_PROTOCOL;
    QTest::newRow("invalid address (0x8003)") << false << Answer::Status << 0x8003u << CAMERA_E_ADDRESS;
    QTest::newRow("write protect (0x8004)") << false << Answer::Status << 0x8004u << CAMERA_E_ACCESS_DENIED;
    QTest::newRow("bad alignment (0x8005)") << false << Answer::Status << 0x8005u << CAMERA_E_ADDRESS;
    QTest::newRow("access denied (0x8006)") << false << Answer::Status << 0x8006u << CAMERA_E_ACCESS_DENIED;
    QTest::newRow("busy (0x8007)") << false << Answer::Status << 0x8007u << CAMERA_E_BUSY;
    QTest::newRow("no message (0x800b)") << false << Answer::Status << 0x800bu << CAMERA_E_PROTOCOL;
    QTest::newRow("an acknowledgement without the value") << false << Answer::TooShort << 0u << CAMERA_E_PROTOCOL;
    QTest::newRow("pending, then the value") << false << Answer::PendingThenValue << 0u << 0;
    QTest::newRow("pending for ever: the deadline ends it")
        << false << Answer::PendingForEver << 0u << CAMERA_E_DEADLINE;
    QTest::newRow("no answer") << false << Answer::Silence << 0u << CAMERA_E_TIMEOUT;
    QTest::newRow("a memory read: the bytes") << true << Answer::Value << 0u << 0;
    QTest::newRow("a memory read: another address's bytes under its id")
        << true << Answer::AnotherAddress << 0u << CAMERA_E_PROTOCOL;
    QTest::newRow("a memory read: a register read's acknowledge under its id")
        << true << Answer::AnotherCommand << 0u << CAMERA_E_TIMEOUT;
    QTest::newRow("a memory read: an answer to another request first") << true << Answer::AnotherIdFirst << 0u << 0;
}

// A stand-in camera of the test's own on 127.0.0.5: it answers each command
// as the handler says (gvcp.h builds every reply).
using StandInHandler = std::function<void(const gvcp::Command &, const standin::Cameras::Reply &)>;
static std::unique_ptr<standin::Cameras> standInAt(uint32_t ip, StandInHandler handler)
{
    return std::make_unique<standin::Cameras>(
        std::vector<standin::Camera>{}, standin::Cameras::Note{},
        [handler = std::move(handler)](const gvcp::Command &c, const standin::Cameras::Reply &reply) {
            handler(c, reply);
            return true;
        },
        ip);
}

// This library's own register read, or memory read, against a stand-in
// camera that answers as the row says, on a channel whose deadline is 1.5 s
// away (2 tries of 200 ms each otherwise). The right answer is 0x12345678,
// as a register or as the four bytes at 0x0a00.
void TestAravis::gvcpAnswers()
{
    QFETCH(bool, memory);
    QFETCH(Answer, answer);
    QFETCH(uint, status);
    QFETCH(int, result);

    static const uint8_t bytes[4] = {0x12, 0x34, 0x56, 0x78};
    static const uint8_t others[4] = {0xde, 0xad, 0xbe, 0xef};
    const uint32_t at = 0x0a00;
    uint32_t value = 0;
    int rc = -1;
    {
        const auto camera = standInAt(0x7f000005u, [=](const gvcp::Command &c, const standin::Cameras::Reply &reply) {
            const uint16_t ack = memory ? gvcp::kReadMemAck : gvcp::kReadRegAck;
            // The right answer to the request under an id.
            const auto right = [&](uint16_t id, bool other = false) {
                return memory ? gvcp::readMemAck(id, at, other ? others : bytes, 4)
                              : gvcp::readRegAck(id, {other ? 0xdeadbeefu : 0x12345678u});
            };
            switch (answer) {
            case Answer::Value:
                reply(right(c.id));
                break;
            case Answer::AnotherAddress:
                reply(gvcp::readMemAck(c.id, at + 4, bytes, 4));
                break;
            case Answer::AnotherIdFirst:
                reply(right(uint16_t(c.id + 1), true));
                reply(right(c.id));
                break;
            case Answer::AnotherCommand:
                reply(memory ? gvcp::readRegAck(c.id, {0x12345678}) : gvcp::readMemAck(c.id, at, bytes, 4));
                break;
            case Answer::Status:
                reply(gvcp::errorAck(uint16_t(status), ack, c.id));
                break;
            case Answer::TooShort: {
                gvcp::Bytes cut = right(c.id);
                cut.resize(gvcp::kHeader);
                reply(cut);
                break;
            }
            case Answer::PendingThenValue:
                reply(gvcp::pendingAck(c.id, 3000));
                QThread::msleep(400); // past the 200 ms a try waits
                reply(right(c.id));
                break;
            case Answer::PendingForEver:
                // Longer than the deadline leaves.
                reply(gvcp::pendingAck(c.id, 60000));
                break;
            case Answer::Silence:
                break;
            }
        });
        QVERIFY(camera->ready());
        gvcp::Channel channel(0x7f000005u, 2, 200);
        channel.setDeadline(gvcp::Channel::Clock::now() + std::chrono::milliseconds(1500));
        if (memory) {
            uint8_t read[4] = {};
            rc = channel.readMemory(at, read, 4);
            value = gvcp::u32(read);
        } else {
            rc = channel.readRegisters(&gvcp::kControlPrivilege, 1, &value);
        }
    }
    QCOMPARE(rc, result);
    QCOMPARE(value, rc == 0 ? 0x12345678u : 0u);
}

enum class Waiter { None, Polls, TimePassed, ReadableWrongly };
Q_DECLARE_METATYPE(Waiter)

void TestAravis::aThreadsWaitsGoToItsWaiter_data()
{
    QTest::addColumn<Waiter>("waiter");
    QTest::addColumn<bool>("answers"); // the camera answers each command
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("asked"); // how many times the camera is sent the command

    QTest::newRow("no waiter: the thread's own poll") << Waiter::None << true << 0 << 1;
    QTest::newRow("a waiter that polls: the answer") << Waiter::Polls << true << 0 << 1;
    QTest::newRow("a waiter that says each try's time passed, though the answer came")
        << Waiter::TimePassed << true << CAMERA_E_TIMEOUT << 2;
    // A wait that ends with nothing to read costs a look, never a thread
    // blocked in recv.
    QTest::newRow("a waiter that says readable, a silent camera")
        << Waiter::ReadableWrongly << false << CAMERA_E_TIMEOUT << 2;
}

// A thread that works many cameras hands each wait of this library for an
// answer to its waiter (CAMERA_SetThreadWaiter): with the channel's socket and
// what is left of the try (2 tries of 200 ms here), and takes its word for
// whether an answer is there. A stand-in camera on 127.0.0.9.
void TestAravis::aThreadsWaitsGoToItsWaiter()
{
    QFETCH(Waiter, waiter);
    QFETCH(bool, answers);
    QFETCH(int, result);
    QFETCH(int, asked);

    struct Seen
    {
        Waiter kind;
        std::vector<int> fds;
        std::vector<int> timeouts;
    } seen{waiter, {}, {}};
    const CameraWaitFunction wait = [](void *context, int fd, int timeoutMs) {
        auto *s = static_cast<Seen *>(context);
        s->fds.push_back(fd);
        s->timeouts.push_back(timeoutMs);
        pollfd in{fd, POLLIN, 0};
        switch (s->kind) {
        case Waiter::Polls:
            return ::poll(&in, 1, timeoutMs) > 0 ? 1 : 0;
        case Waiter::TimePassed:
            // The answer came, but the waiter's word is what counts.
            ::poll(&in, 1, timeoutMs);
            return 0;
        case Waiter::ReadableWrongly:
            ::poll(nullptr, 0, 20); // not a spin
            return 1;
        case Waiter::None:
            break;
        }
        return 0;
    };
    std::atomic<int> commands{0};
    uint32_t value = 0;
    int rc = -1;
    {
        const auto camera = standInAt(0x7f000009u, [&](const gvcp::Command &c, const standin::Cameras::Reply &reply) {
            ++commands;
            if (answers)
                reply(gvcp::readRegAck(c.id, {0x12345678u}));
        });
        QVERIFY(camera->ready());
        QCOMPARE(CAMERA_SetThreadWaiter(waiter == Waiter::None ? nullptr : wait, &seen), 0);
        gvcp::Channel channel(0x7f000009u, 2, 200);
        rc = channel.readRegisters(&gvcp::kControlPrivilege, 1, &value);
        QCOMPARE(CAMERA_SetThreadWaiter(nullptr, nullptr), 0);
    }
    QCOMPARE(rc, result);
    QCOMPARE(value, rc == 0 ? 0x12345678u : 0u);
    QCOMPARE(commands.load(), asked);
    if (waiter == Waiter::None) {
        QVERIFY(seen.fds.empty());
        return;
    }
    QVERIFY(!seen.fds.empty());
    QVERIFY(std::all_of(seen.fds.begin(), seen.fds.end(), [&](int fd) { return fd == seen.fds.front() && fd >= 0; }));
    QVERIFY2(std::all_of(seen.timeouts.begin(), seen.timeouts.end(), [](int ms) { return ms > 0 && ms <= 200; }),
             qPrintable(QString::number(seen.timeouts.front())));
    if (waiter == Waiter::TimePassed)
        QCOMPARE(int(seen.fds.size()), 2);
}

void TestAravis::gvcpHeartbeat_data()
{
    QTest::addColumn<uint>("heartbeatMs");  // the camera's timeout; 0: control not held
    QTest::addColumn<int>("pauseMs");       // between the two reads
    QTest::addColumn<QList<uint>>("asked"); // the registers the camera is asked for, in order

    const uint read = 0x0d04;
    const uint privilege = gvcp::kControlPrivilege;
    QTest::newRow("control held, the camera heard from us lately") << 30000u << 0 << QList<uint>{read, read};
    QTest::newRow("control held, a third of its timeout gone") << 300u << 150 << QList<uint>{read, privilege, read};
    QTest::newRow("control not held") << 0u << 150 << QList<uint>{read, read};
}

// While control is held, the channel reads the privilege register (the
// heartbeat) before a command once a third of the camera's timeout has gone
// by since the camera last answered, and never otherwise. A stand-in camera
// on 127.0.0.6 notes what it is asked.
void TestAravis::gvcpHeartbeat()
{
    QFETCH(uint, heartbeatMs);
    QFETCH(int, pauseMs);
    QFETCH(QList<uint>, asked);

    QMutex mutex;
    QList<uint> seen;
    int first = -1;
    int second = -1;
    {
        const auto camera = standInAt(0x7f000006u, [&](const gvcp::Command &c, const standin::Cameras::Reply &reply) {
            {
                QMutexLocker lock(&mutex);
                seen << gvcp::readRegAddresses(c).value_or(std::vector<uint32_t>{0}).front();
            }
            reply(gvcp::readRegAck(c.id, {0}));
        });
        QVERIFY(camera->ready());
        gvcp::Channel channel(0x7f000006u, 2, 500);
        channel.keepAlive(heartbeatMs);
        const uint32_t address = asked.first();
        uint32_t value = 0;
        first = channel.readRegisters(&address, 1, &value);
        QThread::msleep(ulong(pauseMs));
        second = channel.readRegisters(&address, 1, &value);
    }
    QCOMPARE(first, 0);
    QCOMPARE(second, 0);
    QCOMPARE(seen, asked);
}

// A stand-in camera out of the box: a link-local address (169.254.0.0/16)
// and the MAC of six bytes given.
static standin::Camera outOfTheBox(const char *serial, uint32_t ip, const QByteArray &mac)
{
    standin::Camera box;
    box.serial = serial;
    box.ip = ip;
    box.mask = 0xffff0000u;
    std::memcpy(box.mac, mac.constData(), 6);
    return box;
}

// The record a search makes of a stand-in camera out of the box, heard on
// loopback from outside loopback's network: macAnswers acknowledges of one
// discovery carried its MAC, and macPeer another address it was heard from.
static CameraDeviceInfo outOfTheBoxRecord(const standin::Camera &box, uint macAnswers = 1, uint macPeer = 0)
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.transportLayerType = CAMERA_TL_GIGE;
    auto &g = info.special.gige;
    g.currentIp = box.ip;
    g.subnetMask = box.mask;
    std::memcpy(g.macAddress, box.mac, 6);
    qstrncpy(g.serialNumber, box.serial.c_str(), sizeof g.serialNumber);
    g.interfaceIp = 0x7f000001u;
    g.interfaceMask = 0xff000000u;
    g.interfaceIndex = 1;
    g.reach = CAMERA_REACH_OUTSIDE;
    g.macAnswers = macAnswers;
    g.macPeer = macPeer;
    return info;
}

void TestAravis::readdressOnlyALoneUnicastMac_data()
{
    QTest::addColumn<QByteArray>("mac");
    QTest::addColumn<uint>("answers"); // acknowledges of one discovery that carried it
    QTest::addColumn<uint>("peer");    // another address it was heard from
    QTest::addColumn<int>("result");

    const QByteArray lone = QByteArray::fromHex("020000000e01");
    QTest::newRow("a lone unicast MAC") << lone << 1u << 0u << 0;
    QTest::newRow("two acknowledges carried it") << lone << 2u << 0u << CAMERA_E_SUPPORT;
    QTest::newRow("heard from another address too") << lone << 1u << 0xa9fe0909u << CAMERA_E_SUPPORT;
    QTest::newRow("the broadcast MAC") << QByteArray::fromHex("ffffffffffff") << 1u << 0u << CAMERA_E_SUPPORT;
    QTest::newRow("a multicast MAC") << QByteArray::fromHex("01005e000001") << 1u << 0u << CAMERA_E_SUPPORT;
}

// FORCEIP_CMD names a MAC, and every camera that carries it takes the
// address: the library sends it only to a unicast MAC that one answer alone
// carried, whatever its caller checked. A stand-in camera out of the box
// (169.254.8.8, heard on loopback) notes what it is sent.
void TestAravis::readdressOnlyALoneUnicastMac()
{
    QFETCH(QByteArray, mac);
    QFETCH(uint, answers);
    QFETCH(uint, peer);
    QFETCH(int, result);

    QMutex mutex;
    QStringList asked;
    const standin::Camera box = outOfTheBox("BOX", 0xa9fe0808u, mac);
    standin::Cameras camera({box}, [&](const std::string &line) {
        QMutexLocker lock(&mutex);
        asked << QString::fromStdString(line);
    });
    QVERIFY(camera.ready());
    const CameraDeviceInfo info = outOfTheBoxRecord(box, answers, peer);
    uint32_t given = 0;
    CameraDeviceInfo readdressed{};
    QCOMPARE(CAMERA_GigEReaddress(&info, 0x7f0a0a0au, 0x7f0a0a0au, nullptr, 0, &given, &readdressed), result);
    QMutexLocker lock(&mutex);
    QCOMPARE(asked.filter(QStringLiteral(" FORCEIP ")),
             result == 0 ? QStringList{QStringLiteral("BOX FORCEIP 127.10.10.10")} : QStringList{});
    QCOMPARE(readdressed.special.gige.currentIp, result == 0 ? 0x7f0a0a0au : 0u);
}

// How a stand-in camera out of the box acknowledges FORCEIP_CMD.
enum class ForceIpAnswer { Own, AnotherRequest, AnotherCommand, Refused, StaysBesideAnother };
Q_DECLARE_METATYPE(ForceIpAnswer)

void TestAravis::forceIpAcknowledges_data()
{
    QTest::addColumn<ForceIpAnswer>("answer");
    QTest::addColumn<int>("result");

    QTest::newRow("its own acknowledge, then heard at the address") << ForceIpAnswer::Own << 0;
    QTest::newRow("an acknowledge of another program's request (broadcast)")
        << ForceIpAnswer::AnotherRequest << CAMERA_E_TIMEOUT;
    QTest::newRow("another command's acknowledge with the request's id")
        << ForceIpAnswer::AnotherCommand << CAMERA_E_TIMEOUT;
    QTest::newRow("refused: access denied (0x8006)") << ForceIpAnswer::Refused << CAMERA_E_ACCESS_DENIED;
    QTest::newRow("acknowledged, stays put; another camera answers from the address")
        << ForceIpAnswer::StaysBesideAnother << CAMERA_E_NOT_FOUND;
}

// Only this request's FORCEIP acknowledge counts, a refusal is the camera's
// word (not silence), and only the camera of that MAC is taken as answering
// from the new address. A stand-in camera out of the box (169.254.8.8,
// heard on loopback) is given 127.10.10.10.
void TestAravis::forceIpAcknowledges()
{
    QFETCH(ForceIpAnswer, answer);
    QFETCH(int, result);

    standin::Camera box = outOfTheBox("BOX", 0xa9fe0808u, QByteArray::fromHex("020000000e02"));
    box.staysPut = answer == ForceIpAnswer::StaysBesideAnother;
    std::vector<standin::Camera> cameras{box};
    if (answer == ForceIpAnswer::StaysBesideAnother) {
        standin::Camera other = box;
        other.serial = "OTHER";
        other.ip = 0x7f0a0a0au;
        other.mac[5] = 0x03;
        cameras.push_back(other);
    }
    standin::Cameras camera(cameras, {}, [=](const gvcp::Command &c, const standin::Cameras::Reply &reply) {
        if (c.command != gvcp::kForceIpCmd)
            return false;
        switch (answer) {
        case ForceIpAnswer::Own:
        case ForceIpAnswer::StaysBesideAnother:
            return false;
        case ForceIpAnswer::AnotherRequest:
            reply(gvcp::forceIpAck(uint16_t(c.id + 7)));
            return true;
        case ForceIpAnswer::AnotherCommand:
            reply(gvcp::writeRegAck(c.id, 0));
            return true;
        case ForceIpAnswer::Refused:
            reply(gvcp::errorAck(0x8006, gvcp::kForceIpAck, c.id));
            return true;
        }
        return false;
    });
    QVERIFY(camera.ready());
    const CameraDeviceInfo info = outOfTheBoxRecord(box);
    uint32_t given = 0;
    CameraDeviceInfo readdressed{};
    QCOMPARE(CAMERA_GigEReaddress(&info, 0x7f0a0a0au, 0x7f0a0a0au, nullptr, 0, &given, &readdressed), result);
    QCOMPARE(given, 0x7f0a0a0au);
    QCOMPARE(QByteArray(readdressed.special.gige.serialNumber), QByteArray(result == 0 ? "BOX" : ""));
    QCOMPARE(readdressed.special.gige.currentIp, result == 0 ? 0x7f0a0a0au : 0u);
}

// An address its caller says is taken (given earlier in the run, or one
// another camera answers from) is never given, whatever the probe says: on
// loopback nothing answers a neighbour probe. A stand-in camera out of the
// box (169.254.8.9) is given the free one below it.
void TestAravis::readdressPassesOverTakenAddresses()
{
    const standin::Camera box = outOfTheBox("BOX", 0xa9fe0809u, QByteArray::fromHex("020000000e09"));
    QMutex mutex;
    QStringList asked;
    standin::Cameras camera({box}, [&](const std::string &line) {
        QMutexLocker lock(&mutex);
        asked << QString::fromStdString(line);
    });
    QVERIFY(camera.ready());
    const CameraDeviceInfo info = outOfTheBoxRecord(box);
    const uint32_t taken[] = {0x7f0a0a0cu, 0x7f0a0a0bu};
    uint32_t given = 0;
    CameraDeviceInfo readdressed{};
    QCOMPARE(CAMERA_GigEReaddress(&info, 0x7f0a0a0au, 0x7f0a0a0cu, taken, 2, &given, &readdressed), 0);
    QCOMPARE(given, 0x7f0a0a0au);
    QMutexLocker lock(&mutex);
    QCOMPARE(asked.filter(QStringLiteral(" FORCEIP ")), QStringList{QStringLiteral("BOX FORCEIP 127.10.10.10")});
}

// An answer heard on a network: "SERIAL@ADDRESS[/MAC][^INDEX]" (MAC as
// 12 hex digits, none when the camera said none; INDEX the interface that
// heard it, 2 unless given).
static gvcp::Answer answerOf(const QString &described)
{
    gvcp::Answer a;
    const QStringList index = described.split(QLatin1Char('^'));
    a.interfaceIndex = index.size() > 1 ? index[1].toInt() : 2;
    const QStringList parts = index[0].split(QLatin1Char('/'));
    const QStringList at = parts[0].split(QLatin1Char('@'));
    qstrncpy(a.serial, at[0].toLatin1().constData(), sizeof a.serial);
    in_addr address{};
    inet_pton(AF_INET, at[1].toLatin1().constData(), &address);
    a.ip = ntohl(address.s_addr);
    if (parts.size() > 1)
        std::memcpy(a.mac, QByteArray::fromHex(parts[1].toLatin1()).constData(), 6);
    return a;
}

void TestAravis::whereAnAnswerCameFrom_data()
{
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QList<uint>>("reach"); // of each answer

    const uint outside = gvcp::kOutside;
    const uint shared = gvcp::kShared;
    const uint reserved = gvcp::kReserved;
    QTest::newRow("a camera on the interface's network") << QStringList{"S1@10.77.0.11/020000000001"} << QList<uint>{0};
    QTest::newRow("from this computer's own address")
        << QStringList{"S1@10.77.0.1/020000000001"} << QList<uint>{reserved};
    QTest::newRow("from the network's own address")
        << QStringList{"S1@10.77.0.0/020000000001"} << QList<uint>{reserved};
    QTest::newRow("from the network's broadcast address")
        << QStringList{"S1@10.77.255.255/020000000001"} << QList<uint>{reserved};
    QTest::newRow("a program of this computer's on loopback")
        << QStringList{"S1@127.0.0.1/020000000001^1"} << QList<uint>{0};
    QTest::newRow("two MAC-less cameras, two serials, one address")
        << QStringList{"S1@10.77.0.20", "S2@10.77.0.20"} << QList<uint>{shared, shared};
    QTest::newRow("two serials from one address and MAC")
        << QStringList{"S1@10.77.0.20/020000000001", "S2@10.77.0.20/020000000001"} << QList<uint>{shared, shared};
    QTest::newRow("one camera heard twice")
        << QStringList{"S1@10.77.0.20/020000000001", "S1@10.77.0.20/020000000001"} << QList<uint>{0, 0};
    QTest::newRow("one MAC from two addresses")
        << QStringList{"S1@10.77.0.20/020000000001", "S1@10.77.0.21/020000000001"} << QList<uint>{0, 0};
    QTest::newRow("from an address the route takes elsewhere")
        << QStringList{"S1@192.168.0.10/020000000001"} << QList<uint>{outside};
    QTest::newRow("routed through the interface, not on its link")
        << QStringList{"S1@10.78.0.10/020000000001"} << QList<uint>{outside};
    QTest::newRow("shared, and from another network")
        << QStringList{"S1@192.168.0.10", "S2@192.168.0.10"} << QList<uint>{outside | shared, outside | shared};
}

// Why an answer cannot be worked where it was heard: eth0 (2) is
// 10.77.0.1/16, lo (1) loopback; the routes: 10.77/16 on eth0's link,
// 10.78/16 through eth0 by a gateway, the rest through another interface.
void TestAravis::whereAnAnswerCameFrom()
{
    QFETCH(QStringList, answers);
    QFETCH(QList<uint>, reach);

    gvcp::Interface eth0;
    eth0.name = "eth0";
    eth0.index = 2;
    eth0.ip = 0x0a4d0001u;
    eth0.mask = 0xffff0000u;
    gvcp::Interface lo;
    lo.name = "lo";
    lo.index = 1;
    lo.ip = 0x7f000001u;
    lo.mask = 0xff000000u;
    lo.loopback = true;
    const auto route = [](uint32_t ip) {
        if ((ip & 0xffff0000u) == 0x0a4d0000u)
            return gvcp::Route{2, true};
        if ((ip & 0xffff0000u) == 0x0a4e0000u)
            return gvcp::Route{2, false};
        if ((ip & 0xff000000u) == 0x7f000000u)
            return gvcp::Route{1, true};
        return gvcp::Route{3, true};
    };
    std::vector<gvcp::Answer> heard;
    for (const QString &a : answers)
        heard.push_back(answerOf(a));
    const std::vector<uint32_t> got = gvcp::reachability(heard, {lo, eth0}, route);
    QCOMPARE(QList<uint>(got.begin(), got.end()), reach);
}

// Every camera a watch hears now, by address.
static QStringList heardByWatch(void *watch)
{
    CameraDeviceInfo heard[8] = {};
    unsigned int count = 0;
    CameraWatchState state{};
    QStringList said;
    if (CAMERA_GigEWatchRead(watch, heard, 8, &count, &state) != 0)
        return {QStringLiteral("read failed")};
    for (unsigned int i = 0; i < count && i < 8; ++i)
        said << QStringLiteral("%1 %2")
                    .arg(QLatin1String(heard[i].special.gige.serialNumber))
                    .arg(heard[i].special.gige.currentIp, 8, 16, QLatin1Char('0'));
    return said;
}

// Waits until the watch, sending a discovery now and then, hears that;
// *seen: every other list it read meanwhile.
static bool watchHears(void *watch, const QStringList &expected, QStringList *last, QList<QStringList> *seen = nullptr)
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 30000) {
        CAMERA_GigEWatchSend(watch);
        for (int i = 0; i < 10; ++i) {
            QThread::msleep(20);
            *last = heardByWatch(watch);
            if (*last == expected)
                return true;
            if (seen && !seen->contains(*last))
                *seen << *last;
        }
    }
    return false;
}

// A camera given another address (FORCEIP_CMD) is the same camera moved:
// the watch that heard it before lists it at its new address alone, not at
// both while the old one is still fresh.
void TestAravis::aCameraThatMovedIsListedOnce()
{
    const standin::Camera box = outOfTheBox("MOVER", 0xa9fe0707u, QByteArray::fromHex("020000000f01"));
    standin::Cameras camera({box});
    QVERIFY(camera.ready());
    void *watch = nullptr;
    QCOMPARE(CAMERA_GigEWatchOpen(&watch), 0);
    QStringList last;
    QVERIFY2(watchHears(watch, {QStringLiteral("MOVER a9fe0707")}, &last), qPrintable(last.join(", ")));
    CameraDeviceInfo heard[1] = {};
    unsigned int count = 0;
    CameraWatchState state{};
    QCOMPARE(CAMERA_GigEWatchRead(watch, heard, 1, &count, &state), 0);
    QCOMPARE(count, 1u);
    uint32_t given = 0;
    CameraDeviceInfo readdressed{};
    QCOMPARE(CAMERA_GigEReaddress(&heard[0], 0x7f0b0b0bu, 0x7f0b0b0bu, nullptr, 0, &given, &readdressed), 0);
    // Its next answers come from there, within two seconds of the last from
    // the old address, which would still count: it is never at both.
    QList<QStringList> seen;
    QVERIFY2(watchHears(watch, {QStringLiteral("MOVER 7f0b0b0b")}, &last, &seen), qPrintable(last.join(", ")));
    for (const QStringList &list : seen)
        QVERIFY2(list.size() < 2, qPrintable(list.join(", ")));
    QCOMPARE(CAMERA_GigEWatchClose(watch), 0);
}

// Answers the kernel dropped for want of room (a flood of them while the
// watch was not read) are said by the read that follows, so that its caller
// searches again; the next search that loses none says none.
void TestAravis::aWatchThatOverflowedSaysSo()
{
    standin::Camera flooder;
    flooder.serial = "FLOOD";
    flooder.ip = 0x7f000007u;
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0x0f, 0x07};
    std::memcpy(flooder.mac, mac, 6);
    // Far more than the watch's receive buffer holds.
    flooder.firstDiscoveryCopies = 40000;
    std::atomic<bool> flooded{false};
    standin::Cameras camera({flooder}, [&](const std::string &line) {
        if (line == "FLOOD DISCOVERY answered 40000 times")
            flooded = true;
    });
    QVERIFY(camera.ready());
    void *watch = nullptr;
    QCOMPARE(CAMERA_GigEWatchOpen(&watch), 0);
    CameraWatchState states[2] = {};
    unsigned int counts[2] = {};
    CameraDeviceInfo heard[4] = {};
    QCOMPARE(CAMERA_GigEWatchSend(watch), 0);
    // Read once the flood is in, not while it comes.
    QTRY_VERIFY_WITH_TIMEOUT(flooded, 30000);
    QCOMPARE(CAMERA_GigEWatchRead(watch, heard, 4, &counts[0], &states[0]), 0);
    QCOMPARE(CAMERA_GigEWatchSend(watch), 0);
    QStringList last;
    QVERIFY2(watchHears(watch, {QStringLiteral("FLOOD 7f000007")}, &last), qPrintable(last.join(", ")));
    QCOMPARE(CAMERA_GigEWatchRead(watch, heard, 4, &counts[1], &states[1]), 0);
    QCOMPARE(CAMERA_GigEWatchClose(watch), 0);
    QCOMPARE(states[0].lost, 1u);
    QVERIFY2(states[0].dropped > 0, qPrintable(QString::number(states[0].dropped)));
    QCOMPARE(counts[0], 1u); // heard all the same, from what came in
    QCOMPARE(states[1].lost, 0u);
    QCOMPARE(states[1].dropped, 0u);
    QCOMPARE(counts[1], 1u);
}

// A slow camera's answer to the search before the latest one is taken: it
// is not missed because the watch asked again meanwhile. The stand-in
// answers the first discovery alone, two seconds late.
void TestAravis::aLateAnswerToAnEarlierSearchCounts()
{
    standin::Camera slow;
    slow.serial = "SLOW";
    slow.ip = 0x7f000008u;
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0x0f, 0x08};
    std::memcpy(slow.mac, mac, 6);
    slow.discoveryDelayMs = 2000;
    slow.firstDiscoveryOnly = true;
    std::atomic<bool> answered{false};
    standin::Cameras camera({slow}, [&](const std::string &line) {
        if (line == "SLOW DISCOVERY answered late")
            answered = true;
    });
    QVERIFY(camera.ready());
    void *watch = nullptr;
    QCOMPARE(CAMERA_GigEWatchOpen(&watch), 0);
    QCOMPARE(CAMERA_GigEWatchSend(watch), 0);
    QCOMPARE(CAMERA_GigEWatchSend(watch), 0); // the latest search: unanswered
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
    // Sent on loopback: in the watch's socket by now.
    CameraDeviceInfo heard[2] = {};
    unsigned int count = 0;
    CameraWatchState state{};
    QCOMPARE(CAMERA_GigEWatchRead(watch, heard, 2, &count, &state), 0);
    QCOMPARE(CAMERA_GigEWatchClose(watch), 0);
    QCOMPARE(count, 1u);
    QCOMPARE(QByteArray(heard[0].special.gige.serialNumber), QByteArray("SLOW"));
}

// A search of one transport asks nothing of the other: no GigE Vision
// discovery for USB3 alone, no look at the USB bus for GigE alone.
void TestAravis::aSearchOfOneTransportLeavesTheOtherAlone()
{
    FakeUsbCameras usb(kUsbCameras);
    startFake("TST012");
    GvcpCounter counter;
    QVERIFY(counter.ready());
    CameraDeviceList list{};

    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_USB3, &list), 0);
    QCOMPARE(list.deviceCount, 2u);
    QCOMPARE(counter.sent(GvcpCounter::Discovery), 0);
    const qint64 looks = usb.busLooks();
    QVERIFY(looks > 0);

    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_GIGE, &list), 0);
    QCOMPARE(list.deviceCount, 1u);
    QVERIFY(counter.sent(GvcpCounter::Discovery) > 0);
    QCOMPARE(usb.busLooks(), looks);
}

// An open handle on the USB3 camera of that serial, from a fresh enumeration.
static void *openUsb3(const char *serial, CameraDeviceList &list)
{
    std::memset(&list, 0, sizeof list);
    if (MV_CC_EnumDevices(CAMERA_TL_USB3, &list) != 0)
        return nullptr;
    for (unsigned int i = 0; i < list.deviceCount; ++i) {
        if (std::strcmp(list.devices[i]->special.usb3.serialNumber, serial) != 0)
            continue;
        void *handle = nullptr;
        if (MV_CC_CreateHandle(&handle, list.devices[i]) != 0)
            return nullptr;
        if (MV_CC_OpenDevice(handle, CAMERA_ACCESS_EXCLUSIVE, 0) != 0) {
            MV_CC_DestroyHandle(handle);
            return nullptr;
        }
        return handle;
    }
    return nullptr;
}

// aravis's USB3Vision protocol decides the transport; the texts are cut to
// their fields, the device id kept whole where the record came from.
void TestAravis::usb3Records()
{
    const QString longModel(100, QLatin1Char('m'));
    const QString longSerial(100, QLatin1Char('s'));
    FakeUsbCameras usb(kUsbCameras + QStringLiteral(",TessavoLong:%1:%2").arg(longModel, longSerial));
    QVERIFY(usb.ready());
    startFake("GIGE01");
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &list), 0);
    QCOMPARE(list.deviceCount, 4u);
    QStringList seen;
    for (unsigned int i = 0; i < list.deviceCount; ++i) {
        const CameraDeviceInfo &info = *list.devices[i];
        if (info.transportLayerType == CAMERA_TL_GIGE) {
            seen << QStringLiteral("gige %1 %2").arg(info.special.gige.modelName, info.special.gige.serialNumber);
        } else {
            QCOMPARE(info.transportLayerType, CAMERA_TL_USB3);
            seen << QStringLiteral("usb3 %1 %2 %3 %4")
                        .arg(info.special.usb3.modelName, info.special.usb3.serialNumber, info.special.usb3.deviceGuid,
                             info.special.usb3.vendorName);
        }
    }
    seen.sort();
    QCOMPARE(seen,
             (QStringList{"gige Fake GIGE01", "usb3 FakeU3V U3V0001 Tessavo-FAKEU3VU3V0001-U3V0001 Tessavo",
                          "usb3 FakeU3V U3V0002 Tessavo-FAKEU3VU3V0002-U3V0002 Tessavo",
                          "usb3 " + longModel + " " + QString(63, QLatin1Char('s'))
                              + " TessavoLong-FAKEU3Vssssssssssss-" + QString(31, QLatin1Char('s')) + " TessavoLong"}));

    // A USB3-only search lists no GigE camera, nor a device of aravis's
    // other protocols (its own fake interface, enabled here).
    arv_enable_interface("Fake");
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_USB3, &list), 0);
    arv_disable_interface("Fake");
    QCOMPARE(list.deviceCount, 3u);
    // The long one opens from its record, whose device id aravis keeps whole.
    for (unsigned int i = 0; i < list.deviceCount; ++i) {
        void *handle = nullptr;
        QCOMPARE(MV_CC_CreateHandle(&handle, list.devices[i]), 0);
        QCOMPARE(MV_CC_OpenDevice(handle, CAMERA_ACCESS_EXCLUSIVE, 0), 0);
        QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    }
}

void TestAravis::usb3WriteReadRoundTrip_data()
{
    QTest::addColumn<qint64>("address");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("result");

    QTest::newRow("the block") << qint64(0x7200000) << qint64(512) << 0;
    QTest::newRow("the last 512 bytes") << qint64(0x7200000 + 4096 - 512) << qint64(512) << 0;
    QTest::newRow("past the memory") << qint64(0x7200000 + 4096 - 256) << qint64(512) << CAMERA_E_ADDRESS;
    // 64-bit addresses: not refused here, the camera answers for its own memory.
    QTest::newRow("beyond 32 bits") << qint64(0x107200000) << qint64(512) << CAMERA_E_ADDRESS;
    QTest::newRow("the most one call takes")
        << qint64(0x7200000) << qint64(CAMERA_MAX_MEMORY_ACCESS) << CAMERA_E_ADDRESS;
    QTest::newRow("over the most") << qint64(0x7200000) << qint64(CAMERA_MAX_MEMORY_ACCESS + 1) << CAMERA_E_PARAMETER;
}

void TestAravis::usb3WriteReadRoundTrip()
{
    QFETCH(qint64, address);
    QFETCH(qint64, length);
    QFETCH(int, result);

    FakeUsbCameras usb(kUsbCameras);
    CameraDeviceList list{};
    void *handle = openUsb3("U3V0002", list);
    QVERIFY(handle);
    QByteArray written(int(length), '\0');
    for (int i = 0; i < written.size(); ++i)
        written[i] = char(i * 13 + 5);
    QCOMPARE(MV_CC_WriteMemory(handle, written.constData(), address, length), result);
    QByteArray read(int(length), '\x42');
    QCOMPARE(MV_CC_ReadMemory(handle, read.data(), address, length), result);
    QCOMPARE(read, result == 0 ? written : QByteArray(int(length), '\x42'));
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    // The bytes reached the camera's own memory, and only that camera's.
    if (address == 0x7200000 && result == 0)
        QCOMPARE(usb.memory(QStringLiteral("U3V0002")), written);
    QVERIFY(usb.memory(QStringLiteral("U3V0001")).isEmpty());
}

// Another program has claimed the camera: access denied from open, and
// nothing alarming said for it.
void TestAravis::usb3HeldByAnotherIsAccessDenied()
{
    FakeUsbCameras usb(kUsbCameras);
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_USB3, &list), 0);
    QCOMPARE(list.deviceCount, 2u);
    QVERIFY(usb.holdElsewhere(QStringLiteral("U3V0001")));
    NoticeCapture notices;
    for (unsigned int mode : {CAMERA_ACCESS_EXCLUSIVE, CAMERA_ACCESS_MONITOR}) {
        void *handle = nullptr;
        QCOMPARE(MV_CC_CreateHandle(&handle, list.devices[0]), 0);
        QCOMPARE(MV_CC_OpenDevice(handle, mode, 0), CAMERA_E_ACCESS_DENIED);
        QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    }
    QCOMPARE(notices.lines().filter(QRegularExpression(QStringLiteral("^tessavo\\.aravis: "))), QStringList());
    // Its own handle on the same camera is held too: the claim is the camera's.
    usb.release();
    void *first = openUsb3("U3V0001", list);
    QVERIFY(first);
    void *second = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&second, list.devices[0]), 0);
    QCOMPARE(MV_CC_OpenDevice(second, CAMERA_ACCESS_EXCLUSIVE, 0), CAMERA_E_ACCESS_DENIED);
    QCOMPARE(MV_CC_DestroyHandle(second), 0);
    QCOMPARE(MV_CC_DestroyHandle(first), 0);
}

// Pulled out while open: not found, at once and from then on; plugged back
// in, a new search finds it and a new handle uses it.
void TestAravis::usb3UnpluggedWhileOpenIsNotFound()
{
    FakeUsbCameras usb(kUsbCameras);
    CameraDeviceList list{};
    void *handle = openUsb3("U3V0001", list);
    QVERIFY(handle);
    const QByteArray block(512, '\x61');
    QCOMPARE(MV_CC_WriteMemory(handle, block.constData(), 0x7200000, 512), 0);

    usb.unplug(QStringLiteral("U3V0001"));
    QByteArray read(512, '\0');
    QCOMPARE(MV_CC_ReadMemory(handle, read.data(), 0x7200000, 512), CAMERA_E_NOT_FOUND);
    QCOMPARE(MV_CC_WriteMemory(handle, block.constData(), 0x7200000, 512), CAMERA_E_NOT_FOUND);
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_USB3, &list), 0);
    QCOMPARE(list.deviceCount, 1u);

    usb.plugBackIn(QStringLiteral("U3V0001"));
    QCOMPARE(MV_CC_ReadMemory(handle, read.data(), 0x7200000, 512), CAMERA_E_NOT_FOUND);
    QCOMPARE(MV_CC_CloseDevice(handle), 0);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    void *again = openUsb3("U3V0001", list);
    QVERIFY(again);
    QCOMPARE(MV_CC_ReadMemory(again, read.data(), 0x7200000, 512), 0);
    QCOMPARE(read, block);
    QCOMPARE(MV_CC_DestroyHandle(again), 0);

    // Unplugged between the search and the open: not found either.
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_USB3, &list), 0);
    unsigned int first = 0;
    while (first < list.deviceCount && std::strcmp(list.devices[first]->special.usb3.serialNumber, "U3V0001") != 0)
        ++first;
    QVERIFY(first < list.deviceCount);
    void *late = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&late, list.devices[first]), 0);
    usb.unplug(QStringLiteral("U3V0001"));
    QCOMPARE(MV_CC_OpenDevice(late, CAMERA_ACCESS_EXCLUSIVE, 0), CAMERA_E_NOT_FOUND);
    QCOMPARE(MV_CC_DestroyHandle(late), 0);
}

// Without the udev rule the camera is missing from aravis's list: said once,
// naming the rule.
void TestAravis::usb3WithoutPermissionIsSaidOnce()
{
    FakeUsbCameras usb(kUsbCameras);
    usb.deny(QStringLiteral("U3V0002"));
    NoticeCapture notices;
    CameraDeviceList list{};
    for (int search = 0; search < 2; ++search) {
        QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &list), 0);
        QCOMPARE(list.deviceCount, 1u);
        QCOMPARE(QByteArray(list.devices[0]->special.usb3.serialNumber), QByteArray("U3V0001"));
    }
    QCOMPARE(
        notices.lines(),
        QStringList{QStringLiteral(
            "tessavo.aravis: a USB3 Vision camera (USB id 1d50:6001) this user may not open: "
            "install the udev rule 60-tessavo.rules (the tessavo package puts it in "
            "/lib/udev/rules.d; the README, /usr/share/doc/tessavo/README.md, has the line), then plug the camera in again")});
}

void TestAravis::usb3OpenFailuresThatAreNotPermission_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<unsigned int>("denied");

    // libusb's codes: LIBUSB_ERROR_ACCESS, _NO_DEVICE, _IO.
    QTest::newRow("no permission") << -3 << 1u;
    QTest::newRow("gone") << -4 << 0u;
    QTest::newRow("an I/O error") << -1 << 0u;
}

// Only a device this user may not open is one the udev rule would help.
void TestAravis::usb3OpenFailuresThatAreNotPermission()
{
    QFETCH(int, code);
    QFETCH(unsigned int, denied);

    FakeUsbCameras usb(kUsbCameras);
    usb.failOpens(QStringLiteral("U3V0002"), code);
    CameraDeviceList list{};
    QCOMPARE(CAMERA_EnumDeniedDevices(&list), 0);
    QCOMPARE(list.deviceCount, denied);
    if (denied) {
        QCOMPARE(list.devices[0]->transportLayerType, CAMERA_TL_USB3);
        QCOMPARE(list.devices[0]->special.usb3.productId, 0x6001u);
    }
}

// A device this user may not open may be the open camera itself (its node
// given new rights): a failed call then is what it is, not "gone" for good.
void TestAravis::usb3DeniedMayStillBeTheOpenCamera()
{
    FakeUsbCameras usb(kUsbCameras);
    CameraDeviceList list{};
    void *handle = openUsb3("U3V0001", list);
    QVERIFY(handle);
    usb.deny(QStringLiteral("U3V0001"));
    QByteArray read(512, '\0');
    QCOMPARE(MV_CC_ReadMemory(handle, read.data(), 0x7300000, 512), CAMERA_E_ADDRESS);
    QCOMPARE(MV_CC_ReadMemory(handle, read.data(), 0x7200000, 512), 0);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
}

// What a camera on loopback answers a discovery with, from a socket beside
// the search: a DISCOVERY_ACK to the request's id, spoilt as the row says.
enum class Spoilt { Nothing, Truncated, BadStatus, OtherCommand, OtherRequest, NoAddress };
Q_DECLARE_METATYPE(Spoilt)

void TestAravis::aSearchTakesNoPhantom_data()
{
    QTest::addColumn<Spoilt>("spoilt");
    QTest::addColumn<int>("cameras");
    QTest::newRow("a whole answer") << Spoilt::Nothing << 1;
    QTest::newRow("truncated") << Spoilt::Truncated << 0;
    QTest::newRow("an error status") << Spoilt::BadStatus << 0;
    QTest::newRow("another acknowledgement") << Spoilt::OtherCommand << 0;
    QTest::newRow("to another request") << Spoilt::OtherRequest << 0;
    QTest::newRow("from no address") << Spoilt::NoAddress << 0;
}

// Every search of the command-line program reads its answers through the
// watch: a malformed answer is no camera, whatever it claims.
void TestAravis::aSearchTakesNoPhantom()
{
    QFETCH(Spoilt, spoilt);
    QFETCH(int, cameras);

    const int camera = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(camera, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in all{};
    all.sin_family = AF_INET;
    all.sin_port = htons(3956);
    all.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    QCOMPARE(::bind(camera, reinterpret_cast<const sockaddr *>(&all), sizeof all), 0);
    void *watch = nullptr;
    QCOMPARE(CAMERA_GigEWatchOpen(&watch), 0);
    QCOMPARE(CAMERA_GigEWatchSend(watch), 0);

    uint8_t command[64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    pollfd in{camera, POLLIN, 0};
    QVERIFY(::poll(&in, 1, 2000) == 1);
    QVERIFY(::recvfrom(camera, command, sizeof command, 0, reinterpret_cast<sockaddr *>(&from), &length) >= 8);
    QByteArray ack(8 + 0xf8, '\0');
    ack[3] = 0x03; // DISCOVERY_ACK
    ack[5] = char(0xf8);
    ack[6] = char(command[6]);
    ack[7] = char(command[7]);
    ack.replace(8 + 0x0a, 6, QByteArray::fromHex("02aabbccddee"));
    ack.replace(8 + 0x24, 4, QByteArray::fromHex("7f000001"));
    ack.replace(8 + 0x34, 4, QByteArray::fromHex("ff000000"));
    ack.replace(8 + 0x68, 5, "Ghost");
    ack.replace(8 + 0xd8, 6, "LINE01");
    switch (spoilt) {
    case Spoilt::Nothing:
        break;
    case Spoilt::Truncated:
        ack.chop(40);
        break;
    case Spoilt::BadStatus:
        ack[0] = char(0x80);
        ack[1] = 0x06;
        break;
    case Spoilt::OtherCommand:
        ack[3] = char(0x81);
        break;
    case Spoilt::OtherRequest:
        ack[7] = char(ack[7] + 1);
        break;
    case Spoilt::NoAddress:
        ack.replace(8 + 0x24, 4, QByteArray(4, '\0'));
        break;
    }
    QCOMPARE(::sendto(camera, ack.constData(), std::size_t(ack.size()), 0, reinterpret_cast<const sockaddr *>(&from),
                      length),
             ssize_t(ack.size()));
    ::close(camera);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CameraDeviceInfo heard[2] = {};
    unsigned int count = 0;
    CameraWatchState state{};
    QCOMPARE(CAMERA_GigEWatchRead(watch, heard, 2, &count, &state), 0);
    QCOMPARE(int(count), cameras);
    if (cameras)
        QCOMPARE(QByteArray(heard[0].special.gige.serialNumber), QByteArray("LINE01"));
    QCOMPARE(CAMERA_GigEWatchClose(watch), 0);
}

QTEST_APPLESS_MAIN(TestAravis)
#include "tst_aravis.moc"
