#include "camera/cameracontrol.h"
#include "camera/librarysupport.h"
#include "camera/simulated/simulatedcameras.h"

#include <QTest>

#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using simulated::CameraSpec;
using simulated::Transport;

// What the simulated library promises every caller, as a real one would.
class TestSimulated : public QObject
{
    Q_OBJECT

private slots:
    void init() { simulated::reset(); }
    void parse_data();
    void parse();
    void enumerationFiltersByMask();
    void enumerationStopsAt256();
    void recordsStayUntilNextEnumeration();
    void handleLifecycle();
    void longTextsAreCut_data();
    void longTextsAreCut();
    void copiedTextStaysInItsField();
    void memoryAccessStaysInBounds_data();
    void memoryAccessStaysInBounds();
    void exclusiveOpen();
    void unpluggedCameraFails();
    void injectedFailures();
    void acknowledgementsLostAndWritesLost();
    void parseFailures_data();
    void parseFailures();
    void oneCameraFailsAlways();
    void memoryLastsInAFolder();
    void memoryFilesOfTheWrongSizeAreIgnored_data();
    void memoryFilesOfTheWrongSizeAreIgnored();
    void memoryFilesThatAreNotRegularFiles_data();
    void memoryFilesThatAreNotRegularFiles();
    void heldByAnotherProcess_data();
    void heldByAnotherProcess();
    void parseDelay_data();
    void parseDelay();
};

// Lines of the simulated cameras' own category, while it lives.
class WarningCapture
{
public:
    WarningCapture() { s_lines.clear(), m_previous = qInstallMessageHandler(handle); }
    ~WarningCapture() { qInstallMessageHandler(m_previous); }
    QStringList lines() const { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && QByteArray(context.category) == "tessavo.simulated")
            s_lines << message;
    }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// An open handle on the camera of that index of the latest setCameras.
static void *openCamera(int index)
{
    CameraDeviceList list{};
    void *handle = nullptr;
    if (MV_CC_EnumDevices(5, &list) != 0 || MV_CC_CreateHandle(&handle, list.devices[index]) != 0
        || MV_CC_OpenDevice(handle, 1, 0) != 0)
        return nullptr;
    return handle;
}

void TestSimulated::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("cameras"); // transport:model:serial

    QTest::newRow("empty") << "" << true << QStringList();
    QTest::newRow("blank") << "  " << true << QStringList();
    QTest::newRow("one usb3") << "M:S" << true << QStringList{"usb3:M:S"};
    QTest::newRow("prefixes") << "gige:ModelG:G001, usb3:ModelU:U002" << true
                              << QStringList{"gige:ModelG:G001", "usb3:ModelU:U002"};
    QTest::newRow("no serial") << "M" << false << QStringList();
    QTest::newRow("empty serial") << "M:" << false << QStringList();
    QTest::newRow("empty model") << "gige::S" << false << QStringList();
    QTest::newRow("too many colons") << "M:S:X" << false << QStringList();
    QTest::newRow("unknown prefix") << "usb2:M:S" << false << QStringList();
    QTest::newRow("empty entry") << "M:S,,N:T" << false << QStringList();
    QTest::newRow("model too long") << QString(64, QLatin1Char('m')) + ":S" << false << QStringList();
    QTest::newRow("longest model") << QString(63, QLatin1Char('m')) + ":S" << true
                                   << QStringList{"usb3:" + QString(63, QLatin1Char('m')) + ":S"};
    // Cameras are picked by serial: two with one serial would be written together.
    QTest::newRow("a serial twice") << "M:S,N:S" << false << QStringList();
    QTest::newRow("a serial twice, two transports") << "gige:M:S,usb3:N:S" << false << QStringList();
}

void TestSimulated::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QStringList, cameras);

    QString error;
    const auto parsed = simulated::parseCameraList(text, &error);
    QCOMPARE(bool(parsed), ok);
    if (!ok) {
        QVERIFY2(error.contains(QLatin1String("malformed entry"))
                     || error
                            == QLatin1String("the serial \"S\" is given twice (each camera needs a serial of its own)"),
                 qPrintable(error));
        return;
    }
    QStringList got;
    for (const CameraSpec &c : *parsed)
        got << QStringLiteral("%1:%2:%3").arg(c.transport == Transport::GigE ? "gige" : "usb3", c.model, c.serial);
    QCOMPARE(got, cameras);
}

