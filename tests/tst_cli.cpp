/*
 * Runs the command line program inside the test process: its two outputs go to strings, its
 * cameras are simulated, and the printed lines, the exit code and the bytes left in camera memory
 * are compared with what is expected. Most tests are tables, where a _data function adds rows and
 * its partner fetches one, attaches the cameras it names, runs and compares. The simulated
 * cameras, their planned failures, the journal of library calls and the stop flag are shared by
 * the whole process, so they are reset before each row. Manifests, configs, times, worker messages
 * and metrics are tested by calling their functions directly.
 */
#include "buildsettings.h"
#include "camera/cameracontrol.h"
#include "camera/simulated/simulatedcameras.h"
#include "cli/clirun.h"
#include "cli/commands.h"
#include "cli/manifest.h"
#include "cli/metrics.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/workerprotocol.h"
#include "digest/contentdigest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <sys/stat.h>

// tessavo-cli on simulated cameras: what it prints, what it returns, and the
// bytes it leaves in each camera's memory.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void rowsSayWhatTheyWrite();
    void summaryLines_data();
    void summaryLines();
    void commands_data();
    void commands();
    void jsonLines();
    void oneCameraFails_data();
    void oneCameraFails();
    void manyCameras();
    void searches_data();
    void searches();
    void searchesThatLostAnswers_data();
    void searchesThatLostAnswers();
    void interruptFinishesTheCameraInHand();
    void manifests_data();
    void manifests();
    void configs_data();
    void configs();
    void outOfTheBox_data();
    void outOfTheBox();
    void answersThatLie_data();
    void answersThatLie();
    void workersAreToldWhatTheyDo_data();
    void workersAreToldWhatTheyDo();
    void times_data();
    void times();
    void metricsText();
    void metricsPace_data();
    void metricsPace();
    void metricsFile();
};

// How the second camera's call goes wrong.
enum class Injection {
    // The planned code is returned and the camera is left as it was, so a write failing this way
    // stores nothing.
    FailsDoingNothing,
    TakesEffectThenFails, // as when its acknowledgement is lost
    WriteLost,            // acknowledged, never landed
};
// Lets the enum travel in a QVariant, which addColumn and QFETCH need for a column of this type.
Q_DECLARE_METATYPE(Injection)

struct Run
{
    // Stays -1 until runCli has returned. The tests expect 0, 1, 2, 3 or 130, so a run that set no
    // code cannot pass for a good one.
    int code = -1;
    QStringList out;
    QStringList err;
};

// Splits output into lines without the empty piece that follows the last line break: "a\nb\n"
// splits into a, b and an empty string, and gives a and b. Empty output gives an empty list, which
// the rows write as nothing. A blank line in the middle or before the end is kept, so a stray one
// still fails the comparison.
static QStringList lines(const QString &text)
{
    QStringList all = text.split(QLatin1Char('\n'));
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

// Runs one command as main would, with the program's name put in front of the arguments. Standard
// output and standard error are collected apart, so a test can tell on which of the two a line
// appeared, but not how lines of one fell between lines of the other.
static Run run(const QStringList &arguments)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    Run r;
    r.code = cli::runCli(QStringList{QStringLiteral("tessavo-cli")} + arguments, outStream, errStream);
    r.out = lines(out);
    r.err = lines(err);
    return r;
}

// Replaces the simulated cameras by those of a comma-separated list. An entry is model:serial with
// gige: or usb3: before it, and one without either is a USB3 camera; @ gives a GigE camera its
// address, and ~ what its answer to a search claims. Memory is addressed by place in this list.
// QVERIFY leaves just this helper: after a list that does not parse, the test is marked failed and
// the caller goes on.
static void attach(const QString &cameras)
{
    const auto entries = simulated::parseCameraList(cameras);
    QVERIFY(entries);
    simulated::setCameras(*entries);
}

// A block's bytes from the hex of its start; zeros follow.
static QByteArray block(const QByteArray &headHex)
{
    // Pads to the full 512 bytes of a block: four bytes of little-endian length and room for 508
    // of content. "020000000a0b" is 6 bytes, so 506 zeros follow. An empty string gives a block of
    // zeros, the state the program reports as empty.
    return QByteArray::fromHex(headHex).leftJustified(512, '\0');
}

// The MAC a simulated GigE camera of that serial has: locally administered,
// the same in every run.
static QString macOf(const QString &serial)
{
    // The address is the byte 02 followed by the first five bytes of the serial's MD5, so a test
    // can work out what the simulation reports without asking it.
    const QByteArray hash = QCryptographicHash::hash(serial.toUtf8(), QCryptographicHash::Md5);
    QStringList bytes{QStringLiteral("02")};
    // The cast to quint8 matters where char is signed: a byte such as e5 would otherwise be
    // formatted as a negative number. The width of 2 with a filling zero keeps a byte such as 0a
    // at two digits.
    for (int i = 0; i < 5; ++i)
        bytes << QStringLiteral("%1").arg(quint8(hash[i]), 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(':'));
}

// Expected digests are computed with the same function, salt and suffix as the program uses, so
// the tables hold whatever the build was given. What the rows prove is therefore which text is
// digested and where the digest ends up, not the digest's algorithm.
static QByteArray digestOf(const QString &text)
{
    return contentDigest(text, QString::fromLatin1(buildsettings::salt), QString::fromLatin1(buildsettings::suffix));
}

// Qt calls this before each test function and, for a table, before each row. Without it a planned
// failure or a stop requested by one row would reach the next.
void TestCli::init()
{
    simulated::reset();
    cli::stopRequested = 0;
}

// What each search made again says on standard error, tries from to to.
static QStringList searchingAgain(const QString &found, int from, int to)
{
    QStringList notes;
    // Counting starts at the second search, because the first is made without a note. From 2 to 5
    // gives four notes, which is what a run prints when it has searched five times in vain.
    for (int t = from; t <= to; ++t)
        notes << QStringLiteral("tessavo-cli: found %1; searching again (%2 of 5)").arg(found).arg(t);
    return notes;
}

void TestCli::summaryLines_data()
{
    // Outcomes travel as ints, a list type that QVariant handles without a declaration; the test
    // casts each back to cli::Outcome.
    QTest::addColumn<QList<int>>("outcomes"); // cli::Outcome, one per camera done
    QTest::addColumn<int>("notDone");
    QTest::addColumn<QString>("line");
    using O = cli::Outcome;
    // The ok count is printed even when it is zero, while the other counts appear when they are
    // above zero. The noun follows the total: 0 cameras, 1 camera, 5 cameras.
    QTest::newRow("none") << QList<int>{} << 0 << "0 cameras: 0 ok";
    QTest::newRow("one") << QList<int>{int(O::Written)} << 0 << "1 camera: 1 ok";
    // Five outcomes fall into five different counts. FailedAfter is counted simply as failed: the
    // summary does not say whether the block may have changed, which is left to the camera's own
    // line.
    QTest::newRow("each kind") << QList<int>{int(O::Match), int(O::Mismatch), int(O::Empty), int(O::Invalid),
                                             int(O::FailedAfter)}
                               << 0 << "5 cameras: 1 ok, 1 mismatched, 1 empty, 1 invalid, 1 failed";
    // A camera that already holds its block counts as ok. The total covers those not reached: 1
    // done and 2 not done make 3 cameras.
    QTest::newRow("stopped") << QList<int>{int(O::Already)} << 2 << "3 cameras: 1 ok, 2 not done";
}

void TestCli::summaryLines()
{
    QFETCH(QList<int>, outcomes);
    QFETCH(int, notDone);
    QFETCH(QString, line);
    cli::Tally tally;
    // The total has to be set by hand, with the cameras not done included; the loop below adds
    // outcomes, and a camera not reached has none.
    tally.cameras = int(outcomes.size()) + notDone;
    for (const int o : outcomes)
        tally.add(cli::Outcome(o));
    tally.notDone = notDone;
    QCOMPARE(cli::summaryLine(tally), line);
}

// A command that writes says where its block comes from; one whose block is
// the content given takes content.
void TestCli::rowsSayWhatTheyWrite()
{
    int count = 0;
    const cli::CommandRow *rows = cli::commandRows(&count);
    for (int i = 0; i < count; ++i) {
        const cli::CommandRow &row = rows[i];
        // Comparing the two for equality checks both directions at once: a command that writes
        // must name a source for its block, and one that does not write must name none. The row's
        // name is the message, so a failure tells which command is wrong.
        QVERIFY2(row.writes == (row.block != cli::Block::None), row.name);
        QVERIFY2(row.writes == (row.task == cli::Task::Write || row.task == cli::Task::Provision), row.name);
        // Reads as an implication: if the block is the content given, the command must accept
        // content. The reverse is not asked, since verify takes content and compares it without
        // writing.
        QVERIFY2(row.block != cli::Block::Content || row.takesContent, row.name);
    }
}

