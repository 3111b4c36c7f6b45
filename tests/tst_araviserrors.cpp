#include "camera/aravis/araviserrors.h"
#include "camera/cameracontrol.h"

#include <arv.h>

#include <QtTest>

// Every aravis device error, and errors aravis may hand back from elsewhere.
class TestAravisErrors : public QObject
{
    Q_OBJECT

private slots:
    void mapping_data();
    void mapping();
};

// Where an error comes from: aravis's device errors, GIO, or nowhere (aravis
// failed without saying why).
enum class Domain { Device, Io, None };
Q_DECLARE_METATYPE(Domain)

void TestAravisErrors::mapping_data()
{
    QTest::addColumn<Domain>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("result");

    const Domain device = Domain::Device;
    QTest::newRow("wrong feature") << device << int(ARV_DEVICE_ERROR_WRONG_FEATURE) << CAMERA_E_UNKNOWN;
    QTest::newRow("feature not found") << device << int(ARV_DEVICE_ERROR_FEATURE_NOT_FOUND) << CAMERA_E_UNKNOWN;
    QTest::newRow("not connected") << device << int(ARV_DEVICE_ERROR_NOT_CONNECTED) << CAMERA_E_NOT_FOUND;
    QTest::newRow("protocol error") << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR) << CAMERA_E_PROTOCOL;
    QTest::newRow("transfer error") << device << int(ARV_DEVICE_ERROR_TRANSFER_ERROR) << CAMERA_E_PROTOCOL;
    QTest::newRow("timeout") << device << int(ARV_DEVICE_ERROR_TIMEOUT) << CAMERA_E_TIMEOUT;
    QTest::newRow("not found") << device << int(ARV_DEVICE_ERROR_NOT_FOUND) << CAMERA_E_NOT_FOUND;
    QTest::newRow("invalid parameter") << device << int(ARV_DEVICE_ERROR_INVALID_PARAMETER) << CAMERA_E_PARAMETER;
    QTest::newRow("genicam not found") << device << int(ARV_DEVICE_ERROR_GENICAM_NOT_FOUND) << CAMERA_E_UNKNOWN;
    QTest::newRow("no stream channel") << device << int(ARV_DEVICE_ERROR_NO_STREAM_CHANNEL) << CAMERA_E_UNKNOWN;
    QTest::newRow("not controller") << device << int(ARV_DEVICE_ERROR_NOT_CONTROLLER) << CAMERA_E_ACCESS_DENIED;
    QTest::newRow("unknown") << device << int(ARV_DEVICE_ERROR_UNKNOWN) << CAMERA_E_UNKNOWN;
    QTest::newRow("device: not implemented")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_NOT_IMPLEMENTED) << CAMERA_E_PROTOCOL;
    QTest::newRow("device: invalid parameter")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_PARAMETER) << CAMERA_E_PARAMETER;
    QTest::newRow("device: invalid address")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS) << CAMERA_E_ADDRESS;
    QTest::newRow("device: write protect")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT) << CAMERA_E_ACCESS_DENIED;
    QTest::newRow("device: bad alignment")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_BAD_ALIGNMENT) << CAMERA_E_ADDRESS;
    QTest::newRow("device: access denied")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED) << CAMERA_E_ACCESS_DENIED;
    QTest::newRow("device: busy") << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY) << CAMERA_E_PROTOCOL;
    QTest::newRow("a code past the list")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY) + 1 << CAMERA_E_UNKNOWN;
    // A timeout of another domain is not read as the device's.
    QTest::newRow("other domain") << Domain::Io << int(G_IO_ERROR_TIMED_OUT) << CAMERA_E_UNKNOWN;
    // The same number as the device's timeout, in another domain.
    QTest::newRow("other domain, a device error's number")
        << Domain::Io << int(ARV_DEVICE_ERROR_TIMEOUT) << CAMERA_E_UNKNOWN;
    QTest::newRow("failure without an error") << Domain::None << 0 << CAMERA_E_UNKNOWN;
}

void TestAravisErrors::mapping()
{
    QFETCH(Domain, domain);
    QFETCH(int, code);
    QFETCH(int, result);

    GError *error =
        domain == Domain::None
            ? nullptr
            : g_error_new_literal(domain == Domain::Device ? ARV_DEVICE_ERROR : G_IO_ERROR, code, "made up");
    QCOMPARE(cameraCodeFor(error), result);
    g_clear_error(&error);
}

QTEST_APPLESS_MAIN(TestAravisErrors)
#include "tst_araviserrors.moc"