static std::vector<CameraSpec> twoCameras()
{
    return {{Transport::GigE, "ModelG", "G001"}, {Transport::Usb3, "ModelU", "U002"}};
}

void TestSimulated::enumerationFiltersByMask()
{
    simulated::setCameras(twoCameras());
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_GIGE, &list), 0);
    QCOMPARE(list.deviceCount, 1u);
    QCOMPARE(list.devices[0]->transportLayerType, CAMERA_TL_GIGE);
    QCOMPARE(QByteArray(list.devices[0]->special.gige.serialNumber), QByteArray("G001"));
    QCOMPARE(list.devices[0]->special.gige.currentIp, 0x7f000001u);
    QVERIFY(!list.devices[1]);

    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_USB3, &list), 0);
    QCOMPARE(list.deviceCount, 1u);
    QCOMPARE(QByteArray(list.devices[0]->special.usb3.modelName), QByteArray("ModelU"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(list.devices[0]) + 428), QByteArray("U002"));

    QCOMPARE(MV_CC_EnumDevices(0x2, &list), CAMERA_E_SUPPORT);
    QCOMPARE(MV_CC_EnumDevices(5, nullptr), CAMERA_E_PARAMETER);
}

void TestSimulated::enumerationStopsAt256()
{
    std::vector<CameraSpec> many;
    many.reserve(300);
    for (int i = 0; i < 300; ++i)
        many.push_back({Transport::Usb3, "M", QString::number(i)});
    simulated::setCameras(many);
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    QCOMPARE(list.deviceCount, 256u);
    QCOMPARE(QByteArray(list.devices[255]->special.usb3.serialNumber), QByteArray("255"));
}

void TestSimulated::recordsStayUntilNextEnumeration()
{
    simulated::setCameras(twoCameras());
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    const CameraDeviceInfo *first = list.devices[0];
    void *handle = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&handle, first), 0);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), 0);
    simulated::setCameras({});
    QCOMPARE(QByteArray(first->special.gige.modelName), QByteArray("ModelG"));
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
}

void TestSimulated::handleLifecycle()
{
    simulated::setCameras(twoCameras());
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    char buffer[512] = {};

    QCOMPARE(MV_CC_CreateHandle(nullptr, list.devices[0]), CAMERA_E_PARAMETER);
    void *handle = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&handle, nullptr), CAMERA_E_PARAMETER);

    QCOMPARE(MV_CC_CreateHandle(&handle, list.devices[1]), 0);
    QVERIFY(handle);
    // Created but not open.
    QCOMPARE(MV_CC_ReadMemory(handle, buffer, simulated::kMemoryBase, 512), CAMERA_E_CALLORDER);
    QCOMPARE(MV_CC_WriteMemory(handle, buffer, simulated::kMemoryBase, 512), CAMERA_E_CALLORDER);
    QCOMPARE(MV_CC_CloseDevice(handle), CAMERA_E_CALLORDER);
    QCOMPARE(MV_CC_OpenDevice(handle, 2, 0), CAMERA_E_SUPPORT);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), 0);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), CAMERA_E_CALLORDER);
    QCOMPARE(MV_CC_ReadMemory(handle, buffer, simulated::kMemoryBase, 512), 0);
    QCOMPARE(MV_CC_CloseDevice(handle), 0);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    QCOMPARE(simulated::liveHandleCount(), 0);

    // Destroyed, and a handle that never was: every call fails.
    for (void *dead : {handle, reinterpret_cast<void *>(0x5000), static_cast<void *>(nullptr)}) {
        QCOMPARE(MV_CC_OpenDevice(dead, 1, 0), CAMERA_E_HANDLE);
        QCOMPARE(MV_CC_ReadMemory(dead, buffer, simulated::kMemoryBase, 512), CAMERA_E_HANDLE);
        QCOMPARE(MV_CC_WriteMemory(dead, buffer, simulated::kMemoryBase, 512), CAMERA_E_HANDLE);
        QCOMPARE(MV_CC_CloseDevice(dead), CAMERA_E_HANDLE);
        QCOMPARE(MV_CC_DestroyHandle(dead), CAMERA_E_HANDLE);
    }

    // A new handle never takes the number of a destroyed one.
    void *next = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&next, list.devices[1]), 0);
    QVERIFY(next != handle);
}