// Whole runs of the program, one in each row. The rows fall into commands that work, those refused
// before a camera is touched, and addresses that suit one transport and not the other.
void TestCli::commands_data()
{
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<QByteArrayList>("before"); // each camera's block, as hex of its start
    QTest::addColumn<QStringList>("arguments");
    // The exit code: 0 when every camera was ok, 1 when at least one was not, 2 when the command
    // line or its content is refused, 3 when the cameras asked for were not found.
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QByteArrayList>("after");

    const QString two = QStringLiteral("gige:ModelG:G001,ModelU:U002");
    const QByteArrayList zeros{"", ""};
    const QByteArray ab("020000000a0b");
    // The stored form of a digest. It is 16 bytes long, hence a length field of 10000000, and the
    // 16 bytes follow as they are.
    const QByteArray hello = "10000000" + digestOf(QStringLiteral("hello")).toHex();
    const QString helloHex = QString::fromLatin1(digestOf(QStringLiteral("hello")).toHex());
    const QStringList nothing;
    // A misuse of the options ends with a second line pointing to --help. A refusal of the content
    // itself, such as an empty one, is a single line without the pointer, so those rows spell out
    // their list.
    auto usage = [](const QString &error) {
        return QStringList{QStringLiteral("tessavo-cli: ") + error,
                           QStringLiteral("Try 'tessavo-cli --help' for more.")};
    };

    // The columns are separated by tabs, and the last is the reason a camera cannot be opened.
    // Both cameras here can be, so the column is empty and the line ends in a tab;
    // outOfTheBox_data has rows where it is filled.
    QTest::newRow("list") << two << zeros << QStringList{"list"} << 0
                          << QStringList{"gige\tModelG\tG001\t127.0.0.1\t", "usb3\tModelU\tU002\tTessavo-ModelU-U002\t"}
                          << nothing << zeros;
    QTest::newRow("list, no camera") << "" << QByteArrayList{} << QStringList{"list"} << 3 << nothing
                                     << QStringList{"tessavo-cli: no camera found"} << QByteArrayList{};
    QTest::newRow("read, no camera") << "" << QByteArrayList{} << QStringList{"read"} << 3 << nothing
                                     << QStringList{"tessavo-cli: no camera found"} << QByteArrayList{};
    // Model and serial are whatever the device says. A raw tab would shift the columns of the
    // listing, and an escape sequence would act on the terminal that shows it, so both are printed
    // as visible text.
    QTest::newRow("list, control characters escaped")
        << "gige:Model\tG:G\x1b[2J1" << QByteArrayList{""} << QStringList{"list"} << 0
        << QStringList{"gige\tModel\\tG\tG\\x1b[2J1\t127.0.0.1\t"} << nothing << QByteArrayList{""};
    // A line break in the model would split the camera's result over two lines, and a script that
    // takes one line for one camera would miscount.
    QTest::newRow("read, control characters escaped")
        << "gige:Model\nG:G1" << QByteArrayList{""} << QStringList{"read"} << 1
        << QStringList{"Model\\nG(G1): empty", "1 camera: 0 ok, 1 empty"} << nothing << QByteArrayList{""};
    // U+0085 (next line) and the other C1 controls break a line as C0 ones do.
    QTest::newRow("list, C1 control characters escaped")
        << QStringLiteral("gige:Model\u0085G:G\u009b1") << QByteArrayList{""} << QStringList{"list"} << 0
        << QStringList{"gige\tModel\\x85G\tG\\x9b1\t127.0.0.1\t"} << nothing << QByteArrayList{""};
    // A serial that is not found is looked for five times, which gives four notes, and then the
    // run ends with 3. The name is escaped here as well, although it came from the command line
    // and not from a device.
    QTest::newRow("a serial not found, escaped")
        << two << zeros << QStringList{"read", "--serial", "\x1b[31mX"} << 3 << nothing
        << searchingAgain("0 of the 1 serials named", 2, 5)
               + QStringList{"tessavo-cli: no camera with serial \"\\x1b[31mX\" among the 2 found; nothing was done"}
        << zeros;
    // This row and the one for U+00FF hold the two sides of the limit: 00FF is the last character
    // accepted, 0100 the first refused. It is refused because the digest would turn it into a
    // question mark, and different texts would then share one digest.
    QTest::newRow("digest, first character past Latin-1")
        << two << zeros << QStringList{"digest", QStringLiteral("\u0100")} << 2 << nothing
        << QStringList{QStringLiteral("tessavo-cli: TEXT holds \"\u0100\" (U+0100), which is not Latin-1: the "
                                      "digest would take it as \"?\", as it takes every such character")}
        << zeros;
    // The digest is printed bare, with no camera involved. The two cameras are attached to show
    // that their memory stays as it was.
    QTest::newRow("digest") << two << zeros << QStringList{"digest", "hello"} << 0 << QStringList{helloHex} << nothing
                            << zeros;
    // As the window's field hands it over: CR LF is one line break.
    QTest::newRow("digest, CR LF") << two << zeros << QStringList{"digest", "hello\r\n"} << 0
                                   << QStringList{QString::fromLatin1(digestOf("hello\n").toHex())} << nothing << zeros;
    QTest::newRow("digest, last Latin-1 character")
        << two << zeros << QStringList{"digest", QStringLiteral("\u00ff")} << 0
        << QStringList{QString::fromLatin1(digestOf(QStringLiteral("\u00ff")).toHex())} << nothing << zeros;
    // The digits may be in either case and spaced out: "0A 0b" is stored as 0a0b. With --all
    // nobody has said which cameras are meant, so the number found is reported on standard error,
    // where it does not disturb the results.
    QTest::newRow("write --hex --all") << two << zeros << QStringList{"write", "--hex", "0A 0b", "--all"} << 0
                                       << QStringList{"ModelG(G001): written, verified",
                                                      "ModelU(U002): written, verified", "2 cameras: 2 ok"}
                                       << QStringList{"tessavo-cli: 2 cameras found"} << QByteArrayList{ab, ab};
    // The second camera starts with another block and must end with the same one, which shows that
    // the write reached the named camera alone.
    QTest::newRow("write --text, one serial")
        << two << QByteArrayList{"", ab} << QStringList{"write", "--text", "hello", "--serial", "G001"} << 0
        << QStringList{"ModelG(G001): written, verified", "1 camera: 1 ok"} << nothing << QByteArrayList{hello, ab};
    // Results follow the order in which the search lists the cameras, not that of the options: S3
    // is named first and reported last. B is not named and stays empty.
    QTest::newRow("write, two serials") << "gige:A:S1,B:S2,C:S3" << QByteArrayList{"", "", ""}
                                        << QStringList{"write", "--hex", "0a0b", "--serial", "S3", "--serial", "S1"}
                                        << 0
                                        << QStringList{"A(S1): written, verified", "C(S3): written, verified",
                                                       "2 cameras: 2 ok"}
                                        << nothing << QByteArrayList{ab, "", ab};
    // The last two cameras hold the two sides of the length limit. fc010000 is 508, the most a
    // block can hold, so it is read as content, here 508 zero bytes printed as 1016 digits.
    // fd010000 is 509 and cannot be a length, so the block is invalid. One camera that is not ok
    // is enough for the exit code 1.
    QTest::newRow("read") << "gige:A:S1,B:S2,C:S3,D:S4" << QByteArrayList{ab, "", "fd010000", "fc010000"}
                          << QStringList{"read"} << 1
                          << QStringList{"A(S1): 0a0b", "B(S2): empty", "C(S3): invalid block (stored length 509)",
                                         "D(S4): " + QString(1016, QLatin1Char('0')),
                                         "4 cameras: 2 ok, 1 empty, 1 invalid"}
                          << nothing << QByteArrayList{ab, "", "fd010000", "fc010000"};
    QTest::newRow("read, all there") << two << QByteArrayList{ab, ab} << QStringList{"read", "--all"} << 0
                                     << QStringList{"ModelG(G001): 0a0b", "ModelU(U002): 0a0b", "2 cameras: 2 ok"}
                                     << QStringList{"tessavo-cli: 2 cameras found"} << QByteArrayList{ab, ab};
    // The four answers verify can give, side by side. The stored length is a signed number, so
    // ffffffff is reported as -1 and not as a huge length. The memory afterwards equals the memory
    // before, as verify writes nothing.
    QTest::newRow("verify") << "gige:A:S1,B:S2,C:S3,D:S4" << QByteArrayList{hello, ab, "", "ffffffff"}
                            << QStringList{"verify", "--text", "hello"} << 1
                            << QStringList{"A(S1): match", "B(S2): mismatch (stored 0a0b)", "C(S3): empty",
                                           "D(S4): invalid block (stored length -1)",
                                           "4 cameras: 1 ok, 1 mismatched, 1 empty, 1 invalid"}
                            << nothing << QByteArrayList{hello, ab, "", "ffffffff"};
    QTest::newRow("verify, all match") << two << QByteArrayList{ab, ab} << QStringList{"verify", "--hex", "0a0b"} << 0
                                       << QStringList{"ModelG(G001): match", "ModelU(U002): match", "2 cameras: 2 ok"}
                                       << nothing << QByteArrayList{ab, ab};

    // Refused: nothing is written anywhere.
    QTest::newRow("write names no camera")
        << two << zeros << QStringList{"write", "--hex", "0a0b"} << 2 << nothing
        << usage("write needs --serial S, --ip A or --all: it never writes to cameras "
                 "nobody named")
        << zeros;
    // One of the two serials is there, and still that camera is not written: a run that cannot
    // reach what it was told to reach does nothing at all, rather than half of it.
    QTest::newRow("unknown serial") << two << zeros
                                    << QStringList{"write", "--hex", "0a0b", "--serial", "G001", "--serial", "X9"} << 3
                                    << nothing
                                    << searchingAgain("1 of the 2 serials named", 2, 5)
                                           + QStringList{"tessavo-cli: no camera with serial \"X9\" among the 2 found; "
                                                         "nothing was done"}
                                    << zeros;
    // The message names each missing serial in the order given and leaves out G001, which was
    // found. The count in the notes covers all three names.
    QTest::newRow("two unknown serials") << two << zeros
                                         << QStringList{"read", "--serial", "X8", "--serial", "G001", "--serial", "X9"}
                                         << 3 << nothing
                                         << searchingAgain("1 of the 3 serials named", 2, 5)
                                                + QStringList{"tessavo-cli: no camera with serial \"X8\", \"X9\" among "
                                                              "the 2 found; nothing was done"}
                                         << zeros;
    QTest::newRow("serial and all") << two << zeros << QStringList{"read", "--serial", "G001", "--all"} << 2 << nothing
                                    << usage("--serial and --all exclude each other") << zeros;
    // Empty content is refused because a length of zero is how an empty block looks: written, it
    // could not be told from a camera that was never provisioned.
    QTest::newRow("empty content") << two << zeros << QStringList{"write", "--hex", "", "--all"} << 2 << nothing
                                   << QStringList{"tessavo-cli: Content is empty."} << zeros;
    // White space is dropped before the length is judged, so this is the same case as an empty
    // string and gets the same message.
    QTest::newRow("white space only") << two << zeros << QStringList{"write", "--hex", " \n\t", "--all"} << 2 << nothing
                                      << QStringList{"tessavo-cli: Content is empty."} << zeros;
    // What the window's field would read differently is refused, not guessed at.
    QTest::newRow("hex, 0x") << two << zeros << QStringList{"write", "--hex", "0x0a0b", "--all"} << 2 << nothing
                             << QStringList{"tessavo-cli: --hex \"0x0a0b\" starts with 0x: give the digits alone, "
                                            "such as --hex 0a0b"}
                             << zeros;
    QTest::newRow("hex, 0X after a space") << two << zeros << QStringList{"verify", "--hex", " 0X0a"} << 2 << nothing
                                           << QStringList{"tessavo-cli: --hex \" 0X0a\" starts with 0x: give the "
                                                          "digits alone, such as --hex 0a"}
                                           << zeros;
    // The first wrong character is the one named. There are also five characters here, an odd
    // number, so the row fixes the order of the checks: digits first, then their count.
    QTest::newRow("hex, not a digit") << two << zeros << QStringList{"write", "--hex", "0g1h2", "--all"} << 2 << nothing
                                      << QStringList{"tessavo-cli: --hex \"0g1h2\" holds \"g\", which is not a "
                                                     "hexadecimal digit"}
                                      << zeros;
    QTest::newRow("hex, a word") << two << zeros << QStringList{"write", "--hex", "xyz", "--all"} << 2 << nothing
                                 << QStringList{"tessavo-cli: --hex \"xyz\" holds \"x\", which is not a "
                                                "hexadecimal digit"}
                                 << zeros;
    // U+0661 is a digit to Unicode, and a check built on that property would let it through.
    // Hexadecimal means the ASCII digits and letters.
    QTest::newRow("hex, a digit outside ASCII")
        << two << zeros << QStringList{"write", "--hex", QStringLiteral("0a\u0661\u0662"), "--all"} << 2 << nothing
        << QStringList{QStringLiteral("tessavo-cli: --hex \"0a\u0661\u0662\" holds \"\u0661\", which is not a "
                                      "hexadecimal digit")}
        << zeros;
    // The count is taken after the space is removed: 0, a and 0 make three digits. Padding the
    // last one would have to guess between 00 and 0 followed by something lost.
    QTest::newRow("hex, odd digits") << two << zeros << QStringList{"write", "--hex", "0a 0", "--all"} << 2 << nothing
                                     << QStringList{"tessavo-cli: --hex \"0a 0\" has an odd number of digits (3): give "
                                                    "two for each byte"}
                                     << zeros;
    // Spaces, a line break and a tab are all skipped, before, between and after the bytes.
    QTest::newRow("hex, white space between bytes")
        << two << zeros << QStringList{"write", "--hex", " 0A\n0b\t", "--serial", "U002"} << 0
        << QStringList{"ModelU(U002): written, verified", "1 camera: 1 ok"} << nothing << QByteArrayList{"", ab};
    QTest::newRow("text, empty") << two << zeros << QStringList{"write", "--text", "", "--all"} << 2 << nothing
                                 << QStringList{"tessavo-cli: --text is empty: give the text to digest"} << zeros;
    QTest::newRow("text, outside Latin-1")
        << two << zeros << QStringList{"write", "--text", QStringLiteral("\u5de5\u4f4d"), "--all"} << 2 << nothing
        << QStringList{QStringLiteral("tessavo-cli: --text holds \"\u5de5\" (U+5DE5), which is not Latin-1: the "
                                      "digest would take it as \"?\", as it takes every such character")}
        << zeros;
    // This character takes two UTF-16 units in a QString. The message has to join them, showing
    // the whole character and U+1F600 instead of half a pair.
    QTest::newRow("text, beyond the basic plane")
        << two << zeros << QStringList{"verify", "--text", QStringLiteral("ok\U0001F600")} << 2 << nothing
        << QStringList{QStringLiteral("tessavo-cli: --text holds \"\U0001F600\" (U+1F600), which is not Latin-1: "
                                      "the digest would take it as \"?\", as it takes every such character")}
        << zeros;
    QTest::newRow("digest, outside Latin-1")
        << two << zeros << QStringList{"digest", QStringLiteral("\u4e2d\u6587")} << 2 << nothing
        << QStringList{QStringLiteral("tessavo-cli: TEXT holds \"\u4e2d\" (U+4E2D), which is not Latin-1: the "
                                      "digest would take it as \"?\", as it takes every such character")}
        << zeros;
    QTest::newRow("digest, empty") << two << zeros << QStringList{"digest", ""} << 2 << nothing
                                   << QStringList{"tessavo-cli: TEXT is empty: give the text to digest"} << zeros;
    // A line separator becomes a line break in the field: Latin-1 from then on.
    QTest::newRow("text, line separator")
        << two << zeros << QStringList{"write", "--text", QStringLiteral("a\u2028b"), "--serial", "G001"} << 0
        << QStringList{"ModelG(G001): written, verified", "1 camera: 1 ok"} << nothing
        << QByteArrayList{"10000000" + digestOf("a\nb").toHex(), ""};
    // 1018 digits are 509 bytes, one more than fits behind the length field. The next row has 1016
    // digits, exactly 508 bytes.
    QTest::newRow("content too long") << two << zeros
                                      << QStringList{"write", "--hex", QString(1018, QLatin1Char('7')), "--all"} << 2
                                      << nothing << QStringList{"tessavo-cli: Content is too long (at most 508 bytes)."}
                                      << zeros;
    // The content fills the block to its last byte: 4 bytes of length, fc010000, and 508 of
    // content make 512, so no zero is left to follow.
    QTest::newRow("longest content") << two << QByteArrayList{"", ""}
                                     << QStringList{"write", "--hex", QString(1016, QLatin1Char('7')), "--serial",
                                                    "U002"}
                                     << 0 << QStringList{"ModelU(U002): written, verified", "1 camera: 1 ok"} << nothing
                                     << QByteArrayList{"", "fc010000" + QByteArray(1016, '7')};
    QTest::newRow("hex and text") << two << zeros << QStringList{"verify", "--hex", "0a", "--text", "a"} << 2 << nothing
                                  << usage("verify needs either --hex HEX or --text TEXT") << zeros;
    QTest::newRow("not an address") << two << zeros << QStringList{"read", "--address", "0x72z"} << 2 << nothing
                                    << usage("--address \"0x72z\" is not an address (hexadecimal with 0x, or decimal)")
                                    << zeros;
    QTest::newRow("negative address") << two << zeros << QStringList{"read", "--address", "-4"} << 2 << nothing
                                      << usage("--address \"-4\" is not an address (hexadecimal with 0x, or decimal)")
                                      << zeros;
    // Without the sign this number would be good: 119537664 is 0x7200000, the address the blocks
    // of this table live at. The sign alone makes it a usage error, so a parser that tolerates a
    // plus would fail here.
    QTest::newRow("address with a sign") << two << zeros << QStringList{"read", "--address", "+119537664"} << 2
                                         << nothing
                                         << usage("--address \"+119537664\" is not an address (hexadecimal with 0x, "
                                                  "or decimal)")
                                         << zeros;
    // The block set up by the test is found at 0X7200000, so the prefix is taken in upper case
    // too.
    QTest::newRow("address, upper-case 0X")
        << two << QByteArrayList{ab, ""} << QStringList{"read", "--address", "0X7200000", "--serial", "G001"} << 0
        << QStringList{"ModelG(G001): 0a0b", "1 camera: 1 ok"} << nothing << QByteArrayList{ab, ""};
    // The highest block a GigE camera can hold goes to the camera, which
    // answers for its own memory.
    QTest::newRow("GigE address ending at 2^32")
        << two << zeros << QStringList{"write", "--hex", "0a", "--serial", "G001", "--address", "0xfffffe00"} << 1
        << QStringList{"ModelG(G001): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000009 (no such address)",
                       "1 camera: 0 ok, 1 failed"}
        << nothing << zeros;
    // 0xfffffe04 plus 512 is 4 beyond 2^32, whereas 0xfffffe00 in the row above ends exactly
    // there. The limit belongs to GigE cameras, so the check needs to know which cameras were
    // found, and the message names one. It comes before the first write: the USB3 camera, to which
    // the limit does not apply, is not written either.
    QTest::newRow("address no GigE camera can hold")
        << two << zeros << QStringList{"write", "--hex", "0a", "--all", "--address", "0xfffffe04"} << 2 << nothing
        << usage("--address 0xfffffe04 does not fit a GigE Vision camera (ModelG(G001)): it must be a multiple of 4 "
                 "and leave 512 bytes below 2^32")
        << zeros;
    // 119537666 is 0x7200002, which is not a multiple of 4. The message gives it in hexadecimal,
    // where that is easy to see, although it was typed in decimal.
    QTest::newRow("unaligned GigE address")
        << two << zeros << QStringList{"write", "--hex", "0a", "--all", "--address", "119537666"} << 2 << nothing
        << usage("--address 0x7200002 does not fit a GigE Vision camera (ModelG(G001)): it must be a multiple of 4 "
                 "and leave 512 bytes below 2^32")
        << zeros;
    // A USB3 camera has 64-bit addresses: the same address is not a usage error there.
    QTest::newRow("unaligned USB3 address")
        << two << zeros << QStringList{"write", "--hex", "0a", "--serial", "U002", "--address", "0x7200002"} << 1
        << QStringList{"ModelU(U002): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000009 (no such address)",
                       "1 camera: 0 ok, 1 failed"}
        << nothing << zeros;
    // Under --json a usage error, too, ends with the closing object.
    QTest::newRow("json for digest") << two << zeros << QStringList{"digest", "x", "--json"} << 2
                                     << QStringList{"{\"error\":\"--json does not apply to digest\",\"exit\":2,"
                                                    "\"summary\":true}"}
                                     << usage("--json does not apply to digest") << zeros;
    // The error goes to both outputs: as the closing object for the program that reads the JSON,
    // and as the usual line for a person.
    QTest::newRow("json, no camera") << "" << QByteArrayList{} << QStringList{"read", "--json"} << 3
                                     << QStringList{"{\"error\":\"no camera found\",\"exit\":3,\"summary\":true}"}
                                     << QStringList{"tessavo-cli: no camera found"} << QByteArrayList{};
    // The content is checked under --json too, and the quotes around it are escaped inside the
    // JSON string. There is no pointer to --help, as this is an error in the content and not in
    // the options.
    QTest::newRow("json, refused content")
        << two << zeros << QStringList{"write", "--hex", "0a0", "--all", "--json"} << 2
        << QStringList{"{\"error\":\"--hex \\\"0a0\\\" has an odd number of "
                       "digits (3): give two for each byte\",\"exit\":2,"
                       "\"summary\":true}"}
        << QStringList{"tessavo-cli: --hex \"0a0\" has an odd number of digits (3): "
                       "give two for each byte"}
        << zeros;
    // A value that is itself an option is a slip more often than a text.
    QTest::newRow("a value that is an option")
        << two << zeros << QStringList{"write", "--text", "--all", "--serial", "G001"} << 2 << nothing
        << usage("--text is followed by \"--all\", an option: to give it as the value, write --text=--all") << zeros;
    // The form with an equals sign leaves no doubt about what is the value, so the text --all is
    // digested, and the camera written is the one named by --serial.
    QTest::newRow("the value given as meant")
        << two << zeros << QStringList{"write", "--text=--all", "--serial", "G001"} << 0
        << QStringList{"ModelG(G001): written, verified", "1 camera: 1 ok"} << nothing
        << QByteArrayList{"10000000" + digestOf(QStringLiteral("--all")).toHex(), ""};
    // The faulty option comes before --json, and the error is still given as JSON. The parser
    // therefore has to take note of --json even after it has met an error.
    QTest::newRow("json, a value --")
        << two << zeros << QStringList{"read", "--serial", "--", "--json"} << 2
        << QStringList{"{\"error\":\"--serial is followed by \\\"--\\\", an option: to give it as the value, write "
                       "--serial=--\",\"exit\":2,\"summary\":true}"}
        << usage("--serial is followed by \"--\", an option: to give it as the value, write --serial=--") << zeros;
    QTest::newRow("json, the text --")
        << two << zeros << QStringList{"write", "--text", "--", "--all", "--json"} << 2
        << QStringList{"{\"error\":\"--text is followed by \\\"--\\\", an option: to give it as the value, write "
                       "--text=--\",\"exit\":2,\"summary\":true}"}
        << usage("--text is followed by \"--\", an option: to give it as the value, write --text=--") << zeros;
    // An address of the network given to --address would be a bad number in any case; the message
    // goes further and tells the two kinds of address apart.
    QTest::newRow("a camera's address given to --address")
        << two << zeros << QStringList{"read", "--address", "192.168.0.10"} << 2 << nothing
        << usage("--address \"192.168.0.10\" is where the block lives in the camera's memory, not the camera's "
                 "address: name the camera with --ip 192.168.0.10")
        << zeros;
    // This is well formed, so a check of the syntax would pass it. It is refused for what it
    // means: no device can be reached there.
    QTest::newRow("ip, no camera's address") << two << zeros << QStringList{"read", "--ip", "0.0.0.0"} << 2 << nothing
                                             << usage("--ip \"0.0.0.0\" is the address of no camera") << zeros;
    QTest::newRow("ip, five parts") << two << zeros << QStringList{"read", "--ip", "9.127.0.0.1"} << 2 << nothing
                                    << usage("--ip \"9.127.0.0.1\" is not an IPv4 address") << zeros;
    QTest::newRow("list takes no --ip") << two << zeros << QStringList{"list", "--ip", "127.0.0.1"} << 2 << nothing
                                        << usage("--ip does not apply to list") << zeros;
    // The same address twice is one camera. Handled as two it would be opened and reported twice,
    // and the summary would count 2.
    QTest::newRow("one camera named twice by address")
        << two << zeros << QStringList{"read", "--ip", "127.0.0.1", "--ip", "127.0.0.1"} << 1
        << QStringList{"ModelG(G001): empty", "1 camera: 0 ok, 1 empty"} << nothing << zeros;
    QTest::newRow("unknown command") << two << zeros << QStringList{"erase"} << 2 << nothing
                                     << usage("unknown command \"erase\"") << zeros;
    QTest::newRow("no command")
        << two << zeros << QStringList{} << 2 << nothing
        << usage("no command given (list, digest, write, read, verify, station, history or record)") << zeros;
    QTest::newRow("record without init") << two << zeros << QStringList{"record", "postgresql://h/db"} << 2 << nothing
                                         << usage("record takes init URI") << zeros;
    QTest::newRow("record with another word") << two << zeros << QStringList{"record", "make", "postgresql://h/db"} << 2
                                              << nothing << usage("record takes init URI") << zeros;
    // The word after init decides: a record kept in a file needs no preparation, so the command is
    // refused instead of creating something.
    QTest::newRow("record init of a file")
        << two << zeros << QStringList{"record", "init", "station.jsonl"} << 2 << nothing
        << usage("record init takes a database's URI (postgresql://...); a file "
                 "record needs no init")
        << zeros;
    // The date has the right shape but no such month, so it falls through the accepted forms and
    // the message lists them.
    QTest::newRow("history since no time")
        << two << zeros << QStringList{"history", "--since", "2026-13-01"} << 2 << nothing
        << usage("--since \"2026-13-01\" is not a time: YYYY-MM-DD [HH:MM[:SS]], HH:MM[:SS], today, yesterday, now, "
                 "-1h or 2 hours ago, in local time unless UTC or an offset follows; or an ISO 8601 date-time with T "
                 "(2026-12-31T15:00), UTC unless it gives an offset")
        << zeros;
    // Options are checked against the command they are given to. A known option that has no effect
    // there is refused, so that a user is not led to think it was obeyed.
    QTest::newRow("since is history's") << two << zeros
                                        << QStringList{"write", "--hex", "0a", "--all", "--since", "2026-12-31"} << 2
                                        << nothing << usage("--since does not apply to write") << zeros;
    QTest::newRow("history touches no camera") << two << zeros << QStringList{"history", "--all"} << 2 << nothing
                                               << usage("--all does not apply to history") << zeros;
    QTest::newRow("unknown option") << two << zeros << QStringList{"read", "--force"} << 2 << nothing
                                    << usage("unknown option \"--force\"") << zeros;
    QTest::newRow("unknown short option")
        << two << zeros << QStringList{"read", "-x"} << 2 << nothing << usage("unknown option \"-x\"") << zeros;
    QTest::newRow("option without its value")
        << two << zeros << QStringList{"read", "--serial"} << 2 << nothing << usage("--serial needs a value") << zeros;
    QTest::newRow("flag with a value") << two << zeros << QStringList{"read", "--all=yes"} << 2 << nothing
                                       << usage("--all takes no value") << zeros;
    QTest::newRow("verify without content") << two << zeros << QStringList{"verify"} << 2 << nothing
                                            << usage("verify needs either --hex HEX or --text TEXT") << zeros;
    // A repeated option does not silently win over the first. Between two contents there is no way
    // to tell which was meant.
    QTest::newRow("hex twice") << two << zeros << QStringList{"write", "--hex", "0a", "--hex", "0b", "--all"} << 2
                               << nothing << usage("the content is given once") << zeros;
    QTest::newRow("address twice") << two << zeros << QStringList{"write",     "--hex",  "0a",        "--all",
                                                                  "--address", "0x1000", "--address", "0x2000"}
                                   << 2 << nothing << usage("--address is given more than once") << zeros;
    // The stored block starts with the content asked for but is one byte longer. Comparing no more
    // than the bytes asked for would call this a match, so the stored length must agree too.
    QTest::newRow("verify, a prefix is no match")
        << two << QByteArrayList{ab, ""} << QStringList{"verify", "--hex", "0a", "--serial", "G001"} << 1
        << QStringList{"ModelG(G001): mismatch (stored 0a0b)", "1 camera: 0 ok, 1 mismatched"} << nothing
        << QByteArrayList{ab, ""};
    // A block this program did not write: zeros must follow the content.
    QTest::newRow("verify, bytes after the content")
        << two << QByteArrayList{"020000000a0b00ff", ""} << QStringList{"verify", "--hex", "0a0b", "--serial", "G001"}
        << 1
        << QStringList{"ModelG(G001): mismatch (stored 0a0b, then bytes that are not zero)",
                       "1 camera: 0 ok, 1 mismatched"}
        << nothing << QByteArrayList{"020000000a0b00ff", ""};
}

