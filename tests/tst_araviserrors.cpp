// GLib first: it names things "signals", which Qt's keywords would take.
#include <arv.h>

#include "camera/aravis/araviserrors.h"
#include "camera/aravis/aravisload.h"
#include "camera/aravis/aravislog.h"
#include "camera/aravis/gvcp/gvcp.h"
#include "camera/cameracontrol.h"

#include <QTest>

// Every aravis device error, and errors aravis may hand back from elsewhere;
// the lines aravis and GLib log, through this library's own categories.
class TestAravisErrors : public QObject
{
    Q_OBJECT

private slots:
    // As the library's first call does: aravis loaded, its lines routed.
    void initTestCase() { QVERIFY(aravisload::load()); }
    // Qt Test runs a _data slot before the slot of the same name, then calls that slot once for
    // each row of the table. The names must keep matching, or the test runs without its rows.
    void mapping_data();
    void mapping();
    void discoveryAnswers_data();
    void discoveryAnswers();
    void libraryLinesComeThroughOurs_data();
    void libraryLinesComeThroughOurs();
};

// Where an error comes from: aravis's device errors, GIO, or nowhere (aravis
// failed without saying why).
enum class Domain { Device, Io, None };
// Lets Domain travel through the QVariant-based test table, which addColumn and QFETCH need. It
// has to stand at global scope, after the enum and before the first use.
Q_DECLARE_METATYPE(Domain)

void TestAravisErrors::mapping_data()
{
    // The names and types here must match the QFETCH lines in mapping(), and each row must stream
    // its values in this order.
    QTest::addColumn<Domain>("domain");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("message");

    const Domain device = Domain::Device;
    // The int() casts matter: the table checks each streamed value's type against its column, and
    // the enum's own type would not match int.
    QTest::newRow("wrong feature") << device << int(ARV_DEVICE_ERROR_WRONG_FEATURE) << CAMERA_E_UNKNOWN << QByteArray();
    QTest::newRow("feature not found") << device << int(ARV_DEVICE_ERROR_FEATURE_NOT_FOUND) << CAMERA_E_UNKNOWN
                                       << QByteArray();
    QTest::newRow("not connected") << device << int(ARV_DEVICE_ERROR_NOT_CONNECTED) << CAMERA_E_NOT_FOUND
                                   << QByteArray();
    QTest::newRow("protocol error") << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR) << CAMERA_E_PROTOCOL
                                    << QByteArray();
    QTest::newRow("transfer error") << device << int(ARV_DEVICE_ERROR_TRANSFER_ERROR) << CAMERA_E_PROTOCOL
                                    << QByteArray();
    QTest::newRow("timeout") << device << int(ARV_DEVICE_ERROR_TIMEOUT) << CAMERA_E_TIMEOUT << QByteArray();
    QTest::newRow("not found") << device << int(ARV_DEVICE_ERROR_NOT_FOUND) << CAMERA_E_NOT_FOUND << QByteArray();
    QTest::newRow("invalid parameter") << device << int(ARV_DEVICE_ERROR_INVALID_PARAMETER) << CAMERA_E_PARAMETER
                                       << QByteArray();
    QTest::newRow("genicam not found") << device << int(ARV_DEVICE_ERROR_GENICAM_NOT_FOUND) << CAMERA_E_UNKNOWN
                                       << QByteArray();
    QTest::newRow("no stream channel") << device << int(ARV_DEVICE_ERROR_NO_STREAM_CHANNEL) << CAMERA_E_UNKNOWN
                                       << QByteArray();
    QTest::newRow("not controller") << device << int(ARV_DEVICE_ERROR_NOT_CONTROLLER) << CAMERA_E_ACCESS_DENIED
                                    << QByteArray();
    QTest::newRow("unknown") << device << int(ARV_DEVICE_ERROR_UNKNOWN) << CAMERA_E_UNKNOWN << QByteArray();
    QTest::newRow("device: not implemented")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_NOT_IMPLEMENTED) << CAMERA_E_PROTOCOL << QByteArray();
    QTest::newRow("device: invalid parameter")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_PARAMETER) << CAMERA_E_PARAMETER << QByteArray();
    QTest::newRow("device: invalid address")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS) << CAMERA_E_ADDRESS << QByteArray();
    QTest::newRow("device: write protect")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT) << CAMERA_E_ACCESS_DENIED << QByteArray();
    QTest::newRow("device: bad alignment")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_BAD_ALIGNMENT) << CAMERA_E_ADDRESS << QByteArray();
    QTest::newRow("device: access denied")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED) << CAMERA_E_ACCESS_DENIED << QByteArray();
    QTest::newRow("device: busy") << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY) << CAMERA_E_PROTOCOL
                                  << QByteArray();
    // One above the busy code, so no row above covers it. It must fall back to unknown, not be
    // taken for a protocol error like its neighbour.
    QTest::newRow("a code past the list")
        << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY) + 1 << CAMERA_E_UNKNOWN << QByteArray();
    // A timeout of another domain is not read as the device's.
    QTest::newRow("other domain") << Domain::Io << int(G_IO_ERROR_TIMED_OUT) << CAMERA_E_UNKNOWN << QByteArray();
    // The same number as the device's timeout, in another domain.
    QTest::newRow("other domain, a device error's number")
        << Domain::Io << int(ARV_DEVICE_ERROR_TIMEOUT) << CAMERA_E_UNKNOWN << QByteArray();
    // The 0 only fills the column: with Domain::None no GError is built, and cameraCodeFor() gets
    // a null pointer.
    QTest::newRow("failure without an error") << Domain::None << 0 << CAMERA_E_UNKNOWN << QByteArray();
    // On USB3 Vision, what libusb said is only in aravis's message, among
    // words of its own.
    QTest::newRow("claimed by another program") << device << int(ARV_DEVICE_ERROR_PROTOCOL_ERROR)
                                                << CAMERA_E_ACCESS_DENIED << QByteArray("... LIBUSB_ERROR_BUSY ...");
    QTest::newRow("not this user's to open") << device << int(ARV_DEVICE_ERROR_TRANSFER_ERROR) << CAMERA_E_ACCESS_DENIED
                                             << QByteArray("... LIBUSB_ERROR_ACCESS ...");
    QTest::newRow("left the bus") << device << int(ARV_DEVICE_ERROR_TRANSFER_ERROR) << CAMERA_E_NOT_FOUND
                                  << QByteArray("... LIBUSB_ERROR_NO_DEVICE ...");
    // The words do not override every code. The same LIBUSB_ERROR_NO_DEVICE turns a transfer error
    // into not found in the row above, but a timeout stays a timeout.
    QTest::newRow("libusb's words in a timeout")
        << device << int(ARV_DEVICE_ERROR_TIMEOUT) << CAMERA_E_TIMEOUT << QByteArray("LIBUSB_ERROR_NO_DEVICE");
}