void TestSimulated::longTextsAreCut_data()
{
    QTest::addColumn<bool>("gige");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("modelLength");
    QTest::addColumn<int>("serialLength");

    // GigE fields are 64 bytes; the USB3 model has 256, its serial 64.
    QTest::newRow("gige, 100 characters") << true << 100 << 63 << 63;
    QTest::newRow("usb3, 100 characters") << false << 100 << 100 << 63;
    QTest::newRow("gige, 63 characters fit") << true << 63 << 63 << 63;
    QTest::newRow("usb3, 300 characters") << false << 300 << 255 << 63;
}

void TestSimulated::longTextsAreCut()
{
    QFETCH(bool, gige);
    QFETCH(int, length);
    QFETCH(int, modelLength);
    QFETCH(int, serialLength);

    const QString model(length, QLatin1Char('m'));
    const QString serial(length, QLatin1Char('s'));
    simulated::setCameras({{gige ? Transport::GigE : Transport::Usb3, model, serial}});
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    QCOMPARE(list.deviceCount, 1u);
    const CameraDeviceInfo &info = *list.devices[0];
    // Each field ends with its NUL inside itself, and the next field is untouched.
    if (gige) {
        const auto &g = info.special.gige;
        QCOMPARE(QByteArray(g.modelName, sizeof g.modelName), QByteArray(modelLength, 'm').leftJustified(64, '\0'));
        QCOMPARE(QByteArray(g.serialNumber, sizeof g.serialNumber),
                 QByteArray(serialLength, 's').leftJustified(64, '\0'));
        QCOMPARE(QByteArray(g.userDefinedName, sizeof g.userDefinedName), QByteArray(64, '\0'));
    } else {
        const auto &u = info.special.usb3;
        QCOMPARE(QByteArray(u.modelName, sizeof u.modelName), QByteArray(modelLength, 'm').leftJustified(256, '\0'));
        QCOMPARE(QByteArray(u.serialNumber, sizeof u.serialNumber),
                 QByteArray(serialLength, 's').leftJustified(64, '\0'));
        QCOMPARE(QByteArray(u.deviceVersion, sizeof u.deviceVersion), QByteArray(64, '\0'));
    }
}

// What the aravis library does with the texts aravis hands out.
void TestSimulated::copiedTextStaysInItsField()
{
    struct
    {
        char field[64];
        char guard[8];
    } record;
    std::memset(&record, 'g', sizeof record);
    const QByteArray text(100, 't');
    librarysupport::copyText(record.field, sizeof record.field, text.constData());
    QCOMPARE(QByteArray(record.field, 64), QByteArray(63, 't') + '\0');
    QCOMPARE(QByteArray(record.guard, 8), QByteArray(8, 'g'));

    librarysupport::copyText(record.field, sizeof record.field, nullptr);
    QCOMPARE(record.field[0], '\0');
}

void TestSimulated::memoryAccessStaysInBounds_data()
{
    QTest::addColumn<qint64>("address");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<int>("result");

    const qint64 base = simulated::kMemoryBase;
    QTest::newRow("whole block") << base << qint64(512) << 0;
    QTest::newRow("last byte") << base + 511 << qint64(1) << 0;
    QTest::newRow("past the end") << base + 511 << qint64(2) << CAMERA_E_ADDRESS;
    QTest::newRow("before") << base - 1 << qint64(4) << CAMERA_E_ADDRESS;
    QTest::newRow("address zero") << qint64(0) << qint64(4) << CAMERA_E_ADDRESS;
    QTest::newRow("huge address") << qint64(0x7fffffffffffff00) << qint64(512) << CAMERA_E_ADDRESS;
    QTest::newRow("zero length") << base << qint64(0) << CAMERA_E_PARAMETER;
    QTest::newRow("negative length") << base << qint64(-1) << CAMERA_E_PARAMETER;
    // At the limit the size is fine and the range is what the memory refuses.
    QTest::newRow("at the limit") << base << qint64(CAMERA_MAX_MEMORY_ACCESS) << CAMERA_E_ADDRESS;
    QTest::newRow("over the limit") << base << qint64(CAMERA_MAX_MEMORY_ACCESS + 1) << CAMERA_E_PARAMETER;
}