// One body for the whole table. The cameras have to be attached before their memory is set,
// because memory is addressed by a camera's place in the attached list.
void TestCli::commands()
{
    QFETCH(QString, cameras);
    QFETCH(QByteArrayList, before);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QByteArrayList, after);

    attach(cameras);
    // A block goes to the address the program uses when no --address is given. A row with fewer
    // blocks than cameras leaves the rest as attached.
    for (int i = 0; i < before.size(); ++i)
        simulated::setMemory(i, simulated::kMemoryBase, block(before[i]));

    const Run r = run(arguments);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, code);
    // Compared as hexadecimal text, so a mismatch is printed readably. Whole blocks are compared,
    // so a byte written past the content would be noticed.
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(simulated::memory(i).toHex(), block(after[i]).toHex());
    // A handle left open would keep the camera from the next program, so none may remain, whether
    // the run worked or was refused.
    QCOMPARE(simulated::liveHandleCount(), 0);
    // Listing opens nothing; a refused command touches no camera.
    const QStringList journal = simulated::journal();
    if (code == 2 || code == 3 || arguments.value(0) == QLatin1String("list")) {
        // The two calls allowed are the search on each transport: a run may have to look for
        // cameras before it can refuse. Creating a handle or opening a device would fail here,
        // even if nothing were written afterwards.
        for (const QString &call : journal)
            QVERIFY2(call.startsWith(QLatin1String("MV_CC_EnumDevices"))
                         || call.startsWith(QLatin1String("CAMERA_GigEWatchSend")),
                     qPrintable(call));
    }
}

// A camera's object carries the time its result was known: UTC, to the
// millisecond. The rest is compared as it is.
static QJsonObject withoutTime(QJsonObject object)
{
    // A summary is returned untouched. Were it to gain a time, the comparison with the expected
    // object would show it.
    if (object.contains(QStringLiteral("summary")))
        return object;
    // Static, so the pattern is compiled once. The anchors and the final Z reject a local time, an
    // offset and a fraction of other than three digits.
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$"));
    const QString time = object.take(QStringLiteral("time")).toString();
    // A time that is missing or has another form is put back under a name no expected object has,
    // so the caller's comparison fails and prints the value found. A helper that returns an object
    // has no better way to report it.
    if (!iso.match(time).hasMatch())
        object.insert(QStringLiteral("time, not ISO 8601 UTC with milliseconds"), time);
    return object;
}

// A line that is not JSON becomes an empty object, and then gains the key for a bad time, so it
// cannot equal what a test expects.
static QJsonObject jsonOf(const QString &line)
{
    return withoutTime(QJsonDocument::fromJson(line.toUtf8()).object());
}

void TestCli::jsonLines()
{
    attach(QStringLiteral("gige:ModelG:G001,ModelU:U002"));
    // Index 1 is U002, the second camera attached. G001 keeps its zeros, so one camera reads as
    // content and the other as empty, and the run ends with 1.
    simulated::setMemory(1, simulated::kMemoryBase, block("020000000a0b"));
    const Run r = run({QStringLiteral("read"), QStringLiteral("--json")});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.isEmpty());
    QCOMPARE(r.out.size(), 3);
    QList<QJsonObject> objects;
    // Each line has to parse by itself: the output is one object to a line and not one array, so a
    // reader can act on a camera before the run has ended.
    for (const QString &line : r.out) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(doc.isObject());
        objects << withoutTime(doc.object());
    }
    // A GigE camera is identified by its ip and mac, a USB3 camera by an id. Whole objects are
    // compared, so a key too many fails as surely as one missing.
    QCOMPARE(objects[0], (QJsonObject{{"label", "ModelG(G001)"},
                                      {"model", "ModelG"},
                                      {"serial", "G001"},
                                      {"transport", "gige"},
                                      {"ip", "127.0.0.1"},
                                      {"mac", macOf("G001")},
                                      {"result", "empty"},
                                      {"changed", false},
                                      {"message", "empty"}}));
    QCOMPARE(objects[1], (QJsonObject{{"label", "ModelU(U002)"},
                                      {"model", "ModelU"},
                                      {"serial", "U002"},
                                      {"transport", "usb3"},
                                      {"id", "Tessavo-ModelU-U002"},
                                      {"result", "read"},
                                      {"changed", false},
                                      {"content", "0a0b"},
                                      {"message", "0a0b"}}));
    // The counts that are zero are present here, while the message leaves them out. A program can
    // read a count without first asking whether it exists.
    QCOMPARE(objects[2], (QJsonObject{{"summary", true},
                                      {"exit", 1},
                                      {"cameras", 2},
                                      {"ok", 1},
                                      {"mismatched", 0},
                                      {"empty", 1},
                                      {"invalid", 0},
                                      {"failed", 0},
                                      {"message", "2 cameras: 1 ok, 1 empty"}}));

    // An invalid block carries its stored length.
    simulated::setMemory(1, simulated::kMemoryBase, block("fd010000"));
    const Run invalid =
        run({QStringLiteral("read"), QStringLiteral("--serial"), QStringLiteral("U002"), QStringLiteral("--json")});
    // 509 is fd010000 read as a little-endian number. There is no content key: with a length that
    // cannot be right, it is not known which bytes would be content.
    QCOMPARE(jsonOf(invalid.out.value(0)), (QJsonObject{{"label", "ModelU(U002)"},
                                                        {"model", "ModelU"},
                                                        {"serial", "U002"},
                                                        {"transport", "usb3"},
                                                        {"id", "Tessavo-ModelU-U002"},
                                                        {"result", "invalid"},
                                                        {"changed", false},
                                                        {"storedLength", 509},
                                                        {"message", "invalid block (stored length 509)"}}));

    // A read whose close fails is a failure, whatever it read.
    simulated::setMemory(1, simulated::kMemoryBase, block("020000000a0b"));
    // The plan is good for one call. The block itself is sound and is read before the close, so
    // the failure below comes from the close and nothing else.
    simulated::failNext(QStringLiteral("MV_CC_CloseDevice"), CAMERA_E_NOT_FOUND);
    const Run closing = run({QStringLiteral("read"), QStringLiteral("--serial"), QStringLiteral("U002")});
    // The words are failed alone, without before or after writing, because a read has no write to
    // relate to.
    QCOMPARE(closing.out, (QStringList{"ModelU(U002): failed: MV_CC_CloseDevice returned ffffffff80000007 (not found)",
                                       "1 camera: 0 ok, 1 failed"}));
    QCOMPARE(closing.code, 1);

    // A failed call carries its name and code; a list object names the camera.
    simulated::failNext(QStringLiteral("MV_CC_OpenDevice"), CAMERA_E_ACCESS_DENIED);
    const Run failed = run({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("01"),
                            QStringLiteral("--serial"), QStringLiteral("U002"), QStringLiteral("--json")});
    const QJsonObject object = QJsonDocument::fromJson(failed.out.value(0).toUtf8()).object();
    QCOMPARE(object.value("result").toString(), QStringLiteral("failed"));
    // The open failed, so no write was sent and the camera is certainly as it was. That makes
    // changed a plain false.
    QCOMPARE(object.value("changed"), QJsonValue(false));
    QCOMPARE(object.value("call").toString(), QStringLiteral("MV_CC_OpenDevice"));
    // The code is a string of 16 digits, not a number. The constant is a negative int, and
    // widening it to 64 bits fills the upper half with ones, so 80000005 becomes ffffffff80000005.
    QCOMPARE(object.value("code").toString(), QStringLiteral("ffffffff80000005"));
    QCOMPARE(object.value("error").toString(), QStringLiteral("access denied"));
    QCOMPARE(object.value("message").toString(),
             QStringLiteral("failed before writing: MV_CC_OpenDevice returned ffffffff80000005 (access denied)"));
    QVERIFY(!object.contains("content"));

    // Whether the camera may have changed: a station retries the one, and
    // looks at the other.
    simulated::failNext(QStringLiteral("MV_CC_ReadMemory"), CAMERA_E_TIMEOUT);
    // A write reads the block back to verify it, and here that read times out. The bytes may or
    // may not be in the camera, so changed is the string maybe, beside the true and false of the
    // surer cases. A reader of this key has to expect both types.
    const Run unsure = run({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("01"),
                            QStringLiteral("--serial"), QStringLiteral("U002"), QStringLiteral("--json")});
    QCOMPARE(jsonOf(unsure.out.value(0)).value("changed"), QJsonValue(QStringLiteral("maybe")));
    // The planned timeout was used up by the run before, so the same command now succeeds.
    const Run written = run({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("01"),
                             QStringLiteral("--serial"), QStringLiteral("U002"), QStringLiteral("--json")});
    QCOMPARE(jsonOf(written.out.value(0)), (QJsonObject{{"label", "ModelU(U002)"},
                                                        {"model", "ModelU"},
                                                        {"serial", "U002"},
                                                        {"transport", "usb3"},
                                                        {"id", "Tessavo-ModelU-U002"},
                                                        {"result", "written"},
                                                        {"changed", true},
                                                        {"message", "written, verified"}}));
    // The objects of list have no time, so they are parsed directly; jsonOf would report it as
    // missing. GigE cameras carry the interface they were heard on, and both kinds say whether
    // they can be reached.
    const Run listed = run({QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(QJsonDocument::fromJson(listed.out.value(0).toUtf8()).object(), (QJsonObject{{"label", "ModelG(G001)"},
                                                                                          {"model", "ModelG"},
                                                                                          {"serial", "G001"},
                                                                                          {"transport", "gige"},
                                                                                          {"ip", "127.0.0.1"},
                                                                                          {"mac", macOf("G001")},
                                                                                          {"interface", "lo"},
                                                                                          {"reachable", true}}));
    QCOMPARE(QJsonDocument::fromJson(listed.out.value(1).toUtf8()).object(), (QJsonObject{{"label", "ModelU(U002)"},
                                                                                          {"model", "ModelU"},
                                                                                          {"serial", "U002"},
                                                                                          {"transport", "usb3"},
                                                                                          {"id", "Tessavo-ModelU-U002"},
                                                                                          {"reachable", true}}));
    // Nothing is done to the cameras of a list, so its summary has their number and no counts of
    // outcomes.
    QCOMPARE(QJsonDocument::fromJson(listed.out.value(2).toUtf8()).object(),
             (QJsonObject{{"summary", true}, {"exit", 0}, {"cameras", 2}}));
}

void TestCli::oneCameraFails_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<Injection>("injection");
    // The error the simulated library returns, not the exit code of the program, which the test
    // derives from the injection.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    // Whether the second camera holds the block in the end. This differs from being reported as
    // written: several rows store the block and still count as failed.
    QTest::addColumn<bool>("stored");

    const int timeout = CAMERA_E_TIMEOUT;
    QTest::newRow("create")
        << "MV_CC_CreateHandle" << Injection::FailsDoingNothing << CAMERA_E_RESOURCE
        << "B(S2): failed before writing: MV_CC_CreateHandle returned ffffffff80000004 (out of resources)" << false;
    QTest::newRow("open") << "MV_CC_OpenDevice" << Injection::FailsDoingNothing << CAMERA_E_ACCESS_DENIED
                          << "B(S2): failed before writing: MV_CC_OpenDevice returned ffffffff80000005 (access denied)"
                          << false;
    // Nothing is stored in this row, but the program cannot know that: a write that timed out may
    // have landed. So it says that the block may have changed.
    QTest::newRow("write")
        << "MV_CC_WriteMemory" << Injection::FailsDoingNothing << timeout
        << "B(S2): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000006 (timeout)"
        << false;
    // After a failed write the block is read back. If it holds what was to be written, the camera
    // counts as done and the line keeps the error as a remark. The previous row is the other case,
    // where the bytes differ and the error stands.
    QTest::newRow("write lands, acknowledgement lost")
        << "MV_CC_WriteMemory" << Injection::TakesEffectThenFails << timeout
        << "B(S2): written, verified (MV_CC_WriteMemory returned ffffffff80000006 (timeout), but the block reads back as "
           "written)"
        << true;
    // The library reports success, so its code is 0 and unused, and just the read-back reveals
    // that nothing was stored. Without it the camera would be counted as written.
    QTest::newRow("write acknowledged, never landed")
        << "MV_CC_WriteMemory" << Injection::WriteLost << 0
        << "B(S2): failed after writing, the block may have changed: read back differs" << false;
    // The bytes are in the camera, but the read that would prove it failed, so the result is a
    // failure although stored is true.
    QTest::newRow("read-back")
        << "MV_CC_ReadMemory" << Injection::FailsDoingNothing << timeout
        << "B(S2): failed after writing, the block may have changed: MV_CC_ReadMemory returned ffffffff80000006 (timeout)"
        << true;
    // The block was written and verified by the time the close fails. The camera is still reported
    // as failed, with the note that it may have changed.
    QTest::newRow("close")
        << "MV_CC_CloseDevice" << Injection::FailsDoingNothing << CAMERA_E_NOT_FOUND
        << "B(S2): failed after writing, the block may have changed: MV_CC_CloseDevice returned ffffffff80000007 (not found)"
        << true;
    QTest::newRow("destroy")
        << "MV_CC_DestroyHandle" << Injection::FailsDoingNothing << CAMERA_E_UNKNOWN
        << "B(S2): failed after writing, the block may have changed: MV_CC_DestroyHandle returned ffffffff800000ff (unknown error)"
        << true;
}

