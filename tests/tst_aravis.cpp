#include "camera/cameracontrol.h"

#include <arv.h>

#include <QtTest>

#include <cstring>
#include <functional>

// camera_aravis against aravis's own fake GigE Vision camera on loopback.
// Runs inside a private network namespace (see in-private-netns.sh). The fake
// camera keeps 64 KiB of memory: stay between 0x1000 and 0xFE00.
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
    void vanishedCameraTimesOut();
    void absentUsb3CameraIsNotFound();
    void refusedBeforeAnyTraffic_data();
    void refusedBeforeAnyTraffic();
    void lastGigEBlockGoesToTheCamera();
    void lostControlIsRefusedThenTakenBack();
    void controlLostToARestartIsTakenBack();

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

// The library's "Control of the camera at ... was lost" lines, written by
// aravis's heartbeat thread.
static QMutex s_lostMutex;
static QStringList s_lostLines;

static void recordLost(const gchar *, GLogLevelFlags, const gchar *message, gpointer)
{
    QMutexLocker lock(&s_lostMutex);
    s_lostLines << QString::fromUtf8(message);
}

static int lostLineCount()
{
    QMutexLocker lock(&s_lostMutex);
    return s_lostLines.size();
}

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
    g_log_set_handler("tessavo", G_LOG_LEVEL_MESSAGE, recordLost, nullptr);
    startFake("TST007");
    ArvFakeCamera *camera = arv_gv_fake_camera_get_fake_camera(m_fake);
    void *ours = openByAddress();
    QVERIFY(ours);
    QCOMPARE(MV_CC_WriteMemory(ours, pattern(1).constData(), 0x1000, 512), 0);

    // Every GVCP packet to the camera dropped, until aravis gives up on us.
    QVERIFY(nft("add table ip lossy\n"
                "add chain ip lossy out { type filter hook output priority 0; }\n"
                "add rule ip lossy out udp dport 3956 drop\n"));
    const bool noticed = waitFor([] { return lostLineCount() > 0; }, 20000);
    QVERIFY(nft("delete table ip lossy\n"));
    QVERIFY(noticed);
    QCOMPARE(s_lostLines.first(), QStringLiteral("Control of the camera at 127.0.0.1 was lost"));

    GError *error = nullptr;
    ArvDevice *other = arv_open_device("127.0.0.1", &error);
    g_clear_error(&error);
    QVERIFY(other && arv_gv_device_is_controller(ARV_GV_DEVICE(other)));
    QVERIFY(arv_device_write_memory(other, 0x1000, 512, pattern(2).data(), nullptr));

    QElapsedTimer timer;
    timer.start();
    const int refused = MV_CC_WriteMemory(ours, pattern(3).constData(), 0x1000, 512);
    const qint64 refusedAfter = timer.elapsed();
    qInfo("write on the lost handle: %llx after %lld ms", (unsigned long long)(qint64)refused, (long long)refusedAfter);
    QCOMPARE(refused, CAMERA_E_ACCESS_DENIED);
    QByteArray buffer(512, '\x42');
    QCOMPARE(MV_CC_ReadMemory(ours, buffer.data(), 0x1000, 512), CAMERA_E_ACCESS_DENIED);
    QCOMPARE(buffer, QByteArray(512, '\x42'));
    QByteArray theirs(512, '\0');
    QVERIFY(arv_device_read_memory(other, 0x1000, 512, theirs.data(), nullptr));
    QCOMPARE(theirs, pattern(2));

    g_object_unref(other); // leaves control
    QCOMPARE(MV_CC_WriteMemory(ours, pattern(3).constData(), 0x1000, 512), 0);
    QCOMPARE(MV_CC_ReadMemory(ours, buffer.data(), 0x1000, 512), 0);
    QCOMPARE(buffer, pattern(3));
    QCOMPARE(arv_fake_camera_get_control_channel_privilege(camera), 2u);
    QCOMPARE(MV_CC_DestroyHandle(ours), 0);
}

// A camera that restarts at the same address has forgotten its controller:
// our old handle takes control again before it writes, instead of writing as
// one of many.
void TestAravis::controlLostToARestartIsTakenBack()
{
    g_log_set_handler("tessavo", G_LOG_LEVEL_MESSAGE, recordLost, nullptr);
    startFake("TST008");
    void *ours = openByAddress();
    QVERIFY(ours);
    stopFake();
    startFake("TST008");
    QVERIFY(waitFor([] { return lostLineCount() > 0; }, 10000));
    QCOMPARE(arv_fake_camera_get_control_channel_privilege(arv_gv_fake_camera_get_fake_camera(m_fake)), 0u);

    QCOMPARE(MV_CC_WriteMemory(ours, pattern(4).constData(), 0x1000, 512), 0);
    ArvFakeCamera *camera = arv_gv_fake_camera_get_fake_camera(m_fake);
    QCOMPARE(arv_fake_camera_get_control_channel_privilege(camera), 2u);
    QByteArray stored(512, '\0');
    QVERIFY(arv_fake_camera_read_memory(camera, 0x1000, 512, stored.data()));
    QCOMPARE(stored, pattern(4));
    QCOMPARE(MV_CC_DestroyHandle(ours), 0);
}

QTEST_APPLESS_MAIN(TestAravis)
#include "tst_aravis.moc"