void TestSimulated::memoryAccessStaysInBounds()
{
    QFETCH(qint64, address);
    QFETCH(qint64, length);
    QFETCH(int, result);

    simulated::setCameras(twoCameras());
    simulated::setMemory(0, simulated::kMemoryBase, QByteArray(512, '\x5a'));
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    void *handle = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&handle, list.devices[0]), 0);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), 0);

    // Guard bytes around the caller's buffer must survive.
    QByteArray buffer(600, '\x11');
    const qint64 room = std::max<qint64>(0, std::min<qint64>(length, 512));
    QCOMPARE(MV_CC_ReadMemory(handle, buffer.data() + 8, address, length), result);
    const QByteArray expectedRead = result == 0 ? QByteArray(int(room), '\x5a') : QByteArray(int(room), '\x11');
    QCOMPARE(buffer.mid(8, int(room)), expectedRead);
    QCOMPARE(buffer.mid(8 + int(room)), QByteArray(600 - 8 - int(room), '\x11'));
    QCOMPARE(buffer.left(8), QByteArray(8, '\x11'));

    const QByteArray source(600, '\x22');
    QCOMPARE(MV_CC_WriteMemory(handle, source.constData(), address, length), result);
    const QByteArray memory = simulated::memory(0);
    if (result == 0)
        QCOMPARE(memory.mid(int(address - simulated::kMemoryBase), int(length)), QByteArray(int(length), '\x22'));
    else
        QCOMPARE(memory, QByteArray(512, '\x5a'));

    QCOMPARE(MV_CC_ReadMemory(handle, nullptr, simulated::kMemoryBase, 4), CAMERA_E_PARAMETER);
    QCOMPARE(MV_CC_WriteMemory(handle, nullptr, simulated::kMemoryBase, 4), CAMERA_E_PARAMETER);
}

void TestSimulated::exclusiveOpen()
{
    simulated::setCameras(twoCameras());
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    void *a = nullptr;
    void *b = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&a, list.devices[0]), 0);
    QCOMPARE(MV_CC_CreateHandle(&b, list.devices[0]), 0);
    QCOMPARE(MV_CC_OpenDevice(a, 1, 0), 0);
    QCOMPARE(MV_CC_OpenDevice(b, 1, 0), CAMERA_E_ACCESS_DENIED);
    QCOMPARE(MV_CC_CloseDevice(a), 0);
    QCOMPARE(MV_CC_OpenDevice(b, 1, 0), 0);
}

void TestSimulated::unpluggedCameraFails()
{
    simulated::setCameras(twoCameras());
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    void *handle = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&handle, list.devices[1]), 0);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), 0);
    simulated::setCameras({twoCameras()[0]});
    char buffer[512];
    QCOMPARE(MV_CC_ReadMemory(handle, buffer, simulated::kMemoryBase, 512), CAMERA_E_NOT_FOUND);
    QCOMPARE(MV_CC_CloseDevice(handle), 0);
    QCOMPARE(MV_CC_OpenDevice(handle, 1, 0), CAMERA_E_NOT_FOUND);
}

void TestSimulated::injectedFailures()
{
    simulated::setCameras(twoCameras());
    CameraDeviceList list{};
    simulated::failNext(QStringLiteral("MV_CC_EnumDevices"), CAMERA_E_TIMEOUT);
    QCOMPARE(MV_CC_EnumDevices(5, &list), CAMERA_E_TIMEOUT);
    QCOMPARE(list.deviceCount, 0u);
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);

    simulated::failAlways(QStringLiteral("MV_CC_EnumDevices"), CAMERA_E_PROTOCOL);
    QCOMPARE(MV_CC_EnumDevices(5, &list), CAMERA_E_PROTOCOL);
    QCOMPARE(MV_CC_EnumDevices(5, &list), CAMERA_E_PROTOCOL);
    simulated::clearFailures();
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);

    QCOMPARE(simulated::journal(), QStringList(QVector<QString>(5, QStringLiteral("MV_CC_EnumDevices(5)")).toList()));
}

void TestSimulated::acknowledgementsLostAndWritesLost()
{
    simulated::setCameras(twoCameras());
    void *handle = openCamera(0);
    QVERIFY(handle);
    const QByteArray block(512, '\x33');

    // The write lands, and its caller hears of a failure.
    simulated::failNextAfterEffect(QStringLiteral("MV_CC_WriteMemory"), CAMERA_E_TIMEOUT);
    QCOMPARE(MV_CC_WriteMemory(handle, block.constData(), simulated::kMemoryBase, 512), CAMERA_E_TIMEOUT);
    QCOMPARE(simulated::memory(0), block);

    // The write is acknowledged, and nothing lands.
    simulated::loseNextWrite();
    const QByteArray other(512, '\x44');
    QCOMPARE(MV_CC_WriteMemory(handle, other.constData(), simulated::kMemoryBase, 512), 0);
    QCOMPARE(simulated::memory(0), block);

    // Each only once.
    QCOMPARE(MV_CC_WriteMemory(handle, other.constData(), simulated::kMemoryBase, 512), 0);
    QCOMPARE(simulated::memory(0), other);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
}