// The second of three cameras fails; the others are still done and reported.
void TestCli::oneCameraFails()
{
    QFETCH(QString, function);
    QFETCH(Injection, injection);
    QFETCH(int, code);
    QFETCH(QString, line);
    QFETCH(bool, stored);

    attach(QStringLiteral("gige:A:S1,B:S2,usb3:C:S3"));
    int creates = 0;
    // The hook sees the name of each library call before the call's result is decided, which the
    // create row depends on: it plans a failure for the very call being announced. Cameras are
    // handled in turn with one handle each, so the second creation belongs to B, and what is
    // planned then meets B's calls.
    simulated::setCallHook([&](const QString &called) {
        if (called == QLatin1String("MV_CC_CreateHandle") && ++creates == 2) {
            switch (injection) {
            case Injection::FailsDoingNothing:
                simulated::failNext(function, code);
                break;
            case Injection::TakesEffectThenFails:
                simulated::failNextAfterEffect(function, code);
                break;
            case Injection::WriteLost:
                simulated::loseNextWrite();
                break;
            }
        }
    });
    const Run r =
        run({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"), QStringLiteral("--all")});
    // The hook holds references to this function's locals, so it must not outlive them.
    simulated::setCallHook(nullptr);

    // The one injection that still ends well: the block is there, so the run counts three ok and
    // returns 0. The other two kinds leave a failed camera and return 1.
    const bool ok = injection == Injection::TakesEffectThenFails;
    QCOMPARE(r.out, (QStringList{"A(S1): written, verified", line, "C(S3): written, verified",
                                 ok ? "3 cameras: 3 ok" : "3 cameras: 2 ok, 1 failed"}));
    QCOMPARE(r.code, ok ? 0 : 1);
    QCOMPARE(r.err, QStringList{"tessavo-cli: 3 cameras found"});
    QCOMPARE(simulated::memory(0), block("020000000a0b"));
    // A block of zeros is the state before the run, so this also shows that a failed write left no
    // part of the content behind.
    QCOMPARE(simulated::memory(1), stored ? block("020000000a0b") : block(""));
    QCOMPARE(simulated::memory(2), block("020000000a0b"));
    // Every handle was destroyed, whatever failed (a failed destroy leaves one).
    QCOMPARE(simulated::liveHandleCount(), function == QLatin1String("MV_CC_DestroyHandle") ? 1 : 0);
}

void TestCli::searches_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The list attached for each search in turn. A run that searches more often than there are
    // entries keeps finding the last one.
    QTest::addColumn<QStringList>("searches"); // the cameras each search finds; the last one lasts
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QStringList>("calls"); // the library calls, but for memory access and close

    const QString two = QStringLiteral("gige:A:S1,usb3:B:S2");
    // The GigE cameras are A and C, with the USB3 camera between them in the list. Results come as
    // A, C, B, since GigE cameras are reported first.
    const QString three = two + QStringLiteral(",gige:C:S3");
    // A search: USB3 Vision, then a discovery of GigE Vision cameras, whose
    // answers are taken until what is awaited is there, or the standard wait.
    auto until = [](const QString &) { return QStringList{"MV_CC_EnumDevices(4)", "CAMERA_GigEWatchSend()"}; };
    // The function until ignores its argument. The strings the rows give it, such as "2" or "0,
    // S3", tell the reader what a search is waiting for, and are not compared with anything.
    const QStringList enumerate = until(QString());
    // The calls that open one camera. Handles are numbered in the order they are created in a run,
    // so the number given here also fixes the order in which the cameras are opened.
    auto opened = [](const QString &serial, int handle) {
        return QStringList{QStringLiteral("MV_CC_CreateHandle(%1)").arg(serial),
                           QStringLiteral("MV_CC_OpenDevice(h%1, 16, 0)").arg(handle)};
    };
    // A GigE camera a search found says what it is, once open: it must be
    // the one that answered.
    auto confirmed = [&](const QString &serial, int handle) {
        // Used for the GigE cameras that a search found. A USB3 camera is opened without the
        // question, so the rows use the shorter list for it.
        return opened(serial, handle) + QStringList{QStringLiteral("MV_CC_GetDeviceInfo(h%1)").arg(handle)};
    };

    // Both cameras answer the first search, so the expectation is met and no second search is
    // made. The exit code 1 comes from the empty blocks, not from the search.
    QTest::newRow("expected and there") << QStringList{"read", "--expect", "2"} << QStringList{two} << 1
                                        << QStringList{"A(S1): empty", "B(S2): empty", "2 cameras: 0 ok, 2 empty"}
                                        << QStringList{} << until("1") + confirmed("S1", 1) + opened("S2", 2);
    // A lost answer: the next search finds the camera.
    QTest::newRow("found by the second search")
        << QStringList{"read", "--expect", "3"} << QStringList{two, three} << 1
        << QStringList{"A(S1): empty", "C(S3): empty", "B(S2): empty", "3 cameras: 0 ok, 3 empty"}
        << searchingAgain("2 of the 3 cameras expected", 2, 2)
        << until("2") + until("2") + confirmed("S1", 1) + confirmed("S3", 2) + opened("S2", 3);
    // Five searches and not one handle created: with a camera missing, the two that were found are
    // not written. The code is 3, as for a serial that is not found.
    QTest::newRow("fewer than expected") << QStringList{"write", "--hex", "0a", "--all", "--expect", "3"}
                                         << QStringList{two} << 3 << QStringList{}
                                         << searchingAgain("2 of the 3 cameras expected", 2, 5)
                                                + QStringList{"tessavo-cli: found 2 of the 3 cameras expected, in 5 "
                                                              "searches; nothing was done"}
                                         << until("2") + until("2") + until("2") + until("2") + until("2");
    // A named serial works like an expectation: the search is made again until the camera answers.
    // Of the three cameras found in the end, just the one named is opened.
    QTest::newRow("a named serial, found by the third search")
        << QStringList{"read", "--serial", "S3"} << QStringList{two, two, three} << 1
        << QStringList{"C(S3): empty", "1 camera: 0 ok, 1 empty"} << searchingAgain("0 of the 1 serials named", 2, 3)
        << until("0, S3") + until("0, S3") + until("0, S3") + confirmed("S3", 1);
    // Nothing asked for: one search, whatever it finds.
    QTest::newRow("one search without an expectation")
        << QStringList{"read", "--all"} << QStringList{two, three} << 1
        << QStringList{"A(S1): empty", "B(S2): empty", "2 cameras: 0 ok, 2 empty"}
        << QStringList{"tessavo-cli: 2 cameras found"} << enumerate + confirmed("S1", 1) + opened("S2", 2);
    // The bounds the help gives are taken.
    QTest::newRow("as many jobs as allowed")
        << QStringList{"read", "--all", "--jobs", "64"} << QStringList{two} << 1
        << QStringList{"A(S1): empty", "B(S2): empty", "2 cameras: 0 ok, 2 empty"}
        << QStringList{"tessavo-cli: 2 cameras found"} << enumerate + confirmed("S1", 1) + opened("S2", 2);
    QTest::newRow("as many cameras expected as allowed")
        << QStringList{"write", "--hex", "0a", "--all", "--expect", "256"} << QStringList{two} << 3 << QStringList{}
        << searchingAgain("2 of the 256 cameras expected", 2, 5)
               + QStringList{"tessavo-cli: found 2 of the 256 cameras expected, in 5 searches; nothing was done"}
        << until("2") + until("2") + until("2") + until("2") + until("2");
    // What each search found is kept: answers lost in turn still add up.
    QTest::newRow("what the searches found, together")
        << QStringList{"list", "--expect", "3"} << QStringList{two, "gige:C:S3@127.0.0.3"} << 0
        << QStringList{"gige\tA\tS1\t127.0.0.1\t", "gige\tC\tS3\t127.0.0.3\t", "usb3\tB\tS2\tTessavo-B-S2\t"}
        << searchingAgain("2 of the 3 cameras expected", 2, 2) << until("2") + until("2");
    QTest::newRow("list, expected") << QStringList{"list", "--expect", "4"} << QStringList{three} << 3 << QStringList{}
                                    << searchingAgain("3 of the 4 cameras expected", 2, 5)
                                           + QStringList{"tessavo-cli: found 3 of the 4 cameras expected, in 5 "
                                                         "searches; nothing was done"}
                                    << until("3") + until("3") + until("3") + until("3") + until("3");
    // With one transport chosen, the other is not searched, so there is no GigE discovery among
    // the calls. The next row is the mirror image, without the USB3 enumeration.
    QTest::newRow("USB3 alone") << QStringList{"read", "--transport", "usb3"} << QStringList{three} << 1
                                << QStringList{"B(S2): empty", "1 camera: 0 ok, 1 empty"} << QStringList{}
                                << QStringList{"MV_CC_EnumDevices(4)"} + opened("S2", 1);
    QTest::newRow("GigE alone") << QStringList{"list", "--transport", "gige"} << QStringList{three} << 0
                                << QStringList{"gige\tA\tS1\t127.0.0.1\t", "gige\tC\tS3\t127.0.0.2\t"} << QStringList{}
                                << QStringList{"CAMERA_GigEWatchSend()"};
    // Named by address: no search, and the camera says what it is.
    QTest::newRow("by address") << QStringList{"read", "--ip", "127.0.0.2", "--ip", "127.0.0.1"} << QStringList{three}
                                << 1 << QStringList{"C(S3): empty", "A(S1): empty", "2 cameras: 0 ok, 2 empty"}
                                << QStringList{}
                                << opened("S3", 1) + QStringList{"MV_CC_GetDeviceInfo(h1)"} + opened("S1", 2)
                                       + QStringList{"MV_CC_GetDeviceInfo(h2)"};
    // The camera is labelled by its address, because without a search neither model nor serial is
    // known. It counts as one camera that failed, with the code 1; the code 3 is for a search that
    // came up short.
    QTest::newRow("nobody at that address")
        << QStringList{"write", "--hex", "0a", "--ip", "127.0.0.9"} << QStringList{three} << 1
        << QStringList{"127.0.0.9: failed before writing: MV_CC_OpenDevice returned ffffffff80000007 (not found)",
                       "1 camera: 0 ok, 1 failed"}
        << QStringList{} << QStringList{"MV_CC_CreateHandle()", "MV_CC_OpenDevice(h1, 1, 0)"};
    auto usage = [](const QString &error) {
        return QStringList{QStringLiteral("tessavo-cli: ") + error,
                           QStringLiteral("Try 'tessavo-cli --help' for more.")};
    };
    QTest::newRow("expect nothing") << QStringList{"read", "--expect", "0"} << QStringList{three} << 2 << QStringList{}
                                    << usage("--expect \"0\" is not a number of cameras from 1 to 4096")
                                    << QStringList{};
    // 4096 is the highest number taken, so this is the first one refused; the row above refuses 0,
    // just under the lowest.
    QTest::newRow("expect too many") << QStringList{"read", "--expect", "4097"} << QStringList{three} << 2
                                     << QStringList{}
                                     << usage("--expect \"4097\" is not a number of cameras from 1 to 4096")
                                     << QStringList{};
    // Naming serials already says what must be there, and a number beside them could contradict
    // it.
    QTest::newRow("expect and serial") << QStringList{"read", "--expect", "1", "--serial", "S1"} << QStringList{three}
                                       << 2 << QStringList{}
                                       << usage("--expect and --serial exclude each other: --serial names what must "
                                                "be there")
                                       << QStringList{};
    QTest::newRow("ip and all") << QStringList{"read", "--ip", "127.0.0.1", "--all"} << QStringList{three} << 2
                                << QStringList{}
                                << usage("--ip and --all exclude each other: --ip names the cameras, with no search")
                                << QStringList{};
    QTest::newRow("ip and transport")
        << QStringList{"read", "--ip", "127.0.0.1", "--transport", "gige"} << QStringList{three} << 2 << QStringList{}
        << usage("--ip and --transport exclude each other: --ip names the cameras, with no search") << QStringList{};
    // The last part has a leading zero. Some address parsers read such a part as octal, so the
    // notation is refused rather than given one of two meanings.
    QTest::newRow("not an address") << QStringList{"read", "--ip", "127.0.0.01"} << QStringList{three} << 2
                                    << QStringList{} << usage("--ip \"127.0.0.01\" is not an IPv4 address")
                                    << QStringList{};
    QTest::newRow("an unknown transport")
        << QStringList{"list", "--transport", "usb2"} << QStringList{three} << 2 << QStringList{}
        << usage("--transport \"usb2\" is neither gige nor usb3") << QStringList{};
    QTest::newRow("jobs out of range") << QStringList{"read", "--jobs", "65"} << QStringList{three} << 2
                                       << QStringList{}
                                       << usage("--jobs \"65\" is not a number of processes from 1 to 64")
                                       << QStringList{};
    QTest::newRow("expect twice") << QStringList{"read", "--expect", "1", "--expect", "2"} << QStringList{three} << 2
                                  << QStringList{} << usage("--expect is given more than once") << QStringList{};
}

// What each search finds, and what the run then does with it.
void TestCli::searches()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, searches);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QStringList, calls);

    // The first list is attached before the run, because the hook below acts on the USB3
    // enumeration. A run with --transport gige, or with --ip, makes no such call and works with
    // this list throughout.
    attach(searches.first());
    int search = 0;
    // Exchanges the cameras at the start of a search: the enumeration comes before the GigE
    // discovery, so both parts see the same new list. The index is held at the last entry: with
    // two lists, the third search computes min(2, 1) and gets the second list again.
    simulated::setCallHook([&](const QString &called) {
        if (called == QLatin1String("MV_CC_EnumDevices"))
            attach(searches.value(std::min(search++, int(searches.size()) - 1)));
    });
    const Run r = run(arguments);
    simulated::setCallHook(nullptr);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, code);
    // Keeps the calls that search, create, open and ask for the device's description. Memory
    // access, close and destroy are left out, since other tests check what they lead to.
    const QStringList made = simulated::journal().filter(
        QRegularExpression(QStringLiteral("^(MV_CC_(Enum|Create|Open|Get)|CAMERA_GigEWatchSend)")));
    QCOMPARE(made, calls);
}