// Builds a real GError from the row and compares what cameraCodeFor() makes of it, so domain, code
// and message text can each decide the result.
void TestAravisErrors::mapping()
{
    QFETCH(Domain, domain);
    QFETCH(int, code);
    QFETCH(int, result);
    QFETCH(QByteArray, message);

    // Rows with an empty message get a text that names no libusb error, so their result rests on
    // domain and code alone.
    GError *error = domain == Domain::None
                        ? nullptr
                        : g_error_new_literal(domain == Domain::Device ? ARV_DEVICE_ERROR : G_IO_ERROR, code,
                                              message.isEmpty() ? "made up" : message.constData());
    QCOMPARE(cameraCodeFor(error), result);
    // Does nothing when error is null, so the row without an error needs no branch.
    g_clear_error(&error);
}

// A DISCOVERY_ACK as a camera sends it: header, then the bootstrap registers.
static QByteArray discoveryAck(uint16_t id)
{
    // 256 bytes: an 8-byte header and 0xf8 of registers. The zero fill gives a success status in
    // bytes 0 and 1, and ends each string written shorter than its field.
    QByteArray a(8 + 0xf8, '\0');
    // Offsets count from the start of the registers, so 0x24 lands at byte 44. The replacement is
    // as long as what it replaces, which keeps the packet's size as long as the bytes fit before
    // its end.
    auto put = [&](int at, const QByteArray &bytes) { a.replace(8 + at, bytes.size(), bytes); };
    a[2] = 0x00;
    a[3] = 0x03; // DISCOVERY_ACK
    a[4] = 0x00;
    // Bytes 4 and 5 hold the payload length, high byte first: 0x00f8, the registers without the
    // header.
    a[5] = char(0xf8);
    // The request's id is echoed high byte first: 0x1234 becomes 0x12, 0x34.
    a[6] = char(id >> 8);
    a[7] = char(id);
    put(0x24, QByteArray::fromHex("0a4d000b")); // 10.77.0.11
    put(0x34, QByteArray::fromHex("ffff0000"));
    put(0x48, "Aravis");
    put(0x68, "Fake");
    put(0xd8, "LINE0701");
    return a;
}

// Each bad packet is the good one with one thing changed, so a rejection can only come from that
// change.
void TestAravisErrors::discoveryAnswers_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<QString>("answer"); // "ip model serial", or empty: not taken

    const QByteArray good = discoveryAck(0x1234);
    QTest::newRow("an answer") << good << "0a4d000b ffff0000 Aravis Fake LINE0701";
    QByteArray other = good;
    // The id becomes 0x1235, while the test parses for 0x1234.
    other[7] = 0x35;
    QTest::newRow("to another request") << other << "";
    QByteArray failed = good;
    // Status 0x8006 instead of 0; the rest of the packet would still parse.
    failed[0] = char(0x80);
    failed[1] = 0x06;
    QTest::newRow("an error status") << failed << "";
    QByteArray readAck = good;
    readAck[3] = char(0x81);
    QTest::newRow("not a discovery answer") << readAck << "";
    // One byte short of the 0xf8 that the header still announces, so the size received has to be
    // checked, not just the length field.
    QTest::newRow("short") << good.left(8 + 0xf7) << "";
    QByteArray nowhere = good;
    nowhere.replace(8 + 0x24, 4, QByteArray(4, '\0'));
    QTest::newRow("no address") << nowhere << "";
    QByteArray full = good;
    // The serial fills all 16 bytes, 0xd8 to 0xe7, leaving no terminating zero. The U in the next
    // field would show up as a seventeenth character if the reader ran on.
    full.replace(8 + 0xd8, 16, QByteArray(16, 'S'));
    full.replace(8 + 0xe8, 1, "U");
    QTest::newRow("a serial that fills its field") << full << "0a4d000b ffff0000 Aravis Fake SSSSSSSSSSSSSSSS";
}