void TestSimulated::parseFailures_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("failures"); // serial:function:code in decimal

    QTest::newRow("empty") << "" << true << QStringList();
    QTest::newRow("one") << "S2:MV_CC_OpenDevice:80000005" << true
                         << QStringList{"S2:MV_CC_OpenDevice:" + QString::number(CAMERA_E_ACCESS_DENIED)};
    QTest::newRow("two, 0x") << "S1:MV_CC_WriteMemory:0x80000006, S3:MV_CC_CloseDevice:1f" << true
                             << QStringList{"S1:MV_CC_WriteMemory:" + QString::number(CAMERA_E_TIMEOUT),
                                            "S3:MV_CC_CloseDevice:31"};
    QTest::newRow("unknown function") << "S1:MV_CC_Reboot:80000005" << false << QStringList();
    QTest::newRow("enumeration has no camera") << "S1:MV_CC_EnumDevices:80000005" << false << QStringList();
    QTest::newRow("no code") << "S1:MV_CC_OpenDevice" << false << QStringList();
    QTest::newRow("code 0 is no failure") << "S1:MV_CC_OpenDevice:0" << false << QStringList();
    QTest::newRow("not hex") << "S1:MV_CC_OpenDevice:8000000g" << false << QStringList();
    QTest::newRow("no serial") << ":MV_CC_OpenDevice:80000005" << false << QStringList();
    QTest::newRow("a fourth field") << "S1:MV_CC_OpenDevice:80000005:x" << false << QStringList();
    QTest::newRow("the record of an open camera")
        << "S1:MV_CC_GetDeviceInfo:80000007" << true
        << QStringList{"S1:MV_CC_GetDeviceInfo:" + QString::number(CAMERA_E_NOT_FOUND)};
}

void TestSimulated::parseFailures()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QStringList, failures);

    QString error;
    const auto parsed = simulated::parseFailureList(text, &error);
    QCOMPARE(bool(parsed), ok);
    if (!ok) {
        QVERIFY(error.contains(QLatin1String("malformed entry")));
        return;
    }
    QStringList got;
    for (const auto &f : *parsed)
        got << QStringLiteral("%1:%2:%3").arg(f.serial, f.function).arg(f.code);
    QCOMPARE(got, failures);
}

void TestSimulated::oneCameraFailsAlways()
{
    simulated::setCameras(twoCameras());
    simulated::failAlwaysFor(QStringLiteral("U002"), QStringLiteral("MV_CC_OpenDevice"), CAMERA_E_ACCESS_DENIED);
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    for (int round = 0; round < 2; ++round) {
        void *g = nullptr;
        void *u = nullptr;
        QCOMPARE(MV_CC_CreateHandle(&g, list.devices[0]), 0);
        QCOMPARE(MV_CC_CreateHandle(&u, list.devices[1]), 0);
        QCOMPARE(MV_CC_OpenDevice(u, 1, 0), CAMERA_E_ACCESS_DENIED);
        QCOMPARE(MV_CC_OpenDevice(g, 1, 0), 0);
        QCOMPARE(MV_CC_DestroyHandle(g), 0);
        QCOMPARE(MV_CC_DestroyHandle(u), 0);
    }
    simulated::clearFailures();
    void *u = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&u, list.devices[1]), 0);
    QCOMPARE(MV_CC_OpenDevice(u, 1, 0), 0);
    QCOMPARE(MV_CC_DestroyHandle(u), 0);
}