void TestCli::searchesThatLostAnswers_data()
{
    QTest::addColumn<int>("lost"); // of the searches' reads, the first this many said answers were dropped
    QTest::addColumn<QStringList>("err");

    // The %1 is filled with the number of the search about to be made, from 2 to 5.
    const QString again = QStringLiteral(
        "tessavo-cli: answers were lost on the way in (the receive buffer overflowed); searching again (%1 of 5)");
    QTest::newRow("none lost: one search") << 0 << QStringList{"tessavo-cli: 2 cameras found"};
    QTest::newRow("the first search lost some: made again")
        << 1 << QStringList{again.arg(2), "tessavo-cli: 2 cameras found"};
    // The fifth search lost answers too, but the run goes on with what was found. This differs
    // from an unmet --expect or --serial, where it stops: here nothing is known to be missing.
    QTest::newRow("every search lost some: five, then the cameras found")
        << 5 << QStringList{again.arg(2), again.arg(3), again.arg(4), again.arg(5), "tessavo-cli: 2 cameras found"};
}

// A search during which the kernel dropped answers may have left a camera
// out, whatever was asked for: it is made again, up to five in all.
void TestCli::searchesThatLostAnswers()
{
    QFETCH(int, lost);
    QFETCH(QStringList, err);

    attach(QStringLiteral("gige:A:S1,gige:B:S2"));
    // Both cameras are GigE ones, since the loss is simulated on the way in of answers to a GigE
    // discovery.
    simulated::loseAnswersOfNextReads(lost);
    const Run r = run({QStringLiteral("read"), QStringLiteral("--all")});
    QCOMPARE(r.out, QStringList({"A(S1): empty", "B(S2): empty", "2 cameras: 0 ok, 2 empty"}));
    QCOMPARE(r.err, err);
    // The 1 is due to the two empty blocks. Lost answers are mentioned on standard error and do
    // not change the exit code.
    QCOMPARE(r.code, 1);
}

void TestCli::manyCameras()
{
    QStringList entries;
    // Even numbers become GigE cameras and odd ones USB3, with serials from S000 to S255. Mixing
    // them in the list makes the order of the results differ from that of the list.
    for (int i = 0; i < 256; ++i)
        entries << QStringLiteral("%1M:S%2").arg(i % 2 ? "usb3:" : "gige:").arg(i, 3, 10, QLatin1Char('0'));
    attach(entries.join(QLatin1Char(',')));

    const Run written =
        run({QStringLiteral("write"), QStringLiteral("--text"), QStringLiteral("line 7"), QStringLiteral("--all")});
    QCOMPARE(written.code, 0);
    // One line for each of the 256 cameras and one for the summary.
    QCOMPARE(written.out.size(), 257);
    // GigE Vision first, by address, then USB3 Vision.
    for (int i = 0; i < 256; ++i) {
        const int serial = i < 128 ? 2 * i : 2 * (i - 128) + 1;
        QCOMPARE(written.out[i], QStringLiteral("M(S%1): written, verified").arg(serial, 3, 10, QLatin1Char('0')));
    }
    QCOMPARE(written.out.last(), QStringLiteral("256 cameras: 256 ok"));
    const QByteArray expected = block("10000000" + digestOf(QStringLiteral("line 7")).toHex());
    // Memory goes by place in the attached list and not by place in the output. As all cameras get
    // the same block, no conversion is needed here.
    for (int i = 0; i < 256; ++i)
        QCOMPARE(simulated::memory(i), expected);

    // A second run on the same cameras, without attaching them again, finds the blocks of the
    // first. It has no --all: unlike write, verify may work on cameras nobody named.
    const Run verified = run({QStringLiteral("verify"), QStringLiteral("--text"), QStringLiteral("line 7")});
    QCOMPARE(verified.code, 0);
    QCOMPARE(verified.out.last(), QStringLiteral("256 cameras: 256 ok"));
    QCOMPARE(verified.out.filter(QRegularExpression(QStringLiteral(": match$"))).size(), 256);
}

// A write of three cameras stopped (Ctrl-C) while the stopAt-th block is
// written; firstFails: the first camera cannot be opened.
static Run interruptedAtWrite(int stopAt, const QStringList &extra, bool firstFails = false)
{
    // A test calls this more than once, while init runs once before it. The reset is therefore
    // repeated here, or the stop and the blocks of one run would reach the next.
    simulated::reset();
    cli::stopRequested = 0;
    attach(QStringLiteral("A:S1,B:S2,C:S3"));
    // Holds for every attempt to open S1, unlike failNext, which is used up by one call.
    if (firstFails)
        simulated::failAlwaysFor(QStringLiteral("S1"), QStringLiteral("MV_CC_OpenDevice"), CAMERA_E_ACCESS_DENIED);
    int writes = 0;
    // Sets the flag that a stop request sets, at a known moment in the middle of the run. Writes
    // are counted, not cameras: with firstFails the first camera does not get as far as a write,
    // so a stopAt of 1 means the second camera.
    simulated::setCallHook([&](const QString &called) {
        if (called == QLatin1String("MV_CC_WriteMemory") && ++writes == stopAt)
            cli::stopRequested = 1;
    });
    Run r = run(
        QStringList{QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"), QStringLiteral("--all")}
        + extra);
    simulated::setCallHook(nullptr);
    return r;
}

void TestCli::interruptFinishesTheCameraInHand()
{
    const Run r = interruptedAtWrite(2, {});
    // The stop arrives while B is being written. B is nevertheless written, read back and
    // reported, since stopping halfway would leave a block nobody has checked. C is not begun, and
    // appears as not done.
    QCOMPARE(r.out,
             (QStringList{"A(S1): written, verified", "B(S2): written, verified", "3 cameras: 2 ok, 1 not done"}));
    QCOMPARE(r.err, (QStringList{"tessavo-cli: 3 cameras found",
                                 "tessavo-cli: interrupted: 1 of 3 cameras were not touched"}));
    // 130 is 128 plus 2, the number of SIGINT, as a shell reports a program ended by Ctrl-C.
    QCOMPARE(r.code, 130);
    QCOMPARE(simulated::memory(1), block("020000000a0b"));
    QCOMPARE(simulated::memory(2), block(""));
    QCOMPARE(simulated::liveHandleCount(), 0);
    // The serial appears in the journal when a handle is created, so an empty list means that the
    // third camera was not even prepared for opening.
    QCOMPARE(simulated::journal().filter(QStringLiteral("(S3)")), QStringList());

    // In JSON, the summary says what was not done.
    const Run json = interruptedAtWrite(2, {QStringLiteral("--json")});
    QCOMPARE(QJsonDocument::fromJson(json.out.value(2).toUtf8()).object(),
             (QJsonObject{{"summary", true},
                          {"exit", 130},
                          {"cameras", 3},
                          {"ok", 2},
                          {"mismatched", 0},
                          {"empty", 0},
                          {"invalid", 0},
                          {"failed", 0},
                          {"notDone", 1},
                          {"message", "3 cameras: 2 ok, 1 not done"}}));

    // The first camera failed to open: its failure counts, and so does what
    // was done and what was left.
    const Run afterAFailure = interruptedAtWrite(1, {}, true);
    QCOMPARE(afterAFailure.out.last(), QStringLiteral("3 cameras: 1 ok, 1 failed, 1 not done"));
    // A failed camera alone would give 1. The stop outranks it, so the caller learns that the run
    // is incomplete.
    QCOMPARE(afterAFailure.code, 130);
}

void TestCli::manifests_data()
{
    QTest::addColumn<QByteArray>("text");
    // The content is what goes behind the length field, without the field itself. An empty list
    // goes with an error, where there is no manifest to look at.
    QTest::addColumn<QStringList>("serials"); // and each one's content, as hex
    QTest::addColumn<QString>("error");

    const QString a = QString::fromLatin1(digestOf(QStringLiteral("Line A")).toHex());
    // A line holds a serial and a content. Plain content is a text to digest, so Line A becomes
    // its digest, while the prefix hex: gives the bytes as they are. Comments and blank lines are
    // skipped.
    QTest::newRow("CSV, a comment, a blank line")
        << QByteArray("# serial,text\nA1,Line A\n\nB1,hex:0a0b\n") << QStringList{"A1=" + a, "B1=0a0b"} << QString();
    // A tab after the serial separates the two, and the commas that follow belong to the text. The
    // line ends in CR LF, and neither character becomes part of it.
    QTest::newRow("TSV keeps commas in the text")
        << QByteArray("A1\tLine, A\r\n") << QStringList{"A1=" + QString::fromLatin1(digestOf("Line, A").toHex())}
        << QString();
    // Quotes allow a comma in the text of a comma-separated line, and a doubled quote inside them
    // stands for one. The text digested is: say "hi", then go.
    QTest::newRow("CSV in quotes") << QByteArray("A1,\"say \"\"hi\"\", then go\"\n")
                                   << QStringList{"A1=" + QString::fromLatin1(digestOf("say \"hi\", then go").toHex())}
                                   << QString();
    // The first line is good and the second is not, and the whole manifest is refused: part of a
    // list could leave cameras out without anyone noticing.
    QTest::newRow("no separator") << QByteArray("A1,Line A\nB1\n") << QStringList{}
                                  << "m.csv, line 2: a serial, then a tab or a comma and the camera's content";
    QTest::newRow("no serial") << QByteArray(",Line A\n") << QStringList{}
                               << "m.csv, line 1: a serial, then a tab or a comma and the camera's content";
    QTest::newRow("a serial twice") << QByteArray("A1,x\n# again:\nA1,y\n") << QStringList{}
                                    << "m.csv, line 3: the serial \"A1\" is given twice";
    QTest::newRow("an empty text") << QByteArray("A1,\n") << QStringList{}
                                   << "m.csv, line 1: the text is empty: give the text to digest";
    // The three bytes are the UTF-8 form of U+5DE5. The file is decoded as UTF-8 first, and then
    // the character is held to the Latin-1 limit that --text has.
    QTest::newRow("a text outside Latin-1")
        << QByteArray("A1,\xe5\xb7\xa5\n") << QStringList{}
        << QStringLiteral("m.csv, line 1: the text holds \"\u5de5\" (U+5DE5), which is not Latin-1: the digest "
                          "would take it as \"?\", as it takes every such character");
    QTest::newRow("hex not hex") << QByteArray("A1,hex:0g\n") << QStringList{}
                                 << "m.csv, line 1: --hex \"0g\" holds \"g\", which is not a hexadecimal digit";
    QTest::newRow("hex too long") << QByteArray("A1,hex:" + QByteArray(1018, '7') + "\n") << QStringList{}
                                  << "m.csv, line 1: Content is too long (at most 508 bytes).";
    QTest::newRow("a quote not closed") << QByteArray("A1,\"open\n") << QStringList{}
                                        << "m.csv, line 1: a quote that is not closed";
    // There is no line to blame, so the message names just the file. An empty manifest would
    // otherwise look like a station with no camera to expect.
    QTest::newRow("nothing in it") << QByteArray("# only a comment\n") << QStringList{} << "m.csv names no camera";
    // What a reader would take otherwise than it is written is refused.
    QTest::newRow("bare carriage returns") << QByteArray("FN001,hello\rFN002,world\r") << QStringList{}
                                           << "m.csv, line 1: a carriage return that ends no line: save the file with "
                                              "LF or CRLF line ends";
    // The first line ends in CR LF and is fine. The last ends in a CR with no LF after it, and is
    // refused even though nothing follows that could be run together with it.
    QTest::newRow("a bare carriage return at the very end")
        << QByteArray("FN001,hello\r\nFN002,world\r") << QStringList{}
        << "m.csv, line 2: a carriage return that ends no line: save the file with LF or CRLF line ends";
    // The length is passed because the constructor would otherwise take the literal to end at the
    // NUL, and the byte being tested would not be in the text.
    QTest::newRow("a NUL") << QByteArray("FN001,hel\0lo\n", 14) << QStringList{} << "m.csv, line 1: a NUL byte";
    // The literal is in two parts for the compiler's sake: A and 1 are hexadecimal digits, so
    // directly after \xbf they would be read as part of the escape. At the start of the file the
    // mark is skipped and does not become part of the serial.
    QTest::newRow("a byte order mark begins the file") << QByteArray("\xef\xbb\xbf"
                                                                     "A1,hex:0a\n")
                                                       << QStringList{"A1=0a"} << QString();
    QTest::newRow("a byte order mark further on")
        << QByteArray("A1,hex:0a\n\xef\xbb\xbf"
                      "B1,hex:0b\n")
        << QStringList{} << "m.csv, line 2: a byte order mark (U+FEFF) inside the file";
    // The space would keep hex: from being recognised, and the words would be digested as text. In
    // a plain text, it would change the digest without being visible.
    QTest::newRow("a space after the comma")
        << QByteArray("S1, hex:0a\n") << QStringList{}
        << "m.csv, line 1: the content \" hex:0a\" begins or ends with white space, which would be part of it: put "
           "the text in double quotes if it is meant";
    QTest::newRow("a space after the text")
        << QByteArray("S1\thello \n") << QStringList{}
        << "m.csv, line 1: the content \"hello \" begins or ends with white space, which would be part of it: put "
           "the text in double quotes if it is meant";
    // Inside quotes the space is plainly intended, so it is kept and digested.
    QTest::newRow("a space in quotes is meant")
        << QByteArray("S1,\" hello\"\n") << QStringList{"S1=" + QString::fromLatin1(digestOf(" hello").toHex())}
        << QString();
    // A serial is trimmed without complaint, whereas the content is not: the space would be part
    // of what is stored.
    QTest::newRow("spaces around a serial") << QByteArray(" S1 ,hex:0a\n") << QStringList{"S1=0a"} << QString();
    QTest::newRow("a line too long") << QByteArray("A1," + QByteArray(5000, 'x') + "\n") << QStringList{}
                                     << "m.csv, line 1: longer than 4096 bytes";
    // A1 and the comma are 3 bytes, and with 4093 more the line is 4096, the longest accepted. The
    // line break is not counted. The next row has one byte more and is refused.
    QTest::newRow("a line of 4096 bytes")
        << QByteArray("A1," + QByteArray(4093, 'x') + "\n")
        << QStringList{"A1=" + QString::fromLatin1(digestOf(QByteArray(4093, 'x')).toHex())} << QString();
    QTest::newRow("a line of 4097 bytes")
        << QByteArray("A1," + QByteArray(4094, 'x') + "\n") << QStringList{} << "m.csv, line 1: longer than 4096 bytes";
}

// Every line is checked before anything is touched; a refusal names the line.
void TestCli::manifests()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, serials);
    QFETCH(QString, error);

    QString why;
    const auto m = cli::parseManifest(text, QStringLiteral("m.csv"), &why);
    // Compared for good rows too, where it must be empty: a manifest that is accepted leaves no
    // message behind.
    QCOMPARE(why, error);
    QCOMPARE(bool(m), error.isEmpty());
    // There is nothing to read in a manifest that was refused, and the optional must not be
    // dereferenced.
    if (!m)
        return;
    QStringList got;
    // Goes through the serials in their own list and looks up the content of each, so the
    // comparison covers the order of the file as well as the contents.
    for (const QString &serial : m->serials)
        got << serial + QLatin1Char('=') + QString::fromLatin1(m->block.value(serial).toHex());
    QCOMPARE(got, serials);
}

