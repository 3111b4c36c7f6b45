#include "camera/labels.h"

#include <QTest>

#include <climits>
#include <cstring>

class TestLabels : public QObject
{
    Q_OBJECT

private slots:
    void returnCodes_data();
    void returnCodes();
    void deviceLabels_data();
    void deviceLabels();
    void unterminatedFieldStaysInside();
};

void TestLabels::returnCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero") << 0 << "0";
    QTest::newRow("positive") << 0x1f << "1f";
    QTest::newRow("int max") << INT_MAX << "7fffffff";
    QTest::newRow("handle") << CAMERA_E_HANDLE << "ffffffff80000000";
    QTest::newRow("call order") << CAMERA_E_CALLORDER << "ffffffff80000003";
    QTest::newRow("minus one") << -1 << "ffffffffffffffff";
}

void TestLabels::returnCodes()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(returnCodeText(code), text);
}

static CameraDeviceInfo record(uint32_t type, const char *gigeModel, const char *gigeSerial, const char *usbModel,
                               const char *usbSerial)
{
    CameraDeviceInfo info;
    std::memset(&info, 0, sizeof info);
    info.transportLayerType = type;
    if (type == CAMERA_TL_GIGE) {
        std::strcpy(info.special.gige.modelName, gigeModel);
        std::strcpy(info.special.gige.serialNumber, gigeSerial);
    } else {
        std::strcpy(info.special.usb3.modelName, usbModel);
        std::strcpy(info.special.usb3.serialNumber, usbSerial);
    }
    return info;
}

void TestLabels::deviceLabels_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("label");

    auto row = [](const CameraDeviceInfo &info) {
        return QByteArray(reinterpret_cast<const char *>(&info), sizeof info);
    };
    QTest::newRow("usb3") << row(record(CAMERA_TL_USB3, "", "", "ModelU", "U002")) << "ModelU(U002)";
    QTest::newRow("gige from its own part") << row(record(CAMERA_TL_GIGE, "ModelG", "G001", "", "")) << "ModelG(G001)";
    QTest::newRow("utf-8") << row(record(CAMERA_TL_USB3, "", "", "Kamera-\xc3\xbc",
                                         "\xc3\x9f"
                                         "1"))
                           << "Kamera-\u00fc(\u00df1)";
    QTest::newRow("place markers stay text") << row(record(CAMERA_TL_USB3, "", "", "A%2", "%1")) << "A%2(%1)";
    QTest::newRow("empty texts") << row(record(CAMERA_TL_USB3, "", "", "", "")) << "()";
}

void TestLabels::deviceLabels()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, label);
    CameraDeviceInfo info;
    std::memcpy(&info, bytes.constData(), sizeof info);
    QCOMPARE(deviceLabel(info), label);
}

void TestLabels::unterminatedFieldStaysInside()
{
    CameraDeviceInfo info;
    std::memset(&info, 'A', sizeof info);
    info.transportLayerType = CAMERA_TL_USB3;
    const QString label = deviceLabel(info);
    QCOMPARE(label,
             QString(256, QLatin1Char('A')) + QLatin1Char('(') + QString(64, QLatin1Char('A')) + QLatin1Char(')'));
}

QTEST_APPLESS_MAIN(TestLabels)
#include "tst_labels.moc"