void TestSimulated::memoryLastsInAFolder()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qputenv("TESSAVO_SIMULATED_MEMORY", QFile::encodeName(folder.path()));
    // A serial that would name another folder stays a file name.
    const std::vector<CameraSpec> cameras{{Transport::GigE, "ModelG", "G/../1"}, {Transport::Usb3, "ModelU", "U002"}};
    simulated::setCameras(cameras);
    void *handle = openCamera(0);
    QVERIFY(handle);
    const QByteArray block = QByteArray::fromHex("020000000a0b").leftJustified(512, '\0');
    QCOMPARE(MV_CC_WriteMemory(handle, block.constData(), simulated::kMemoryBase, 512), 0);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);

    QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("*.mem")}, QDir::Files),
             QStringList{QStringLiteral("gige-G%2F..%2F1.mem")});
    QFile file(folder.filePath(QStringLiteral("gige-G%2F..%2F1.mem")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), block);

    // The next run finds it; a camera never written starts at zero.
    simulated::reset();
    simulated::setCameras(cameras);
    QCOMPARE(simulated::memory(0), block);
    QCOMPARE(simulated::memory(1), QByteArray(512, '\0'));

    // A write that cannot be kept fails and changes nothing: here a folder
    // stands where the file would go.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("usb3-U002.mem")));
    handle = openCamera(1);
    QVERIFY(handle);
    WarningCapture warnings;
    QCOMPARE(MV_CC_WriteMemory(handle, block.constData(), simulated::kMemoryBase, 512), CAMERA_E_RESOURCE);
    QCOMPARE(simulated::memory(1), QByteArray(512, '\0'));
    QCOMPARE(warnings.lines().size(), 1);
    QVERIFY2(warnings.lines().first().contains(QLatin1String("usb3-U002.mem cannot be written")),
             qPrintable(warnings.lines().first()));
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    qunsetenv("TESSAVO_SIMULATED_MEMORY");
}

void TestSimulated::memoryFilesOfTheWrongSizeAreIgnored_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("one short") << 511;
    QTest::newRow("one over") << 513;
    QTest::newRow("a page") << 4096;
}

void TestSimulated::memoryFilesOfTheWrongSizeAreIgnored()
{
    QFETCH(int, size);
    QTemporaryDir folder;
    qputenv("TESSAVO_SIMULATED_MEMORY", QFile::encodeName(folder.path()));
    QFile file(folder.filePath(QStringLiteral("usb3-U002.mem")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, '\x55'));
    file.close();

    WarningCapture warnings;
    simulated::setCameras({{Transport::Usb3, "ModelU", "U002"}});
    QCOMPARE(simulated::memory(0), QByteArray(512, '\0'));
    QCOMPARE(warnings.lines(),
             QStringList{QStringLiteral("TESSAVO_SIMULATED_MEMORY: %1 holds %2 bytes, not 512 - ignored")
                             .arg(file.fileName())
                             .arg(size)});
    qunsetenv("TESSAVO_SIMULATED_MEMORY");
}

void TestSimulated::memoryFilesThatAreNotRegularFiles_data()
{
    QTest::addColumn<bool>("symlink"); // or a folder in the file's place
    QTest::newRow("symlink") << true;
    QTest::newRow("folder") << false;
}

// Neither read nor written through, nor replaced: what it points to outside
// the folder stays as it was.
void TestSimulated::memoryFilesThatAreNotRegularFiles()
{
    QFETCH(bool, symlink);
    QTemporaryDir folder;
    QTemporaryDir outside;
    qputenv("TESSAVO_SIMULATED_MEMORY", QFile::encodeName(folder.path()));
    const QString target = outside.filePath(QStringLiteral("precious"));
    const QByteArray precious(512, '\x7e');
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(precious) == 512);
    file.close();
    const QString memoryFile = folder.filePath(QStringLiteral("usb3-U002.mem"));
    if (symlink)
        QVERIFY(QFile::link(target, memoryFile));
    else
        QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("usb3-U002.mem")));
    const QString what = symlink ? QStringLiteral("is a symbolic link, which is never followed")
                                 : QStringLiteral("is not a regular file");

    WarningCapture warnings;
    simulated::setCameras({{Transport::Usb3, "ModelU", "U002"}});
    QCOMPARE(simulated::memory(0), QByteArray(512, '\0'));
    void *handle = openCamera(0);
    QVERIFY(handle);
    const QByteArray block(512, '\x01');
    QCOMPARE(MV_CC_WriteMemory(handle, block.constData(), simulated::kMemoryBase, 512), CAMERA_E_RESOURCE);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    QCOMPARE(
        warnings.lines(),
        (QStringList{QStringLiteral("TESSAVO_SIMULATED_MEMORY: %1 %2 - ignored").arg(memoryFile, what),
                     QStringLiteral("TESSAVO_SIMULATED_MEMORY: %1 cannot be written: it %2").arg(memoryFile, what)}));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), precious);
    QCOMPARE(QFileInfo(memoryFile).isSymLink(), symlink);
    qunsetenv("TESSAVO_SIMULATED_MEMORY");
}