void TestCli::configs_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("arguments"); // beside station --config
    QTest::addColumn<QString>("error");         // the config's file is "FILE"
    QTest::addColumn<QString>("read");          // the options it gives, as "key=value ..."

    // White space around a value is dropped, but quotes protect what is inside them, so "Hello "
    // keeps its space. The interval is given in seconds and held in milliseconds: 0.5 becomes 500.
    // Yes and no become 1 and 0 in the expected string, and jobs, which is not given, stays 0.
    QTest::newRow("values trimmed, comments, a quoted trailing space")
        << QByteArray("# line 1\n  text =  \"Hello \"  \ninterval=0.5\nrecord = /var/lib/r.jsonl\r\nagain = yes\n"
                      "json = no\nstation = Line 1\n")
        << QStringList{} << QString()
        << "text=Hello |interval=500|record=/var/lib/r.jsonl|again=1|json=0|station=Line 1|jobs=0";
    // A # begins a comment at the start of a line and nowhere else. The remaining fields show the
    // values a config leaves alone, among them an interval of 250 milliseconds.
    QTest::newRow("a # inside a value is the value's") << QByteArray("text = a#b\n") << QStringList{} << QString()
                                                       << "text=a#b|interval=250|record=|again=0|json=0|"
                                                          "station=|jobs=0";
    // Three ways of combining: --hex replaces the text of the config instead of clashing with it,
    // the interval of 1 second replaces the 2 of the file, and jobs, given in the file alone, is
    // kept.
    QTest::newRow("the command line wins, a content replaces the config's")
        << QByteArray("text = A\ninterval = 2\njobs = 3\n")
        << QStringList{"--hex", "0a", "--interval", "1", "--station", "S"} << QString()
        << "hex=0a|interval=1000|record=|again=0|json=0|station=S|jobs=3";
    // The message lists the keys that exist, which is more help than the refusal alone. A serial
    // is an option elsewhere but has no place in a station's config.
    QTest::newRow("an unknown key")
        << QByteArray("text = A\nserial = X\n") << QStringList{}
        << "FILE, line 2: unknown key \"serial\" (a station's keys: text, hex, manifest, record, station, interval, "
           "transport, address, force-ip, force-ip-range, again, jobs, json, metrics-file)"
        << QString();
    QTest::newRow("a bad value names its line")
        << QByteArray("text = A\n\ninterval = 0\n") << QStringList{}
        << "FILE, line 3: --interval \"0\" is not a number of seconds from 0.1 to 3600" << QString();
    // The value would have no effect, since --jobs 2 replaces it. It is refused all the same:
    // otherwise the mistake would come to light later, when someone leaves the option out.
    QTest::newRow("a bad value the command line overrides is still refused")
        << QByteArray("text = A\njobs = 99\n") << QStringList{"--jobs", "2"}
        << "FILE, line 2: --jobs \"99\" is not a number of processes from 1 to 64" << QString();
    QTest::newRow("a boolean is yes or no") << QByteArray("text = A\nagain = true\n") << QStringList{}
                                            << "FILE, line 2: again takes yes or no, not \"true\"" << QString();
    QTest::newRow("bad hex") << QByteArray("hex = 0g\n") << QStringList{}
                             << "FILE, line 1: --hex \"0g\" holds \"g\", which is not a hexadecimal digit" << QString();
    QTest::newRow("a text outside Latin-1")
        << QByteArray("text = \xe5\xb7\xa5\n") << QStringList{}
        << QStringLiteral("FILE, line 1: the text holds \"\u5de5\" (U+5DE5), which is not Latin-1: the digest would "
                          "take it as \"?\", as it takes every such character")
        << QString();
    // Within one file a second content is an error, while one on the command line replaces the
    // file's. The message names the key that came first.
    QTest::newRow("two contents") << QByteArray("text = A\nhex = 0a\n") << QStringList{}
                                  << "FILE, line 2: the content is given once (text is given already)" << QString();
    QTest::newRow("a key twice") << QByteArray("text = A\ninterval = 1\ninterval = 2\n") << QStringList{}
                                 << "FILE, line 3: interval is given again (first on line 2)" << QString();
    QTest::newRow("no equals sign") << QByteArray("text = A\ninterval 1\n") << QStringList{}
                                    << "FILE, line 2: not key = value" << QString();
    // The message gives the place and the rule and stops there. Repeating the line would put
    // whatever it holds into a terminal or a log.
    QTest::newRow("a line without = is not said back: it may hold a password")
        << QByteArray("text = A\nrecord postgresql://station:secret@db/plant\n") << QStringList{}
        << "FILE, line 2: not key = value" << QString();
    QTest::newRow("a quote not closed")
        << QByteArray("text = \"A\n") << QStringList{}
        << "FILE, line 1: the value of text opens a quote it does not close, or runs on after it" << QString();
    // After the compiler has read the literal, the file holds "a\"b\\c" in quotes. The config's
    // own escapes are then undone, and the value is a, a quote, b, a backslash and c.
    QTest::newRow("an escaped quote and backslash inside quotes")
        << QByteArray("text = \"a\\\"b\\\\c\"\n") << QStringList{} << QString()
        << "text=a\"b\\c|interval=250|record=|again=0|json=0|station=|jobs=0";
    QTest::newRow("text after the closing quote, on its line")
        << QByteArray("interval = 1\ntext = \"A\" B\n") << QStringList{}
        << "FILE, line 2: the value of text opens a quote it does not close, or runs on after it" << QString();
    // This check comes after the file and the command line have been put together, because either
    // may give the content. No single line is at fault, so the message names none.
    QTest::newRow("no content anywhere") << QByteArray("interval = 1\n") << QStringList{}
                                         << "station needs one of --hex HEX, --text TEXT or --manifest FILE"
                                         << QString();
}

// A station's config is its long options, checked line by line.
void TestCli::configs()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, read);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("line1.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closed before parsing, so that what was written has left the buffer and is there to be read.
    file.close();
    const cli::ParsedCommandLine parsed = cli::parseCommandLine(
        QStringList{QStringLiteral("tessavo-cli"), QStringLiteral("station"), QStringLiteral("--config"), path}
        + arguments);
    // The tables cannot know the path of the temporary folder, so FILE stands for it and is
    // replaced here. A copy of the expected text is made first, as replace changes the string it
    // is called on.
    QCOMPARE(parsed.error, QString(error).replace(QLatin1String("FILE, "), path + QStringLiteral(", ")));
    if (!error.isEmpty())
        return;
    const cli::Options &o = parsed.options;
    // Text and hex are optional values. When neither is set the result is hex= with nothing behind
    // it, which no row expects.
    const QString content = o.text ? "text=" + *o.text : "hex=" + o.hex.value_or(QString());
    // Joins the options under test into one string, so that a row states them all and a mismatch
    // shows them side by side. The booleans are formatted as 1 and 0.
    QCOMPARE(QStringList({content, QStringLiteral("interval=%1").arg(o.intervalMs), "record=" + o.record,
                          QStringLiteral("again=%1").arg(o.again), QStringLiteral("json=%1").arg(o.json),
                          "station=" + o.station, QStringLiteral("jobs=%1").arg(o.jobs)})
                 .join(QLatin1Char('|')),
             read);
    QCOMPARE(o.config, path);
}

void TestCli::outOfTheBox_data()
{
    // Joined by colons, with the code in hexadecimal. It applies to that camera and function for
    // the whole run.
    QTest::addColumn<QString>("failure"); // serial:function:code, or empty
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    // These are requests and not successes: a camera that refuses its new address, or does not
    // answer, is listed as well. The address is in hexadecimal, as the journal has it.
    QTest::addColumn<QStringList>("given");    // the readdressing asked for, in order
    QTest::addColumn<QByteArrayList>("after"); // G001, F1, T1, T2: the start of each block

    const QStringList nothing;
    const QByteArrayList untouched{"", "", "", ""};
    const QByteArray ab("020000000a0b");
    const QString fresh = QStringLiteral("unreachable at 169.254.3.4 (outside 127.0.0.0/8 on lo)");
    // Two cameras with one address cannot be told apart by it, so the reason names the other one
    // as well as the wrong network.
    const QString twin =
        QStringLiteral("unreachable at 192.168.0.10 (outside 127.0.0.0/8 on lo; address shared with %1)");
    // Appended when the cure is an option that was not given. The rows with --force-ip must not
    // show it.
    const QString hint = QStringLiteral(": run with --force-ip to give it a temporary address on lo");
    auto usage = [](const QString &error) {
        return QStringList{QStringLiteral("tessavo-cli: ") + error,
                           QStringLiteral("Try 'tessavo-cli --help' for more.")};
    };
    auto given = [](const QString &label, const QString &now, const QString &was) {
        return QStringLiteral("tessavo-cli: %1: given %2 on lo until it is next powered up (it answered from %3)")
            .arg(label, now, was);
    };

    // Listing succeeds with 0 although three of the four cameras cannot be opened, as the list
    // itself is complete. The last column says why for each and names the twin that shares the
    // address.
    QTest::newRow("list says why each cannot be opened")
        << "" << QStringList{"list"} << 0
        << QStringList{"gige\tG\tG001\t127.0.0.1\t", "gige\tFresh\tF1\t169.254.3.4\toutside 127.0.0.0/8 on lo",
                       "gige\tTwin\tT2\t192.168.0.10\toutside 127.0.0.0/8 on lo; address shared with T1",
                       "gige\tTwin\tT1\t192.168.0.10\toutside 127.0.0.0/8 on lo; address shared with T2"}
        << nothing << nothing << untouched;
    // The three cameras that cannot be opened are reported first, before the one that can be
    // written. All four were found, so --expect 4 is met, and the failures show in the exit code
    // 1.
    QTest::newRow("without --force-ip they fail untouched, the others are written")
        << "" << QStringList{"write", "--hex", "0a0b", "--all", "--expect", "4"} << 1
        << QStringList{"Fresh(F1): failed before writing: " + fresh + hint,
                       "Twin(T2): failed before writing: " + twin.arg("T1") + hint,
                       "Twin(T1): failed before writing: " + twin.arg("T2") + hint, "G(G001): written, verified",
                       "4 cameras: 1 ok, 3 failed"}
        << nothing << nothing << QByteArrayList{ab, "", "", ""};
    QTest::newRow("reading one names it too")
        << "" << QStringList{"read", "--serial", "F1"} << 1
        << QStringList{"Fresh(F1): failed: " + fresh + hint, "1 camera: 0 ok, 1 failed"} << nothing << nothing
        << untouched;
    // New addresses are taken from the top of the interface's network downwards. The network is a
    // /8, so its highest address 7fffffff is the broadcast address, and the cameras get 7ffffffe,
    // 7ffffffd and 7ffffffc. With its own address each twin can be opened by itself. The results
    // keep the order of the search.
    QTest::newRow("with --force-ip each gets its own address")
        << "" << QStringList{"write", "--hex", "0a0b", "--all", "--force-ip"} << 0
        << QStringList{"G(G001): written, verified", "Fresh(F1): written, verified", "Twin(T2): written, verified",
                       "Twin(T1): written, verified", "4 cameras: 4 ok"}
        << QStringList{"tessavo-cli: 4 cameras found", given("Fresh(F1)", "127.255.255.254", "169.254.3.4"),
                       given("Twin(T2)", "127.255.255.253", "192.168.0.10"),
                       given("Twin(T1)", "127.255.255.252", "192.168.0.10")}
        << QStringList{"F1, 7ffffffe", "T2, 7ffffffd", "T1, 7ffffffc"} << QByteArrayList{ab, ab, ab, ab};
    // F1 was given the top address and never took it: nothing answers from
    // there, and still it is not given to another camera.
    const QString unacknowledged = QStringLiteral("Fresh(F1): failed before writing: it did not acknowledge ")
                                   + QStringLiteral("FORCEIP_CMD for 127.255.255.254 on lo (3 tries of 0.5 s)");
    // F1 does not acknowledge 7ffffffe, so the next camera is given 7ffffffd. The silence proves
    // nothing: the camera might have taken the address without its answer arriving, and a second
    // camera there would make two of them unreachable again. Three tries appear as one entry in
    // the requests.
    QTest::newRow("an address given once is not given again")
        << "F1:CAMERA_GigEReaddress:80000006" << QStringList{"write", "--hex", "0a0b", "--all", "--force-ip"} << 1
        << QStringList{unacknowledged, "G(G001): written, verified", "Twin(T2): written, verified",
                       "Twin(T1): written, verified", "4 cameras: 3 ok, 1 failed"}
        << QStringList{"tessavo-cli: 4 cameras found", given("Twin(T2)", "127.255.255.253", "192.168.0.10"),
                       given("Twin(T1)", "127.255.255.252", "192.168.0.10")}
        << QStringList{"F1, 7ffffffe", "T2, 7ffffffd", "T1, 7ffffffc"} << QByteArrayList{ab, "", ab, ab};
    // G001 is selected but can be reached as it is, so it keeps its address. T2 is not selected
    // and is left alone, although it shares an address with T1; once T1 has moved away they no
    // longer clash.
    QTest::newRow("only the cameras selected")
        << "" << QStringList{"write", "--hex", "0a0b", "--serial", "T1", "--serial", "G001", "--force-ip"} << 0
        << QStringList{"G(G001): written, verified", "Twin(T1): written, verified", "2 cameras: 2 ok"}
        << QStringList{given("Twin(T1)", "127.255.255.254", "192.168.0.10")} << QStringList{"T1, 7ffffffe"}
        << QByteArrayList{ab, "", ab, ""};
    // The choice begins at the top of the range given, just as it does for a whole network:
    // 7f000109 is the last address of the range.
    QTest::newRow("within --force-ip-range") << "" << QStringList{"write",
                                                                  "--hex",
                                                                  "0a0b",
                                                                  "--serial",
                                                                  "F1",
                                                                  "--force-ip",
                                                                  "--force-ip-range",
                                                                  "127.0.1.1-127.0.1.9"}
                                             << 0 << QStringList{"Fresh(F1): written, verified", "1 camera: 1 ok"}
                                             << QStringList{given("Fresh(F1)", "127.0.1.9", "169.254.3.4")}
                                             << QStringList{"F1, 7f000109"} << QByteArrayList{"", ab, "", ""};
    // First and last may be equal. The range then has a single address, which is used.
    QTest::newRow("a range of one address") << "" << QStringList{"write",
                                                                 "--hex",
                                                                 "0a0b",
                                                                 "--serial",
                                                                 "F1",
                                                                 "--force-ip",
                                                                 "--force-ip-range",
                                                                 "127.0.1.5-127.0.1.5"}
                                            << 0 << QStringList{"Fresh(F1): written, verified", "1 camera: 1 ok"}
                                            << QStringList{given("Fresh(F1)", "127.0.1.5", "169.254.3.4")}
                                            << QStringList{"F1, 7f000105"} << QByteArrayList{"", ab, "", ""};
    // The one address in the range is that of G001, so there is nothing to give. The list of
    // requests is empty: the camera was not sent a command that could not be right.
    QTest::newRow("no free address in the range")
        << "" << QStringList{"write",
                             "--hex",
                             "0a0b",
                             "--serial",
                             "F1",
                             "--force-ip",
                             "--force-ip-range",
                             "127.0.0.1-127.0.0.1"}
        << 1
        << QStringList{"Fresh(F1): failed before writing: " + fresh
                           + ", and no address from 127.0.0.1 to 127.0.0.1 on lo is free: nothing was sent to it",
                       "1 camera: 0 ok, 1 failed"}
        << nothing << nothing << untouched;
    QTest::newRow("no acknowledge")
        << "F1:CAMERA_GigEReaddress:80000006" << QStringList{"read", "--serial", "F1", "--force-ip"} << 1
        << QStringList{"Fresh(F1): failed: it did not acknowledge FORCEIP_CMD for 127.255.255.254 on lo (3 tries of "
                       "0.5 s)",
                       "1 camera: 0 ok, 1 failed"}
        << nothing << QStringList{"F1, 7ffffffe"} << untouched;
    // The camera answered here and said no, so the message tells of a refusal and its reason. In
    // the row above there was no answer, and the message tells of the tries.
    QTest::newRow("refused with an error status")
        << "F1:CAMERA_GigEReaddress:80000005" << QStringList{"read", "--serial", "F1", "--force-ip"} << 1
        << QStringList{"Fresh(F1): failed: it refused FORCEIP_CMD for 127.255.255.254 on lo: ffffffff80000005 (access denied)",
                       "1 camera: 0 ok, 1 failed"}
        << nothing << QStringList{"F1, 7ffffffe"} << untouched;
    // A camera given such an address would still be unreachable, so the range is held against the
    // networks of the interfaces before anything is sent. It is a usage error, and the message
    // lists the networks there are.
    QTest::newRow("a range in no interface's network")
        << "" << QStringList{"write", "--hex", "0a", "--all", "--force-ip", "--force-ip-range", "10.0.0.1-10.0.0.9"}
        << 2 << nothing
        << usage("--force-ip-range 10.0.0.1-10.0.0.9 lies in the network of no interface (lo 127.0.0.0/8)") << nothing
        << untouched;
    QTest::newRow("a range without --force-ip")
        << "" << QStringList{"write", "--hex", "0a", "--all", "--force-ip-range", "127.0.1.1-127.0.1.9"} << 2 << nothing
        << usage("--force-ip-range needs --force-ip") << nothing << untouched;
    QTest::newRow("a range that is not one")
        << "" << QStringList{"write", "--hex", "0a", "--all", "--force-ip", "--force-ip-range", "127.0.1.9-127.0.1.1"}
        << 2 << nothing
        << usage("--force-ip-range \"127.0.1.9-127.0.1.1\" is not FIRST-LAST, two IPv4 addresses, the first not "
                 "above the last")
        << nothing << untouched;
    QTest::newRow("--force-ip with --ip")
        << "" << QStringList{"write", "--hex", "0a", "--ip", "127.0.0.1", "--force-ip"} << 2 << nothing
        << usage("--ip and --force-ip exclude each other: --ip names the cameras, with no search") << nothing
        << untouched;
}

