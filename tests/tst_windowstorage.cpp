#include "camera/cameracontrol.h"
#include "camera/simulated/simulatedcameras.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <memory>

using simulated::Transport;

// Write and Read through the window, checked in the simulated camera's memory.
class TestWindowStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void write_data();
    void write();
    void refusedContent_data();
    void refusedContent();
    void noCameraDoesNothing();
    void digestRoundTrip();
    void read_data();
    void read();
    void failedWrite();
    void failedRead();
    void writesTheFirstCamera();

private:
    QTextEdit *teHex() { return m_window->findChild<QTextEdit *>(QStringLiteral("teHex")); }
    // Exactly one information box: the window's, "Warning", the text, OK.
    void checkWarning(const MessageBoxCloser &boxes, const QString &text)
    {
        QCOMPARE(boxes.boxes.size(), 1);
        const auto box = boxes.boxes.first();
        QCOMPARE(box.parent.data(), static_cast<QWidget *>(m_window.get()));
        QCOMPARE(box.title, QStringLiteral("Warning"));
        QCOMPARE(box.text, text);
        QCOMPARE(box.icon, QMessageBox::Information);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    std::unique_ptr<MainWindow> m_window;
};

static QByteArray blockWith(const QByteArray &head)
{
    QByteArray block(512, '\0');
    block.replace(0, head.size(), head);
    return block;
}

void TestWindowStorage::init()
{
    simulated::reset();
    simulated::setCameras({{Transport::Usb3, QStringLiteral("ModelU"), QStringLiteral("U002")},
                           {Transport::GigE, QStringLiteral("ModelG"), QStringLiteral("G001")}});
    m_window = std::make_unique<MainWindow>();
    simulated::clearJournal();
}

void TestWindowStorage::cleanup()
{
    m_window.reset();
}

void TestWindowStorage::write_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("block");

    QTest::newRow("0a0b") << "0a0b" << blockWith(QByteArray::fromHex("020000000a0b"));
    QTest::newRow("upper case") << "0A0B" << blockWith(QByteArray::fromHex("020000000a0b"));
    QTest::newRow("space") << "0a 0b" << blockWith(QByteArray::fromHex("020000000a0b"));
    QTest::newRow("line break") << "0a\n0b" << blockWith(QByteArray::fromHex("020000000a0b"));
    QTest::newRow("odd digits") << "abc" << blockWith(QByteArray::fromHex("020000000abc"));
    QTest::newRow("1016 digits") << QString(1016, QLatin1Char('7'))
                                 << QByteArray::fromHex("fc010000") + QByteArray(508, '\x77');
}

void TestWindowStorage::write()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, block);

    simulated::setMemory(0, simulated::kMemoryBase, QByteArray(512, '\xee'));
    teHex()->setPlainText(text);
    LogCapture log;
    MessageBoxCloser boxes;
    clickButton(*m_window, QStringLiteral("btnWrite"));
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(log.lines.isEmpty());
    QCOMPARE(simulated::journal(), QStringList{QStringLiteral("MV_CC_WriteMemory(h1, 0x7200000, 512)")});
    QCOMPARE(simulated::memory(0), block);
    QCOMPARE(teHex()->toPlainText(), text);
}

void TestWindowStorage::refusedContent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("warning");

    const QString empty = QStringLiteral("Content is empty.");
    QTest::newRow("empty") << "" << empty;
    QTest::newRow("only other characters") << "xyz -!\n" << empty;
    QTest::newRow("1018 digits") << QString(1018, QLatin1Char('7'))
                                 << QStringLiteral("Content is too long (at most 508 bytes).");
}

void TestWindowStorage::refusedContent()
{
    QFETCH(QString, text);
    QFETCH(QString, warning);

    teHex()->setPlainText(text);
    MessageBoxCloser boxes;
    clickButton(*m_window, QStringLiteral("btnWrite"));
    checkWarning(boxes, warning);
    QVERIFY(simulated::journal().isEmpty());
    QCOMPARE(simulated::memory(0), QByteArray(512, '\0'));
    QCOMPARE(teHex()->toPlainText(), text);
}

void TestWindowStorage::noCameraDoesNothing()
{
    simulated::setCameras({});
    m_window = std::make_unique<MainWindow>();
    simulated::clearJournal();
    LogCapture log;
    MessageBoxCloser boxes;
    for (const char *text : {"0a0b", ""}) {
        teHex()->setPlainText(QString::fromLatin1(text));
        clickButton(*m_window, QStringLiteral("btnWrite"));
        clickButton(*m_window, QStringLiteral("btnRead"));
        QCOMPARE(teHex()->toPlainText(), QString::fromLatin1(text));
    }
    QVERIFY(boxes.boxes.isEmpty());
    QVERIFY(log.lines.isEmpty());
    QVERIFY(simulated::journal().isEmpty());
}

