#include "camera/cameracontrol.h"
#include "camera/simulated/simulatedcameras.h"
#include "simulatedsupport.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <memory>

using simulated::Transport;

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
};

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

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