// Cameras fresh out of the box, heard from outside the network they are
// heard on: G001 is at home, F1 link-local, T1 and T2 on one factory address.
void TestCli::outOfTheBox()
{
    QFETCH(QString, failure);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QStringList, given);
    QFETCH(QByteArrayList, after);

    attach(QStringLiteral("gige:G:G001,gige:Fresh:F1@169.254.3.4,gige:Twin:T1@192.168.0.10,gige:Twin:T2@192.168.0.10"));
    if (!failure.isEmpty()) {
        const QStringList f = failure.split(QLatin1Char(':'));
        // Read as unsigned, because 80000006 is beyond the range of a signed int and toInt would
        // fail and return 0. The cast then gives the negative value that the library's constants
        // have.
        simulated::failAlwaysFor(f[0], f[1], int(f[2].toUInt(nullptr, 16)));
    }
    const Run r = run(arguments);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, code);
    QStringList asked;
    for (const QString &call : simulated::journal()) {
        // Cuts the arguments out of a journal entry: "CAMERA_GigEReaddress(" is 21 characters
        // long, and the last character is the closing parenthesis. What is left has the form "F1,
        // 7ffffffe".
        if (call.startsWith(QLatin1String("CAMERA_GigEReaddress(")))
            asked << call.mid(21).chopped(1);
    }
    QCOMPARE(asked, given);
    // The blocks go by the order of the list attached above, which puts T1 before T2, while the
    // program reports T2 first.
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(simulated::memory(i).toHex(), block(after[i]).toHex());
}

void TestCli::answersThatLie_data()
{
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");
    QTest::addColumn<QByteArrayList>("after");

    const QByteArray ab("020000000a0b");
    // The part before ~ is what the camera says of itself once it is open, and the part after it
    // is what its answer to the search claims. Here FN002 answers as FN003, with the MAC that
    // belongs to FN003. A slash gives the claimed MAC a source of its own, or removes it if
    // nothing follows.
    const QString liar = QStringLiteral("gige:M:FN001,gige:M:FN002~FN003");
    const QString twice = QStringLiteral("gige:M:FN001,gige:M:FN002~FN001");
    // The first pair is what the opened camera says and the second what the search was told, with
    // the MAC that goes with each.
    const QString taken = QStringLiteral("the camera at 127.0.0.2 says it is FN002 (%1), not the %2 (%3) that "
                                         "answered from there: not touched");
    QTest::newRow("an answer that claims another serial: not written")
        << liar << QStringList{"write", "--hex", "0a0b", "--serial", "FN003"} << 1
        << QStringList{"M(FN003): failed before writing: " + taken.arg(macOf("FN002"), "FN003", macOf("FN003")),
                       "1 camera: 0 ok, 1 failed"}
        << QStringList{} << QByteArrayList{"", ""};
    // The serials agree and the MACs do not, which is enough to refuse. A serial alone would not
    // do, since it is the part that another device can repeat.
    QTest::newRow("the serial it claims, with another MAC: not written")
        << QStringLiteral("gige:M:FN001~FN001/other") << QStringList{"write", "--hex", "0a0b", "--serial", "FN001"} << 1
        << QStringList{"M(FN001): failed before writing: the camera at 127.0.0.1 says it is FN001 (" + macOf("FN001")
                           + "), not the FN001 (" + macOf("other") + ") that answered from there: not touched",
                       "1 camera: 0 ok, 1 failed"}
        << QStringList{} << QByteArrayList{""};
    // Where one side has no MAC, the serials still tell the cameras apart.
    QTest::newRow("an answer without a MAC that claims another serial: not written")
        << QStringLiteral("gige:M:FN002~FN003/") << QStringList{"write", "--hex", "0a0b", "--serial", "FN003"} << 1
        << QStringList{"M(FN003): failed before writing: the camera at 127.0.0.1 says it is FN002 (" + macOf("FN002")
                           + "), not the FN003 (no MAC) that answered from there: not touched",
                       "1 camera: 0 ok, 1 failed"}
        << QStringList{} << QByteArrayList{""};
    // A missing MAC is no contradiction. The serials agree, so the camera is accepted and written.
    QTest::newRow("an answer without a MAC, its own serial: written")
        << QStringLiteral("gige:M:FN002~FN002/") << QStringList{"write", "--hex", "0a0b", "--serial", "FN002"} << 0
        << QStringList{"M(FN002): written, verified", "1 camera: 1 ok"} << QStringList{} << QByteArrayList{ab};
    // A camera that is not the one asked for is not compared either: a match would be credited to
    // FN003 while FN002 was read. The wording has no writing in it, because verify does none.
    QTest::newRow("nor matched") << liar << QStringList{"verify", "--hex", "0a0b", "--serial", "FN003"} << 1
                                 << QStringList{"M(FN003): failed: "
                                                    + taken.arg(macOf("FN002"), "FN003", macOf("FN003")),
                                                "1 camera: 0 ok, 1 failed"}
                                 << QStringList{} << QByteArrayList{"", ""};
    // With --ip there is no answer from a search to hold the camera to. It is labelled and
    // reported as FN002, by its own account.
    QTest::newRow("named by its address, it is what it says")
        << liar << QStringList{"write", "--hex", "0a0b", "--ip", "127.0.0.2"} << 0
        << QStringList{"M(FN002): written, verified", "1 camera: 1 ok"} << QStringList{} << QByteArrayList{"", ab};
    // Both answers carry the serial that was named, and choosing one would be a guess. The run
    // stops before opening either, with the code for cameras not found as asked, and gives the two
    // addresses so that --ip can be used instead.
    QTest::newRow("two answers with one serial: --serial cannot tell them apart")
        << twice << QStringList{"write", "--hex", "0a0b", "--serial", "FN001"} << 3 << QStringList{}
        << QStringList{"tessavo-cli: 2 cameras answer with serial \"FN001\" (at 127.0.0.1, 127.0.0.2): --serial "
                       "cannot tell them apart; nothing was done"}
        << QByteArrayList{"", ""};
    // With --all no choice has to be made, so the run goes ahead. The first camera is what it
    // claims to be and is written; the second turns out to be FN002 once open, and its memory
    // stays empty.
    QTest::newRow("--all works on both") << twice << QStringList{"write", "--hex", "0a0b", "--all"} << 1
                                         << QStringList{"M(FN001): written, verified",
                                                        "M(FN001): failed before writing: "
                                                            + taken.arg(macOf("FN002"), "FN001", macOf("FN001")),
                                                        "2 cameras: 1 ok, 1 failed"}
                                         << QStringList{"tessavo-cli: 2 cameras found"} << QByteArrayList{ab, ""};
}

// Answers that claim another camera: the camera opened is asked what it
// is, and one that is not the camera that answered is not touched.
void TestCli::answersThatLie()
{
    QFETCH(QString, cameras);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QByteArrayList, after);

    attach(cameras);
    const Run r = run(arguments);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, code);
    // This is where not touched is proved: a camera that was refused must still hold zeros.
    for (int i = 0; i < after.size(); ++i)
        QCOMPARE(simulated::memory(i).toHex(), block(after[i]).toHex());
}

void TestCli::workersAreToldWhatTheyDo_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("line"); // as the program prints it, from what came back

    // One entry for each outcome the test sends through. The text is the whole line the program
    // prints, and the test takes from it the part that changes from camera to camera.
    const std::pair<cli::Outcome, const char *> rows[] = {
        {cli::Outcome::Written, "M(S1): written, verified"},
        {cli::Outcome::Already, "M(S1): already provisioned"},
        {cli::Outcome::Read, "M(S1): 0a0b"},
        {cli::Outcome::Match, "M(S1): match"},
        {cli::Outcome::Mismatch, "M(S1): mismatch (stored 0a0b)"},
        {cli::Outcome::Empty, "M(S1): empty"},
        {cli::Outcome::Invalid, "M(S1): invalid block (stored length 509)"},
        {cli::Outcome::Failed, "M(S1): failed: MV_CC_ReadMemory returned ffffffff80000006 (timeout)"},
        {cli::Outcome::FailedBefore,
         "M(S1): failed before writing: MV_CC_OpenDevice returned ffffffff80000005 (access denied)"},
        {cli::Outcome::FailedAfter, "M(S1): failed after writing, the block may have changed: read back differs"},
    };
    // The row is named after the outcome's key, so a failure tells at once which outcome did not
    // survive.
    for (const auto &[outcome, line] : rows)
        QTest::newRow(cli::rowOf(outcome).key) << int(outcome) << QString::fromLatin1(line);
}

// Every outcome comes back from a worker as it left it: the words, the
// count and whether the camera may have changed are this process's own.
void TestCli::workersAreToldWhatTheyDo()
{
    QFETCH(int, outcome);
    QFETCH(QString, line);

    namespace wp = cli::workerprotocol;
    // Filled by hand as a worker would fill it, with the fields every outcome has first and those
    // that depend on the outcome further down.
    cli::Result r;
    r.token = 7;
    r.camera.label = QStringLiteral("M(S1)");
    r.camera.model = QStringLiteral("M");
    r.camera.serial = QStringLiteral("S1");
    r.camera.transport = CAMERA_TL_USB3;
    r.camera.where = QStringLiteral("id1");
    r.outcome = cli::Outcome(outcome);
    // Works backwards from the expected line. What stands before the first ": " is the label, and
    // skipping it leaves, for instance, "failed: MV_CC_ReadMemory returned ...". The fixed text of
    // the outcome is then cut off by its length. The rest is the detail, and resultLine has to
    // join the parts into the same line again.
    r.detail = line.mid(line.indexOf(QLatin1String(": ")) + 2).mid(int(qstrlen(cli::rowOf(r.outcome).text)));
    if (r.outcome == cli::Outcome::Read)
        r.content = QByteArray::fromHex("0a0b");
    if (r.outcome == cli::Outcome::Invalid)
        r.storedLength = 509;
    // The same call and code serve both lines that have one. They need not agree with the words of
    // the line, since the objects made before and after the trip are compared with each other.
    if (line.contains(QLatin1String("returned"))) {
        r.call = QStringLiteral("MV_CC_OpenDevice");
        r.code = CAMERA_E_ACCESS_DENIED;
    }
    // The time is part of the object compared below, so it must come through the worker's line
    // unchanged as well.
    r.time = QDateTime::currentDateTimeUtc();
    const auto back = wp::parseResult(wp::resultLine(r));
    QVERIFY(back);
    QCOMPARE(back->token, 7);
    QCOMPARE(cli::resultLine(*back), line);
    // Comparing the objects covers what the printed line leaves out: the transport, the id, the
    // time, the call and its code.
    QCOMPARE(cli::resultObject(*back), cli::resultObject(r));

    // The job and the camera's record as the search found it, byte for byte.
    CameraDeviceInfo info{};
    // The structure was zeroed when it was declared, so the bytes around these few fields are
    // known and can be compared too.
    info.transportLayerType = CAMERA_TL_USB3;
    qstrcpy(info.special.usb3.serialNumber, "S1");
    qstrcpy(info.special.usb3.deviceGuid, "id1");
    const auto camera = wp::parseCamera(wp::cameraLine({3, info, std::nullopt}));
    QVERIFY(camera);
    QCOMPARE(camera->token, 3);
    // The raw bytes are compared rather than single fields, so a field the protocol drops or
    // shortens is noticed even if nobody thought to check it.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&camera->record), sizeof info),
             QByteArray(reinterpret_cast<const char *>(&info), sizeof info));
    const cli::CommandRow *verify = cli::commandNamed(QStringLiteral("verify"));
    const auto job = wp::parseJob(wp::jobLine({verify, 0x1000, QByteArray::fromHex("0a0b")}));
    QVERIFY(job);
    // Pointers are compared: the name in the message must lead back to the same row of the command
    // table and not to a copy of it.
    QCOMPARE(job->command, verify);
    QCOMPARE(job->address, std::int64_t(0x1000));
    QCOMPARE(*job->content, QByteArray::fromHex("0a0b"));
}