void TestWindowStorage::digestRoundTrip()
{
    clickButton(*m_window, QStringLiteral("btnEncrypt"));
    const QString digest = teHex()->toPlainText();
    QCOMPARE(digest.size(), 32);
    clickButton(*m_window, QStringLiteral("btnWrite"));
    QCOMPARE(simulated::memory(0, simulated::kMemoryBase, 20), QByteArray::fromHex("10000000" + digest.toLatin1()));

    teHex()->setPlainText(QStringLiteral("00"));
    LogCapture log;
    clickButton(*m_window, QStringLiteral("btnRead"));
    QCOMPARE(log.lines, QStringList{QStringLiteral("16")});
    QCOMPARE(teHex()->toPlainText(), digest);
    QCOMPARE(simulated::journal().last(), QStringLiteral("MV_CC_ReadMemory(h1, 0x7200000, 512)"));
}

void TestWindowStorage::read_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("field");

    const QString keep = QStringLiteral("keep me");
    QTest::newRow("two bytes") << blockWith(QByteArray::fromHex("020000000a0b")) << QStringList{"2"} << "0a0b";
    QTest::newRow("length 0") << blockWith({}) << QStringList{"0"} << "";
    QTest::newRow("508 bytes") << QByteArray::fromHex("fc010000") + QByteArray(508, '\xab') << QStringList{"508"}
                               << QString::fromLatin1(QByteArray(508, '\xab').toHex());
    QTest::newRow("length 509") << blockWith(QByteArray::fromHex("fd010000"))
                                << QStringList{"Stored content length out of range: 509"} << keep;
    QTest::newRow("length -1") << QByteArray(512, '\xff') << QStringList{"Stored content length out of range: -1"}
                               << keep;
    QTest::newRow("length INT_MIN") << blockWith(QByteArray::fromHex("00000080"))
                                    << QStringList{"Stored content length out of range: -2147483648"} << keep;
}

void TestWindowStorage::read()
{
    QFETCH(QByteArray, stored);
    QFETCH(QStringList, lines);
    QFETCH(QString, field);

    simulated::setMemory(0, simulated::kMemoryBase, stored);
    teHex()->setPlainText(QStringLiteral("keep me"));
    LogCapture log;
    clickButton(*m_window, QStringLiteral("btnRead"));
    QCOMPARE(log.lines, lines);
    QCOMPARE(teHex()->toPlainText(), field);
    QCOMPARE(simulated::journal(), QStringList{QStringLiteral("MV_CC_ReadMemory(h1, 0x7200000, 512)")});
}

void TestWindowStorage::failedWrite()
{
    teHex()->setPlainText(QStringLiteral("0a0b"));
    simulated::failNext(QStringLiteral("MV_CC_WriteMemory"), CAMERA_E_TIMEOUT);
    LogCapture log;
    clickButton(*m_window, QStringLiteral("btnWrite"));
    QCOMPARE(log.lines, QStringList{QStringLiteral("WriteMemory fail! nRet\n \"ffffffff80000006\"")});
    QCOMPARE(teHex()->toPlainText(), QStringLiteral("0a0b"));
    QCOMPARE(simulated::memory(0), QByteArray(512, '\0'));
}

void TestWindowStorage::failedRead()
{
    simulated::setMemory(0, simulated::kMemoryBase, blockWith(QByteArray::fromHex("020000000a0b")));
    teHex()->setPlainText(QStringLiteral("keep me"));
    simulated::failNext(QStringLiteral("MV_CC_ReadMemory"), CAMERA_E_TIMEOUT);
    LogCapture log;
    clickButton(*m_window, QStringLiteral("btnRead"));
    QCOMPARE(log.lines, QStringList{QStringLiteral("MV_CC_ReadMemory fail! nRet\n -2147483642")});
    QCOMPARE(teHex()->toPlainText(), QStringLiteral("keep me"));
}

void TestWindowStorage::writesTheFirstCamera()
{
    m_window->findChild<QComboBox *>(QStringLiteral("cbDevice"))->setCurrentIndex(1);
    teHex()->setPlainText(QStringLiteral("0a0b"));
    clickButton(*m_window, QStringLiteral("btnWrite"));
    QCOMPARE(simulated::memory(0), blockWith(QByteArray::fromHex("020000000a0b")));
    QCOMPARE(simulated::memory(1), QByteArray(512, '\0'));
}

QTEST_MAIN(TestWindowStorage)
#include "tst_windowstorage.moc"