void TestSimulated::heldByAnotherProcess_data()
{
    QTest::addColumn<bool>("gige");
    QTest::addColumn<unsigned int>("mode");
    QTest::addColumn<int>("opened");
    QTest::addColumn<int>("written");

    const unsigned int exclusive = CAMERA_ACCESS_EXCLUSIVE;
    const unsigned int monitor = CAMERA_ACCESS_MONITOR;
    QTest::newRow("usb3, exclusive") << false << exclusive << CAMERA_E_ACCESS_DENIED << 0;
    QTest::newRow("usb3, monitor: a claimed interface is needed") << false << monitor << CAMERA_E_ACCESS_DENIED << 0;
    QTest::newRow("gige, exclusive") << true << exclusive << CAMERA_E_ACCESS_DENIED << 0;
    QTest::newRow("gige, monitor reads, never writes") << true << monitor << 0 << CAMERA_E_ACCESS_DENIED;
}

// Another process holds the camera: its lock beside the memory file is taken.
void TestSimulated::heldByAnotherProcess()
{
    QFETCH(bool, gige);
    QFETCH(unsigned int, mode);
    QFETCH(int, opened);
    QFETCH(int, written);

    QTemporaryDir folder;
    qputenv("TESSAVO_SIMULATED_MEMORY", QFile::encodeName(folder.path()));
    const CameraSpec camera{gige ? Transport::GigE : Transport::Usb3, "Model", "S1"};
    const QByteArray stored = QByteArray::fromHex("020000000a0b").leftJustified(512, '\0');
    QFile memoryFile(folder.filePath(QStringLiteral("%1-S1.mem").arg(gige ? "gige" : "usb3")));
    QVERIFY(memoryFile.open(QIODevice::WriteOnly) && memoryFile.write(stored) == 512);
    memoryFile.close();
    const int other =
        ::open(QFile::encodeName(folder.filePath(QStringLiteral("%1-S1.lock").arg(gige ? "gige" : "usb3"))).constData(),
               O_RDWR | O_CREAT, 0644);
    QVERIFY(other >= 0 && ::flock(other, LOCK_EX | LOCK_NB) == 0);

    simulated::setCameras({camera});
    CameraDeviceList list{};
    QCOMPARE(MV_CC_EnumDevices(5, &list), 0);
    void *handle = nullptr;
    QCOMPARE(MV_CC_CreateHandle(&handle, list.devices[0]), 0);
    QCOMPARE(MV_CC_OpenDevice(handle, mode, 0), opened);
    if (opened == 0) {
        QByteArray read(512, '\0');
        QCOMPARE(MV_CC_ReadMemory(handle, read.data(), simulated::kMemoryBase, 512), 0);
        QCOMPARE(read, stored);
        QCOMPARE(MV_CC_WriteMemory(handle, read.constData(), simulated::kMemoryBase, 512), written);
        QCOMPARE(MV_CC_CloseDevice(handle), 0);
    }
    // Once the other lets go, exclusive access is had.
    ::close(other);
    QCOMPARE(MV_CC_OpenDevice(handle, CAMERA_ACCESS_EXCLUSIVE, 0), 0);
    QCOMPARE(MV_CC_DestroyHandle(handle), 0);
    qunsetenv("TESSAVO_SIMULATED_MEMORY");
}

void TestSimulated::parseDelay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("delay"); // -1: refused

    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("some") << " 250 " << 250;
    QTest::newRow("a minute") << "60000" << 60000;
    QTest::newRow("past a minute") << "60001" << -1;
    QTest::newRow("negative") << "-1" << -1;
    QTest::newRow("not a number") << "10ms" << -1;
}

void TestSimulated::parseDelay()
{
    QFETCH(QString, text);
    QFETCH(int, delay);
    QString error;
    const auto parsed = simulated::parseDelay(text, &error);
    QCOMPARE(parsed.value_or(-1), delay);
    QCOMPARE(error.isEmpty(), delay >= 0);
}

QTEST_APPLESS_MAIN(TestSimulated)
#include "tst_simulated.moc"