void TestCli::times_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utc"); // what it means, in UTC; empty: not a time

    // Now is 2027-01-04T12:00:00 where the test runs, an hour east of UTC.
    QTest::newRow("ISO with T: UTC") << "2026-12-31T15:00"
                                     << "2026-12-31T15:00:00.000Z";
    // An offset is subtracted to reach UTC: 15:00 at +01:00 is 14:00.
    QTest::newRow("ISO with T and an offset") << "2026-12-31T15:00:00+01:00"
                                              << "2026-12-31T14:00:00.000Z";
    QTest::newRow("ISO with T and milliseconds") << "2026-12-31T15:00:01.250Z"
                                                 << "2026-12-31T15:00:01.250Z";
    // A date alone is the start of that day where the test runs. Midnight an hour east of UTC is
    // 23:00 UTC on the day before, so the result has the date of the 30th.
    QTest::newRow("a date: its local midnight") << "2026-12-31"
                                                << "2026-12-30T23:00:00.000Z";
    QTest::newRow("a date and a time, local") << "2026-12-31 15:00"
                                              << "2026-12-31T14:00:00.000Z";
    // The same words as in the row above with UTC after them, and the result is one hour later,
    // because nothing is subtracted any more.
    QTest::newRow("a date and a time in UTC") << "2026-12-31 15:00 UTC"
                                              << "2026-12-31T15:00:00.000Z";
    QTest::newRow("a date and a time with an offset") << "2026-12-31 15:00:30+02:00"
                                                      << "2026-12-31T13:00:30.000Z";
    // The date is taken from now, the 4th of January, and the time is local: 09:00 becomes 08:00
    // UTC.
    QTest::newRow("a time: today") << "09:00"
                                   << "2027-01-04T08:00:00.000Z";
    QTest::newRow("a time with seconds, in UTC") << "09:00:15 UTC"
                                                 << "2027-01-04T09:00:15.000Z";
    QTest::newRow("today") << "today"
                           << "2027-01-03T23:00:00.000Z";
    QTest::newRow("yesterday") << "yesterday"
                               << "2027-01-02T23:00:00.000Z";
    QTest::newRow("tomorrow") << "tomorrow"
                              << "2027-01-04T23:00:00.000Z";
    QTest::newRow("now") << "now"
                         << "2027-01-04T11:00:00.000Z";
    // Counted from now, which is 11:00 in UTC, and not from midnight: one hour earlier is 10:00.
    QTest::newRow("-1h") << "-1h"
                         << "2027-01-04T10:00:00.000Z";
    QTest::newRow("+30min") << "+30min"
                            << "2027-01-04T11:30:00.000Z";
    QTest::newRow("2 hours ago") << "2 hours ago"
                                 << "2027-01-04T09:00:00.000Z";
    QTest::newRow("90 minutes ago") << "90 minutes ago"
                                    << "2027-01-04T09:30:00.000Z";
    QTest::newRow("3 days ago") << "3 days ago"
                                << "2027-01-01T11:00:00.000Z";
    // Seven days before the 4th of January, across the turn of the year, at the same hour.
    QTest::newRow("1 week ago") << "1 week ago"
                                << "2026-12-28T11:00:00.000Z";
    QTest::newRow("no month 13") << "2026-13-01"
                                 << "";
    QTest::newRow("no 25 o'clock") << "25:00"
                                   << "";
    // A word has to match in full. Taking yesterday from the front and ignoring the s would turn a
    // slip into a valid time.
    QTest::newRow("no such day") << "yesterdays"
                                 << "";
    QTest::newRow("no such unit") << "10 parsecs ago"
                                  << "";
    // A sign and a number without a unit could be minutes as well as hours, so it is not a time.
    QTest::newRow("no unit") << "-5"
                             << "";
    QTest::newRow("nothing") << ""
                             << "";
}

// --since and --until as journalctl takes them; local time unless UTC or
// an offset is given, but for the ISO form with T, which is UTC as before.
void TestCli::times()
{
    QFETCH(QString, text);
    QFETCH(QString, utc);

    const QByteArray zone = qgetenv("TZ");
    // In this notation the sign counts westwards, so XYZ-1 is one hour east of UTC. The zone is
    // spelled out in full, so it has no summer time and needs no zone files on the computer. The
    // call to tzset makes the C library take notice.
    qputenv("TZ", "XYZ-1");
    ::tzset();
    // Built after the zone is set, since a local time means whatever the zone in force says.
    // Passing it in keeps the results the same on whatever day the test runs.
    const QDateTime now(QDate(2027, 1, 4), QTime(12, 0), Qt::LocalTime);
    const QDateTime at = cli::parseTime(text, now);
    // Turned into a UTC string while the zone is still in force: a local QDateTime converted later
    // would be read in another zone. A text that is not a time gives an empty string.
    const QString got = at.isValid() ? at.toUTC().toString(Qt::ISODateWithMs) : QString();
    qputenv("TZ", zone);
    ::tzset();
    // Compared last, because QCOMPARE returns from the function on a mismatch and would skip the
    // lines that set TZ once more.
    QCOMPARE(got, utc);
}

// Starts the tests with a core application, which needs no display. The definitions below it still
// belong to the test, as the class has declared them.
QTEST_GUILESS_MAIN(TestCli)
// A station's metrics as Prometheus reads them: every series labelled with
// the station (escaped as its text format asks), each outcome a station
// has counted from 0, HELP and TYPE whatever the values.
void TestCli::metricsText()
{
    cli::StationMetrics m;
    // Holds a quote, a backslash and a line break, the three characters that have to be escaped in
    // a label's value. An unescaped line break would cut the series in two.
    m.station = QStringLiteral("line \"7\"\\a\nb");
    // Two outcomes are counted here, and six appear in the expected text. A series that exists
    // from the start at 0 lets a query see the first increase, which it would miss if the series
    // came into being at 1.
    m.outcomes.insert(QStringLiteral("written"), 3);
    m.outcomes.insert(QStringLiteral("failed-after"), 1);
    m.present = 5;
    m.inHand = 2;
    m.waiting = 1;
    m.recordReachable = false;
    // Written with three decimals, so .5 becomes .500, and not in the exponent form that a large
    // number can otherwise take.
    m.started = 1799000000.5;
    m.gigeSearches = 40;
    m.usb3Searches = 20;
    m.answers = 200;
    m.dropped = 7;
    const QString s = QStringLiteral("station=\"line \\\"7\\\"\\\\a\\nb\"");
    QString expected = QStringLiteral("# HELP tessavo_outcomes_total Cameras' outcomes since the station started, by "
                                      "outcome.\n# TYPE tessavo_outcomes_total counter\n");
    // The outcomes are in alphabetical order, although the metrics were filled in another. The
    // first pair names its type, so that the bare braces after it can become pairs too.
    for (const auto &[key, value] : {std::pair{"already", 0},
                                     {"failed", 0},
                                     {"failed-after", 1},
                                     {"failed-before", 0},
                                     {"other", 0},
                                     {"written", 3}})
        expected += QStringLiteral("tessavo_outcomes_total{%1,outcome=\"%2\"} %3\n").arg(s, key).arg(value);
    // The last ok outcome has its HELP and TYPE but no value, since no camera has been ok yet. A 0
    // there would read as a moment in 1970. The single arg call below fills in the station's label
    // wherever %1 stands.
    expected += QStringLiteral(
                    "# HELP tessavo_cameras_present Cameras the station's last look heard.\n"
                    "# TYPE tessavo_cameras_present gauge\ntessavo_cameras_present{%1} 5\n"
                    "# HELP tessavo_cameras_in_hand Cameras being worked on now.\n"
                    "# TYPE tessavo_cameras_in_hand gauge\ntessavo_cameras_in_hand{%1} 2\n"
                    "# HELP tessavo_cameras_waiting Cameras due and not begun yet.\n"
                    "# TYPE tessavo_cameras_waiting gauge\ntessavo_cameras_waiting{%1} 1\n"
                    "# HELP tessavo_record_reachable Whether the station's record answers (1) or is away (0).\n"
                    "# TYPE tessavo_record_reachable gauge\ntessavo_record_reachable{%1} 0\n"
                    "# HELP tessavo_last_ok_timestamp_seconds When a camera's outcome was last ok, in Unix time.\n"
                    "# TYPE tessavo_last_ok_timestamp_seconds gauge\n"
                    "# HELP tessavo_start_timestamp_seconds When the station started, in Unix time.\n"
                    "# TYPE tessavo_start_timestamp_seconds gauge\ntessavo_start_timestamp_seconds{%1} 1799000000.500\n"
                    "# HELP tessavo_searches_total Searches for cameras made, by transport.\n"
                    "# TYPE tessavo_searches_total counter\ntessavo_searches_total{%1,transport=\"gige\"} 40\n"
                    "tessavo_searches_total{%1,transport=\"usb3\"} 20\n"
                    "# HELP tessavo_answers_total Answers to the station's GigE Vision searches.\n"
                    "# TYPE tessavo_answers_total counter\ntessavo_answers_total{%1} 200\n"
                    "# HELP tessavo_answers_dropped_total Answers to the searches that this computer dropped for want "
                    "of room.\n# TYPE tessavo_answers_dropped_total counter\ntessavo_answers_dropped_total{%1} 7\n")
                    .arg(s);
    QCOMPARE(cli::metricsText(m), expected);
    // The last ok outcome once there is one.
    m.lastOk = 1799000100.25;
    // The line break at the front ties the match to the start of a line, so the HELP and TYPE
    // lines, which hold the same name, cannot satisfy it.
    QVERIFY(cli::metricsText(m).contains(
        QStringLiteral("\ntessavo_last_ok_timestamp_seconds{%1} 1799000100.250\n").arg(s)));
    QCOMPARE(cli::metricsFileName(QStringLiteral("host-line1")), QStringLiteral("tessavo-host-line1.prom"));
    // Letters, digits, the dot, the hyphen and the underscore are kept, and the slashes and the
    // space become underscores. With no slash left, a station's name cannot lead the file out of
    // its folder.
    QCOMPARE(cli::metricsFileName(QStringLiteral("../a b/c.d_e")), QStringLiteral("tessavo-.._a_b_c.d_e.prom"));
}

void TestCli::metricsPace_data()
{
    QTest::addColumn<bool>("changed");
    // The values in the rows are cast to qint64, because QTest requires the type of a value to be
    // exactly that of its column, and a plain number is an int.
    QTest::addColumn<qint64>("sinceMs");
    QTest::addColumn<bool>("due");

    // The limits are inclusive: a changed text is due at 1000 ms and not at 999, and an unchanged
    // one at 30000 ms and not at 29999. The slow pace keeps the file's time fresh while nothing
    // happens.
    QTest::newRow("changed, within a second") << true << qint64(999) << false;
    QTest::newRow("changed, a second after") << true << qint64(1000) << true;
    QTest::newRow("the same, within 30 s") << false << qint64(29999) << false;
    QTest::newRow("the same, 30 s after") << false << qint64(30000) << true;
}

void TestCli::metricsPace()
{
    QFETCH(bool, changed);
    QFETCH(qint64, sinceMs);
    QFETCH(bool, due);
    QCOMPARE(cli::metricsDue(changed, sinceMs), due);
}

// The file made whole beside it and renamed, 0644 whatever the umask, a
// link left at the temporary name never followed; a folder that cannot be
// written says why.
void TestCli::metricsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Given a folder, the object works out the file's name from the station. Given a path that is
    // no folder, as further down, it uses that path as it is.
    cli::MetricsFile folder(dir.path(), QStringLiteral("host-line1"));
    QCOMPARE(folder.path(), dir.filePath(QStringLiteral("tessavo-host-line1.prom")));
    const QString victim = dir.filePath(QStringLiteral("victim"));
    // The link takes the name of the temporary file and points to a file that does not exist.
    // Writing through it would create that file, which is checked below.
    QFile::link(victim, dir.filePath(QStringLiteral(".tessavo-host-line1.tmp")));
    // This mask takes the write permission from the group and everything from others, so a file
    // created in the ordinary way would be 0640 at most. The 0644 below therefore has to be set
    // explicitly.
    const mode_t mask = ::umask(027);
    const std::optional<QString> error = folder.update(QStringLiteral("a 1\n"));
    ::umask(mask);
    // The result has three forms: no value when nothing was due, an empty string when the file was
    // written, and a message when writing failed. So an empty string has to be compared as a value
    // that is present.
    QCOMPARE(error, std::optional<QString>(QString()));
    QFile written(folder.path());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("a 1\n"));
    // Qt keeps permissions as four hexadecimal digits, for owner, current user, group and others,
    // and the mask covers all four. The user's bits are set as well because the test owns the
    // file.
    QCOMPARE(written.permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                                 | QFile::ReadGroup | QFile::ReadOther);
    QVERIFY(!QFileInfo::exists(victim));
    // Hidden entries are included, since the temporary name starts with a dot. Neither the link
    // nor a leftover temporary file may remain.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("tessavo-host-line1.prom")});
    // Nothing changed and no second gone by: not written again.
    QVERIFY(QFile::remove(folder.path()));
    QCOMPARE(folder.update(QStringLiteral("a 1\n")), std::nullopt);
    // The text has changed, but less than a second has passed since the last write, so it is put
    // off. Both calls return no value, which tells them from a write that succeeded.
    QCOMPARE(folder.update(QStringLiteral("a 2\n")), std::nullopt);
    // The file was removed beforehand so that a write would show: had either call written, it
    // would be back.
    QVERIFY(!QFileInfo::exists(folder.path()));
    // The second argument overrides the pace. The text is the one written first and no time has
    // passed, and the file is still made again.
    QCOMPARE(folder.update(QStringLiteral("a 1\n"), true), std::optional<QString>(QString()));
    QVERIFY(QFileInfo::exists(folder.path()));
    // A file named: its temporary name beside it.
    cli::MetricsFile named(dir.filePath(QStringLiteral("mine.prom")), QStringLiteral("x"));
    QCOMPARE(named.update(QStringLiteral("b 2\n")), std::optional<QString>(QString()));
    QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("mine.prom"))));
    // The folder none does not exist, so the temporary file cannot be created. The error is handed
    // back as text to the caller, and is the system's own wording.
    cli::MetricsFile missing(dir.filePath(QStringLiteral("none/x.prom")), QStringLiteral("x"));
    QCOMPARE(missing.update(QStringLiteral("c 3\n")),
             std::optional<QString>(QStringLiteral("No such file or directory")));
}

#include "tst_cli.moc"