// What a camera answers is read with the checks the protocol allows, and
// never past a field.
void TestAravisErrors::discoveryAnswers()
{
    QFETCH(QByteArray, packet);
    QFETCH(QString, answer);

    // The request that such an answer belongs to: 42 and 01, then command 0002, payload length
    // 0000 and id 1234, all high byte first.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(gvcp::discoveryCommand(0x1234).data()), 8).toHex(),
             QByteArray("4201000200001234"));
    const auto a = gvcp::parseDiscoveryAck(reinterpret_cast<const uint8_t *>(packet.constData()),
                                           std::size_t(packet.size()), 0x1234);
    // Checks acceptance first; the fields are compared only when there is an answer to read.
    QCOMPARE(bool(a), !answer.isEmpty());
    if (a) {
        // Padding to eight hex digits keeps the leading zero of 0a4d000b. The three strings go in
        // with a single arg() call, so a percent sign in one is not taken as a place for the next.
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(a->ip, 8, 16, QLatin1Char('0'))
                     .arg(a->subnetMask, 8, 16, QLatin1Char('0'))
                     .arg(QLatin1String(a->manufacturer), QLatin1String(a->model), QLatin1String(a->serial)),
                 answer);
    }
}

namespace {
// A Qt message handler is a plain function pointer and can carry no state, so the lines are
// gathered in a global.
QStringList g_said; // "category: message"
void keep(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    g_said << QString::fromLatin1(context.category ? context.category : "default") + QLatin1String(": ") + message;
}
}

void TestAravisErrors::libraryLinesComeThroughOurs_data()
{
    QTest::addColumn<QByteArray>("domain");
    QTest::addColumn<bool>("inACall");
    QTest::addColumn<QStringList>("said");

    // Added last, so each row streams its value last, after the expected lines.
    QTest::addColumn<bool>("structured"); // g_log_structured, not g_log

    // Five domains, two ways of logging, in or out of a call: twenty rows.
    for (const char *domain : {"Aravis", "GLib", "GLib-GObject", "GLib-GIO", "GLib-Net"}) {
        const QString line = QStringLiteral("%1 warning: a line").arg(QLatin1String(domain));
        for (const bool structured : {false, true}) {
            const char *how = structured ? "structured" : "plain";
            QTest::addRow("%s, %s, outside a call", domain, how)
                << QByteArray(domain) << false << QStringList{QStringLiteral("tessavo.aravis: ") + line} << structured;
            // Within a call that succeeds, named after its camera.
            QTest::addRow("%s, %s, in a call", domain, how)
                << QByteArray(domain) << true << QStringList{QStringLiteral("tessavo.aravis: FN(FN07): ") + line}
                << structured;
        }
    }
}

// Nothing reaches standard error raw: every line comes through this
// library, where the program's handler gives it the program's name.
void TestAravisErrors::libraryLinesComeThroughOurs()
{
    QFETCH(QByteArray, domain);
    QFETCH(bool, inACall);
    QFETCH(QStringList, said);
    QFETCH(bool, structured);

    // Nothing of this library has been called but its loading: the lines
    // are routed from then on.
    g_said.clear();
    // From here until the handler is put back, whatever Qt logs lands in g_said.
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    const auto say = [&] {
        if (structured)
            g_log_structured(domain.constData(), G_LOG_LEVEL_WARNING, "MESSAGE", "%s", "a line");
        else
            g_log(domain.constData(), G_LOG_LEVEL_WARNING, "%s", "a line");
    };
    if (inACall) {
        // While this object lives, the line is expected to carry its name, as in "tessavo.aravis:
        // FN(FN07): GLib warning: a line". The row expects that line alone, so a call ending in 0
        // must add none of its own, and its destructor runs while keep is still installed.
        araviscamera::CallLog call(QStringLiteral("FN(FN07)"));
        say();
        call.done(0);
    } else {
        say();
    }
    // Put back before the comparison, because a failing QCOMPARE returns at once and would leave
    // keep installed for later rows.
    qInstallMessageHandler(previous);
    // Comparing the whole list catches a line that is doubled as well as one that is missing.
    QCOMPARE(g_said, said);
}

// Runs the tests without creating an application object, so nothing here may depend on an event
// loop.
QTEST_APPLESS_MAIN(TestAravisErrors)
#include "tst_araviserrors.moc"
