#include "camera/simulated/simulatedcameras.h"
#include "childprocess.h"
#include "cli/commands.h"
#include "cli/workerprotocol.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(ChildOutput)
#include <QTest>
#include <QTextEdit>

// tessavo-cli-simulated started as a process: its help and version, failures
// set through the environment, an output that cannot be written, and, with
// TESSAVO_SIMULATED_MEMORY, a block written in the window read back in a run
// of its own, and the other way round.
class TestCliProcess : public QObject
{
    Q_OBJECT

private slots:
    void windowAndCliShareTheCamerasMemory();
    void helpNamesTheExitCodes();
    void failuresFromTheEnvironment_data();
    void failuresFromTheEnvironment();
    void lostOutputStopsTheRun_data();
    void lostOutputStopsTheRun();
    void lostOutputOfAnyCommand_data();
    void lostOutputOfAnyCommand();
    void workersShareTheCameras();
    void aStopSignalFinishesTheCamerasInHand_data();
    void aStopSignalFinishesTheCamerasInHand();
    void aWorkerThatDiesFailsItsCamera_data();
    void aWorkerThatDiesFailsItsCamera();
    void noWorkerCanBeStarted();
    void anOrphanedWorkerWorksNoCamera();
    void aStopDuringTheSearchTouchesNothing();
    void aSilentCameraIsSaidOnce();
    void oneCameraOneWriterAtATime();
    void aCameraHeardAfterTheWorkBeganIsSaid();
    void jobsIsTheNumberOfWorkers_data();
    void jobsIsTheNumberOfWorkers();
    void workersDieWithTheProgram_data();
    void workersDieWithTheProgram();
    void theWorkerVariableAloneMeansNothing_data();
    void theWorkerVariableAloneMeansNothing();
    void manifestsThatNeverEnd_data();
    void manifestsThatNeverEnd();
    void closedStreamsAtStart_data();
    void closedStreamsAtStart();
};

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

static Run runCli(const QStringList &arguments, const QString &memory,
                  const QString &cameras = QStringLiteral("SimCam:SIM0001"), const QString &failures = QString(),
                  ChildOutput output = ChildOutput::Captured)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"));
    if (!cameras.isNull())
        env.insert(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"), cameras);
    env.insert(QStringLiteral("TESSAVO_SIMULATED_MEMORY"), memory);
    env.insert(QStringLiteral("TESSAVO_SIMULATED_FAILURES"), failures);
    const ChildRun child = runChild(QStringLiteral(CLI_PATH), arguments, env, 60000, output);
    return Run{child.exitCode, QString::fromUtf8(child.out), QString::fromUtf8(child.err)};
}

void TestCliProcess::windowAndCliShareTheCamerasMemory()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qputenv("TESSAVO_SIMULATED_MEMORY", QFile::encodeName(folder.path()));
    const std::vector<simulated::CameraSpec> camera{{simulated::Transport::Usb3, "SimCam", "SIM0001"}};
    simulated::reset();
    simulated::setCameras(camera);
    {
        MainWindow w;
        w.findChild<QTextEdit *>(QStringLiteral("teSalt"))->setPlainText(QStringLiteral("hello"));
        clickButton(w, QStringLiteral("btnEncrypt"));
        clickButton(w, QStringLiteral("btnWrite"));
    }

    const Run verified =
        runCli({QStringLiteral("verify"), QStringLiteral("--text"), QStringLiteral("hello")}, folder.path());
    QCOMPARE(verified.out, QStringLiteral("SimCam(SIM0001): match\n1 camera: 1 ok\n"));
    QCOMPARE(verified.code, 0);
    const Run written = runCli({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"),
                                QStringLiteral("--serial"), QStringLiteral("SIM0001")},
                               folder.path());
    QCOMPARE(written.code, 0);
    const Run read = runCli({QStringLiteral("read")}, folder.path());
    QCOMPARE(read.out, QStringLiteral("SimCam(SIM0001): 0a0b\n1 camera: 1 ok\n"));

    // The window of a later run reads what the command line wrote.
    simulated::reset();
    simulated::setCameras(camera);
    MainWindow w;
    LogCapture log;
    clickButton(w, QStringLiteral("btnRead"));
    QCOMPARE(w.findChild<QTextEdit *>(QStringLiteral("teHex"))->toPlainText(), QStringLiteral("0a0b"));
    QCOMPARE(log.lines, QStringList{QStringLiteral("2")});
    qunsetenv("TESSAVO_SIMULATED_MEMORY");
}

void TestCliProcess::helpNamesTheExitCodes()
{
    const Run help = runCli({QStringLiteral("--help")}, QString());
    QCOMPARE(help.code, 0);
    QVERIFY(help.err.isEmpty());
    for (const char *text :
         {"EXIT STATUS", "    0    Every selected camera is ok", "    1    At least one camera", "    2    Usage error",
          "    3    No camera found", "    4    The output or the record could not", "    130  Interrupted", "EXAMPLE",
          "tessavo-cli write --text"})
        QVERIFY2(help.out.contains(QLatin1String(text)), text);
    const Run version = runCli({QStringLiteral("--version")}, QString());
    QCOMPARE(version.out, QStringLiteral("tessavo-cli " TESSAVO_VERSION "\n"));
}

void TestCliProcess::failuresFromTheEnvironment_data()
{
    QTest::addColumn<QString>("cameras"); // null: unset
    QTest::addColumn<QString>("failures");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString three = QStringLiteral("A:S1,B:S2,C:S3");
    QTest::newRow("the second camera cannot be opened")
        << three << "S2:MV_CC_OpenDevice:80000005" << 1
        << "A(S1): written, verified\nB(S2): failed before writing: MV_CC_OpenDevice returned ffffffff80000005 (access denied)\n"
           "C(S3): written, verified\n3 cameras: 2 ok, 1 failed\n"
        << "tessavo-cli: 3 cameras found\n";
    QTest::newRow("the second camera's write times out")
        << three << "S2:MV_CC_WriteMemory:80000006" << 1
        << "A(S1): written, verified\nB(S2): failed after writing, the block may have changed: MV_CC_WriteMemory returned ffffffff80000006 (timeout)\n"
           "C(S3): written, verified\n3 cameras: 2 ok, 1 failed\n"
        << "tessavo-cli: 3 cameras found\n";
    // The default camera, SIM0001, fails as the header's own example says.
    QTest::newRow("the default camera")
        << QString() << "SIM0001:MV_CC_OpenDevice:80000005" << 1
        << "SimCam(SIM0001): failed before writing: MV_CC_OpenDevice returned ffffffff80000005 "
           "(access denied)\n1 camera: 0 ok, 1 failed\n"
        << "tessavo-cli: 1 camera found\n";
    QTest::newRow("a serial twice is no camera at all")
        << "A:S1,B:S1"
        << "" << 3 << ""
        << "tessavo-cli: TESSAVO_SIMULATED_CAMERAS: the serial \"S1\" is given twice (each camera needs a "
           "serial of its own) - no simulated camera\ntessavo-cli: no camera found\n";
    QTest::newRow("malformed: said once, nothing injected")
        << three << "S2:MV_CC_Open:80000005" << 0
        << "A(S1): written, verified\nB(S2): written, verified\nC(S3): written, verified\n3 cameras: 3 ok\n"
        << "tessavo-cli: TESSAVO_SIMULATED_FAILURES: malformed entry \"S2:MV_CC_Open:80000005\" (expected "
           "serial:function:code, such as SIM0001:MV_CC_OpenDevice:80000005, or hang for a call that never returns, "
           "entries separated by commas) - no failure injected\ntessavo-cli: 3 cameras found\n";
}

void TestCliProcess::failuresFromTheEnvironment()
{
    QFETCH(QString, cameras);
    QFETCH(QString, failures);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const Run r =
        runCli({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"), QStringLiteral("--all")},
               QString(), cameras, failures);
    QCOMPARE(r.out, out);
    QCOMPARE(r.err, err);
    QCOMPARE(r.code, code);
}

void TestCliProcess::lostOutputStopsTheRun_data()
{
    QTest::addColumn<ChildOutput>("output");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("reason");

    QTest::newRow("full disk") << ChildOutput::Full << ""
                               << "No space left on device";
    QTest::newRow("full disk, JSON") << ChildOutput::Full << "--json"
                                     << "No space left on device";
    QTest::newRow("closed pipe") << ChildOutput::ClosedPipe << ""
                                 << "Broken pipe";
}

void TestCliProcess::lostOutputOfAnyCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{"list"};
    QTest::newRow("list, JSON") << QStringList{"list", "--json"};
    QTest::newRow("digest") << QStringList{"digest", "Station-07"};
    QTest::newRow("history") << QStringList{"history", "--record", "RECORD"};
}

// Whatever the command, an output that is lost is exit status 4.
void TestCliProcess::lostOutputOfAnyCommand()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString record = folder.filePath(QStringLiteral("record.jsonl"));
    QFile file(record);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{\"event\":\"outcome\",\"serial\":\"S1\",\"ok\":true}\n");
    file.close();
    arguments.replaceInStrings(QStringLiteral("RECORD"), record);
    const Run lost = runCli(arguments, folder.path(), QStringLiteral("A:S1,B:S2"), QString(), ChildOutput::Full);
    QVERIFY2(lost.err.endsWith(QStringLiteral("tessavo-cli: standard output could not be written: No space left on "
                                              "device\n")),
             qPrintable(lost.err));
    QCOMPARE(lost.code, 4);
}

// The results cannot be written: the camera in hand is finished, the others
// are left alone, and the exit status says the log is lost.
void TestCliProcess::lostOutputStopsTheRun()
{
    QFETCH(ChildOutput, output);
    QFETCH(QString, format);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString cameras = QStringLiteral("A:S1,B:S2,C:S3");
    QStringList arguments{QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"),
                          QStringLiteral("--all")};
    if (!format.isEmpty())
        arguments << format;
    const Run lost = runCli(arguments, folder.path(), cameras, QString(), output);
    QCOMPARE(lost.err, QStringLiteral("tessavo-cli: 3 cameras found\n"
                                      "tessavo-cli: 3 cameras: 1 ok, 2 not done\n"
                                      "tessavo-cli: standard output could not be written: %1\n")
                           .arg(reason));
    QCOMPARE(lost.code, 4);

    const Run read = runCli({QStringLiteral("read")}, folder.path(), cameras);
    QCOMPARE(read.out, QStringLiteral("A(S1): 0a0b\nB(S2): empty\nC(S3): empty\n3 cameras: 1 ok, 2 empty\n"));
}

static QString cameraList(int count)
{
    QStringList entries;
    for (int i = 1; i <= count; ++i)
        entries << QStringLiteral("%1M:S%2").arg(i % 2 ? "gige:" : "usb3:").arg(i, 2, 10, QLatin1Char('0'));
    return entries.join(QLatin1Char(','));
}

static QProcessEnvironment cliEnvironment(const QString &memory, const QString &cameras, int delayMs)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"), cameras);
    env.insert(QStringLiteral("TESSAVO_SIMULATED_MEMORY"), memory);
    env.insert(QStringLiteral("TESSAVO_SIMULATED_DELAY_MS"), QString::number(delayMs));
    env.remove(QStringLiteral("TESSAVO_SIMULATED_FAILURES"));
    return env;
}

// Worker processes, each with its cameras named, make one report: a line per
// camera as it comes, one summary, every block written.
void TestCliProcess::workersShareTheCameras()
{
    QTemporaryDir folder;
    const QString cameras = cameraList(7);
    const Run written =
        runCli({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"), QStringLiteral("--all"),
                QStringLiteral("--jobs"), QStringLiteral("3"), QStringLiteral("--json")},
               folder.path(), cameras);
    QCOMPARE(written.code, 0);
    const QStringList lines = written.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 8);
    QStringList serials;
    for (const QString &line : lines.mid(0, 7)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        QCOMPARE(object.value("result").toString(), QStringLiteral("written"));
        serials << object.value("serial").toString();
    }
    serials.sort();
    QCOMPARE(serials, (QStringList{"S01", "S02", "S03", "S04", "S05", "S06", "S07"}));
    QCOMPARE(QJsonDocument::fromJson(lines.last().toUtf8()).object(), (QJsonObject{{"summary", true},
                                                                                   {"exit", 0},
                                                                                   {"cameras", 7},
                                                                                   {"ok", 7},
                                                                                   {"mismatched", 0},
                                                                                   {"empty", 0},
                                                                                   {"invalid", 0},
                                                                                   {"failed", 0},
                                                                                   {"message", "7 cameras: 7 ok"}}));
    QCOMPARE(written.err, QStringLiteral("tessavo-cli: 7 cameras found\n"));

    // Checked from one process of its own.
    const Run read =
        runCli({QStringLiteral("verify"), QStringLiteral("--hex"), QStringLiteral("0a0b")}, folder.path(), cameras);
    QCOMPARE(read.code, 0);
    QVERIFY2(read.out.endsWith(QLatin1String("7 cameras: 7 ok\n")), qPrintable(read.out));

    // A GigE camera that a worker could not open is named as the search
    // found it, not by the address the worker was given.
    const Run failing = runCli({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0c"),
                                QStringLiteral("--all"), QStringLiteral("--jobs"), QStringLiteral("3")},
                               folder.path(), cameras, QStringLiteral("S03:MV_CC_OpenDevice:80000005"));
    QCOMPARE(failing.code, 1);
    const QStringList failed = failing.out.split(QLatin1Char('\n')).filter(QStringLiteral(": failed"));
    QCOMPARE(failed,
             QStringList{"M(S03): failed before writing: MV_CC_OpenDevice returned ffffffff80000005 (access denied)"});
    QVERIFY2(failing.out.endsWith(QLatin1String("7 cameras: 6 ok, 1 failed\n")), qPrintable(failing.out));
}

void TestCliProcess::aStopSignalFinishesTheCamerasInHand_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("jobs");

    QTest::newRow("Ctrl-C") << int(SIGINT) << 1;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
    QTest::newRow("Ctrl-C, four workers") << int(SIGINT) << 4;
}

// A real signal to a real process, part of the way through many slow cameras.
void TestCliProcess::aStopSignalFinishesTheCamerasInHand()
{
    QFETCH(int, signal);
    QFETCH(int, jobs);

    QTemporaryDir folder;
    QProcess p;
    p.setProcessEnvironment(cliEnvironment(folder.path(), cameraList(40), 20));
    p.start(QStringLiteral(CLI_PATH), {QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"),
                                       QStringLiteral("--all"), QStringLiteral("--jobs"), QString::number(jobs)});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    while (!out.contains('\n') && p.waitForReadyRead(10000))
        out += p.readAllStandardOutput();
    QVERIFY(out.contains('\n'));
    ::kill(pid_t(p.processId()), signal);
    QVERIFY(p.waitForFinished(30000));
    out += p.readAllStandardOutput();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 130);

    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QRegularExpression summary(QStringLiteral("^40 cameras: (\\d+) ok, (\\d+) not done$"));
    const auto m = summary.match(lines.last());
    QVERIFY2(m.hasMatch(), qPrintable(lines.last()));
    const int ok = m.captured(1).toInt();
    QCOMPARE(lines.size() - 1, ok); // a line for each camera done, every one of them written
    QVERIFY(ok >= 1 && ok < 40);
    QCOMPARE(lines.filter(QStringLiteral(": written, verified")).size(), ok);
    QCOMPARE(err, QStringLiteral("tessavo-cli: 40 cameras found\n"
                                 "tessavo-cli: stopping after the camera in hand (again to quit at once)\n"
                                 "tessavo-cli: interrupted: %1 of 40 cameras were not touched\n")
                      .arg(40 - ok));
}

// A worker killed mid-camera: that camera may have changed, and the others
// are finished by a new worker.
void TestCliProcess::aWorkerThatDiesFailsItsCamera_data()
{
    QTest::addColumn<int>("after");    // ms after the first camera's line (each call takes 200)
    QTest::addColumn<int>("signal");   // sent to the worker
    QTest::addColumn<bool>("stop");    // then a Ctrl-C to the program
    QTest::addColumn<QString>("line"); // the second camera's
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("code");

    const QString ended = QStringLiteral("M(S02): %1: the process working on it ended before its result (killed by "
                                         "signal 9)");
    const QString silent = QStringLiteral("M(S02): failed before writing: the process working on it gave no result "
                                          "within 5 s and was ended");
    // Create and open, then the word that it writes, the write, the read back.
    QTest::newRow("killed before it writes")
        << 100 << SIGKILL << false << ended.arg("failed before writing") << "3 cameras: 2 ok, 1 failed" << 1;
    QTest::newRow("killed once it wrote")
        << 700 << SIGKILL << false << ended.arg("failed after writing, the block may have changed")
        << "3 cameras: 2 ok, 1 failed" << 1;
    QTest::newRow("stopped: ended past its deadline, the rest go on")
        << 100 << SIGSTOP << false << silent << "3 cameras: 2 ok, 1 failed" << 1;
    QTest::newRow("stopped, and a Ctrl-C: the run ends")
        << 100 << SIGSTOP << true << silent << "3 cameras: 1 ok, 1 failed, 1 not done" << 130;
}

// A worker that dies, or stops answering, costs the camera in hand: whether
// that camera may have changed is what the worker last said. The others are
// done by a new worker.
void TestCliProcess::aWorkerThatDiesFailsItsCamera()
{
    QFETCH(int, after);
    QFETCH(int, signal);
    QFETCH(bool, stop);
    QFETCH(QString, line);
    QFETCH(QString, summary);
    QFETCH(int, code);
    QTemporaryDir folder;
    QProcess p;
    p.setProcessEnvironment(cliEnvironment(folder.path(), QStringLiteral("usb3:M:S01,usb3:M:S02,usb3:M:S03"), 200));
    p.start(QStringLiteral(CLI_PATH), {QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"),
                                       QStringLiteral("--all"), QStringLiteral("--jobs"), QStringLiteral("1")});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    while (!out.contains('\n') && p.waitForReadyRead(10000))
        out += p.readAllStandardOutput();
    QTest::qWait(after);
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(p.processId()));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const QList<QByteArray> pids = children.readAll().trimmed().split(' ');
    QCOMPARE(pids.size(), 1);
    ::kill(pid_t(pids.first().toInt()), signal);
    if (stop) {
        QTest::qWait(100);
        ::kill(pid_t(p.processId()), SIGINT);
    }
    QVERIFY(p.waitForFinished(30000));
    out += p.readAllStandardOutput();
    QCOMPARE(p.exitCode(), code);
    const QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.value(1), line);
    QCOMPARE(lines.last(), summary);
}

// With no file descriptor to spare for a worker's pipes (the fewest under
// which the program still searches), each camera fails with why, and the
// run ends, instead of starting workers for ever.
void TestCliProcess::noWorkerCanBeStarted()
{
    QTemporaryDir folder;
    Run r;
    for (int most = 4; most <= 64 && !r.err.contains(QLatin1String("cameras found")); ++most) {
        QProcess p;
        p.setProcessEnvironment(cliEnvironment(folder.path(), QStringLiteral("usb3:M:S01,usb3:M:S02"), 0));
        p.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("ulimit -n %1 && exec \"$0\" \"$@\"").arg(most),
                 QStringLiteral(CLI_PATH), QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a"),
                 QStringLiteral("--all")});
        QVERIFY(p.waitForFinished(30000));
        r = Run{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    QCOMPARE(r.err, QStringLiteral("tessavo-cli: 2 cameras found\n"));
    QCOMPARE(r.out, QStringLiteral("M(S01): failed before writing: no process could be started for it\n"
                                   "M(S02): failed before writing: no process could be started for it\n"
                                   "2 cameras: 0 ok, 2 failed\n"));
    QCOMPARE(r.code, 1);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
}

// A worker whose program ended before the worker started: its parent is
// now another process, so the variable and the pipe name a program that is
// gone. It is no worker: a run without a command (exit 2), which works
// none of the cameras in its pipe. Its program here is a process that
// starts it and ends at once; this test takes the orphan in.
void TestCliProcess::anOrphanedWorkerWorksNoCamera()
{
    namespace wp = cli::workerprotocol;
    QTemporaryDir folder;
    simulated::reset();
    simulated::setCameras({{simulated::Transport::Usb3, "M", "S1"}});
    CameraDeviceList found{};
    QCOMPARE(MV_CC_EnumDevices(CAMERA_TL_USB3, &found), 0);
    QCOMPARE(found.deviceCount, 1u);
    int toWorker[2];
    QCOMPARE(::pipe(toWorker), 0);
    const QByteArray lines = wp::jobLine({cli::commandNamed(QStringLiteral("verify")), 0x7200000, QByteArray("\x0a")})
                             + wp::cameraLine({1, *found.devices[0], std::nullopt});
    QCOMPARE(::write(toWorker[1], lines.constData(), size_t(lines.size())), ssize_t(lines.size()));
    ::close(toWorker[1]);
    struct stat in
    {};
    QCOMPARE(::fstat(toWorker[0], &in), 0);
    const QByteArray said = QFile::encodeName(folder.filePath(QStringLiteral("said")));
    const int out = ::open(said.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    QVERIFY(out >= 0);
    // All made before the fork: the children only call what is safe there.
    const QByteArray cameras = "TESSAVO_SIMULATED_CAMERAS=usb3:M:S1";
    const QByteArray memory = "TESSAVO_SIMULATED_MEMORY=" + QFile::encodeName(folder.path());
    char mark[128];
    char *environment[] = {mark, const_cast<char *>(cameras.constData()), const_cast<char *>(memory.constData()),
                           nullptr};
    char *argv[] = {const_cast<char *>(CLI_PATH), nullptr};
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        const pid_t self = ::getpid();
        std::snprintf(mark, sizeof mark, "%s=%lld:%llu:%llu", wp::kWorkerVariable, static_cast<long long>(self),
                      static_cast<unsigned long long>(in.st_dev), static_cast<unsigned long long>(in.st_ino));
        if (::fork() == 0) {
            // Its program ends before it starts.
            while (::getppid() == self)
                ::usleep(1000);
            ::dup2(toWorker[0], STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::execve(argv[0], argv, environment);
            ::_exit(127);
        }
        ::_exit(0);
    }
    QVERIFY(program > 0);
    ::close(toWorker[0]);
    ::close(out);
    int status = 0;
    QCOMPARE(::waitpid(program, &status, 0), program);
    pid_t worker = -1;
    do
        worker = ::waitpid(-1, &status, 0);
    while (worker == program);
    QVERIFY(worker > 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 2);
    QFile heard(QString::fromLocal8Bit(said));
    QVERIFY(heard.open(QIODevice::ReadOnly));
    QCOMPARE(heard.readAll(), QByteArray());
    QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("*.mem")}, QDir::Files), QStringList());
}

// A Ctrl-C while the search is still under way: nothing is touched, every
// camera is "not done", whether workers would have done them or not.
void TestCliProcess::aStopDuringTheSearchTouchesNothing()
{
    QTemporaryDir folder;
    QProcess p;
    p.setProcessEnvironment(cliEnvironment(folder.path(), QStringLiteral("A:S1,B:S2,C:S3,D:S4"), 400));
    p.start(QStringLiteral(CLI_PATH), {QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a"),
                                       QStringLiteral("--all"), QStringLiteral("--jobs"), QStringLiteral("2")});
    QVERIFY(p.waitForStarted());
    QTest::qWait(200);
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 130);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), QStringLiteral("4 cameras: 0 ok, 4 not done\n"));
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             QStringLiteral("tessavo-cli: stopping after the camera in hand (again to quit at once)\n"
                            "tessavo-cli: 4 cameras found\n"
                            "tessavo-cli: interrupted: 4 of 4 cameras were not touched\n"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
}

// A camera whose calls take longer than a second in all: said once, before
// its line, on the one stream a terminal shows.
void TestCliProcess::aSilentCameraIsSaidOnce()
{
    QTemporaryDir folder;
    QProcess p;
    p.setProcessEnvironment(cliEnvironment(folder.path(), QStringLiteral("FN:FN07"), 300));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(CLI_PATH), {QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a"),
                                       QStringLiteral("--serial"), QStringLiteral("FN07")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAll()), QStringLiteral("tessavo-cli: FN(FN07): no answer, trying again\n"
                                                            "FN(FN07): written, verified\n"
                                                            "1 camera: 1 ok\n"));
}

// Two programs write one camera at once: the second is refused, as a real
// camera held by another is, and the first one's block stands.
// Whether some process holds an flock on the file at path, as the kernel
// lists it: looking takes no lock, so it never stands in the holder's way.
static bool flocked(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 5 && fields[1] == "FLOCK" && fields[5].endsWith(inode))
            return true;
    }
    return false;
}

// Waits until the lock at path is held, while the program runs: at most 30 s.
static bool waitUntilFlocked(const QString &path, const QProcess &program)
{
    QElapsedTimer waited;
    waited.start();
    while (!flocked(path) && program.state() == QProcess::Running && waited.elapsed() < 30000)
        QTest::qWait(5);
    return flocked(path);
}

void TestCliProcess::oneCameraOneWriterAtATime()
{
    QTemporaryDir folder;
    QProcess first;
    first.setProcessEnvironment(cliEnvironment(folder.path(), QStringLiteral("M:S1"), 1500));
    first.start(QStringLiteral(CLI_PATH), {QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"),
                                           QStringLiteral("--serial"), QStringLiteral("S1")});
    QVERIFY(first.waitForStarted());
    // Once its worker holds the camera (each call takes 1.5 s: the write, the
    // read-back and the close keep it held for 4.5 s more), a second writer
    // is refused. Seen from the lock, not guessed from a time: a loaded
    // machine starts the first one late.
    QVERIFY2(waitUntilFlocked(folder.filePath(QStringLiteral("usb3-S1.lock")), first),
             "the first writer never held the camera");
    const Run second = runCli({QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0c0d"),
                               QStringLiteral("--serial"), QStringLiteral("S1")},
                              folder.path(), QStringLiteral("M:S1"));
    QCOMPARE(second.out,
             QStringLiteral("M(S1): failed before writing: MV_CC_OpenDevice returned ffffffff80000005 (access denied)\n"
                            "1 camera: 0 ok, 1 failed\n"));
    QCOMPARE(second.code, 1);
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitCode(), 0);
    const Run read = runCli({QStringLiteral("read")}, folder.path(), QStringLiteral("M:S1"));
    QCOMPARE(read.out, QStringLiteral("M(S1): 0a0b\n1 camera: 1 ok\n"));
}

// --all --expect 1: a camera that first answers once the first one is being
// worked on is not left out in silence, and not worked either.
void TestCliProcess::aCameraHeardAfterTheWorkBeganIsSaid()
{
    QTemporaryDir folder;
    QFile plugged(folder.filePath(QStringLiteral("plugged")));
    QVERIFY(plugged.open(QIODevice::WriteOnly) && plugged.write("gige:M:G1") > 0);
    plugged.close();
    QProcessEnvironment env = cliEnvironment(folder.path(), QString(), 300);
    env.remove(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"));
    env.insert(QStringLiteral("TESSAVO_SIMULATED_PLUGGED"), plugged.fileName());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CLI_PATH), {QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"),
                                       QStringLiteral("--all"), QStringLiteral("--expect"), QStringLiteral("1")});
    QVERIFY(p.waitForStarted());
    // Plugged in once G1 is held: its work has begun.
    QVERIFY2(waitUntilFlocked(folder.filePath(QStringLiteral("gige-G1.lock")), p), "G1 was never held");
    // Replaced whole: a search never reads a list without G1.
    QSaveFile both(plugged.fileName());
    QVERIFY(both.open(QIODevice::WriteOnly) && both.write("gige:M:G1,gige:M:G2") > 0 && both.commit());
    QVERIFY(p.waitForFinished(30000));
    // G2 is said when it is heard: before G1's result or after it.
    QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 4);
    std::sort(lines.begin(), lines.begin() + 2);
    QCOMPARE(lines,
             QStringList({QStringLiteral("M(G1): written, verified"),
                          QStringLiteral("M(G2): failed before writing: answered after the work began; not worked"),
                          QStringLiteral("2 cameras: 1 ok, 1 failed"), QString()}));
    QCOMPARE(p.exitCode(), 1);
    const Run read =
        runCli({QStringLiteral("read"), QStringLiteral("--all")}, folder.path(), QStringLiteral("gige:M:G1,gige:M:G2"));
    QCOMPARE(read.out, QStringLiteral("M(G1): 0a0b\nM(G2): empty\n2 cameras: 1 ok, 1 empty\n"));
}

static QList<qint64> childrenOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<qint64> pids;
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray &p : file.readAll().simplified().split(' ')) {
            if (!p.isEmpty())
                pids << p.toLongLong();
        }
    }
    return pids;
}

void TestCliProcess::jobsIsTheNumberOfWorkers_data()
{
    QTest::addColumn<QStringList>("jobs");
    QTest::addColumn<int>("workers");

    QTest::newRow("--jobs 2") << QStringList{"--jobs", "2"} << 2;
    QTest::newRow("--jobs 4") << QStringList{"--jobs", "4"} << 4;
    QTest::newRow("--jobs 16") << QStringList{"--jobs", "16"} << 16;
    QTest::newRow("the default") << QStringList{} << 16;
}

// 250 cameras: the program and N workers, none of which starts another.
void TestCliProcess::jobsIsTheNumberOfWorkers()
{
    QFETCH(QStringList, jobs);
    QFETCH(int, workers);

    QTemporaryDir folder;
    QProcess p;
    QProcessEnvironment env = cliEnvironment(folder.path(), cameraList(250), 2);
    // A sanitizer build's leak check clones a process of its own at exit.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(CLI_PATH),
            QStringList{QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a"), QStringLiteral("--all")}
                + jobs);
    QVERIFY(p.waitForStarted());
    int most = 0;
    int grandchildren = 0;
    while (!p.waitForFinished(5)) {
        const QList<qint64> children = childrenOf(p.processId());
        most = std::max(most, int(children.size()));
        for (const qint64 child : children)
            grandchildren += int(childrenOf(child).size());
    }
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().endsWith("250 cameras: 250 ok\n"));
    QCOMPARE(most, workers);
    QCOMPARE(grandchildren, 0);
}

// No such process, or one that has ended and waits to be reaped.
static bool gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
}

void TestCliProcess::theWorkerVariableAloneMeansNothing_data()
{
    QTest::addColumn<QString>("value");
    const QString parent = QString::number(QCoreApplication::applicationPid());
    QTest::newRow("the parent's pid, as workers once had it") << parent;
    QTest::newRow("the parent's pid and another pipe") << parent + QStringLiteral(":1:2");
    QTest::newRow("anything") << QStringLiteral("yes");
}

// A user's environment with the worker variable in it: every command works.
void TestCliProcess::theWorkerVariableAloneMeansNothing()
{
    QFETCH(QString, value);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"), QStringLiteral("SimCam:SIM0001"));
    env.insert(QStringLiteral("TESSAVO_CLI_WORKER"), value);
    const ChildRun listed = runChild(QStringLiteral(CLI_PATH), {QStringLiteral("list")}, env);
    QCOMPARE(listed.out, QByteArray("usb3\tSimCam\tSIM0001\tTessavo-SimCam-SIM0001\t\n"));
    QCOMPARE(listed.exitCode, 0);
    const ChildRun help = runChild(QStringLiteral(CLI_PATH), {QStringLiteral("--help")}, env);
    QVERIFY(help.out.startsWith("NAME"));
    QCOMPARE(help.exitCode, 0);
    const ChildRun written = runChild(
        QStringLiteral(CLI_PATH),
        {QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a"), QStringLiteral("--all")}, env);
    QCOMPARE(written.out, QByteArray("SimCam(SIM0001): written, verified\n1 camera: 1 ok\n"));
    QCOMPARE(written.exitCode, 0);
}

void TestCliProcess::manifestsThatNeverEnd_data()
{
    QTest::addColumn<QString>("option"); // --manifest (write), --config or --record (station)
    // A path, or what the test makes: "fifo" (nobody writes to it), "fed"
    // (a FIFO the test writes a config into), "symlink" (to a file), "lock"
    // (the record's lock a symlink to a file that is not there).
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("stop"); // a Ctrl-C while it waits
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("err"); // %1: the path given
    const QString stopping = QStringLiteral("tessavo-cli: stopping after the camera in hand (again to quit at once)\n");
    const QString help = QStringLiteral("Try 'tessavo-cli --help' for more.\n");
    QTest::newRow("a manifest that is a device") << "--manifest"
                                                 << "/dev/zero" << false << 2
                                                 << "tessavo-cli: the manifest %1 cannot be read: it is a device, not "
                                                    "a file\n";
    QTest::newRow("a manifest FIFO with no writer, stopped")
        << "--manifest"
        << "fifo" << true << 130
        << stopping + "tessavo-cli: the manifest %1 cannot be read: stopped while waiting for it\n";
    QTest::newRow("a config that is a device") << "--config"
                                               << "/dev/urandom" << false << 2
                                               << "tessavo-cli: the config %1 cannot be read: it is a device, not a "
                                                  "file\n"
                                                      + help;
    QTest::newRow("a config FIFO with no writer, stopped")
        << "--config"
        << "fifo" << true << 130
        << stopping + "tessavo-cli: the config %1 cannot be read: stopped while waiting for it\n" + help;
    QTest::newRow("a config FIFO, written (a shell's <(...))") << "--config"
                                                               << "fed" << true << 130 << "";
    QTest::newRow("a record that is a FIFO")
        << "--record"
        << "fifo" << false << 4 << "tessavo-cli: the record %1 is not a regular file\n";
    QTest::newRow("a record that is a symlink")
        << "--record"
        << "symlink" << false << 4 << "tessavo-cli: the record %1 is a symlink: a record is never opened through one\n";
    QTest::newRow("a record whose lock is a symlink")
        << "--record"
        << "lock" << false << 4
        << "tessavo-cli: the record's lock %1.lock is a symlink: a record is never opened through one\n";
}

// Files that are not files (a device, a FIFO, a symlink): a device or a
// symlink refused at once, a FIFO read without blocking and one stop ends
// the wait for it.
void TestCliProcess::manifestsThatNeverEnd()
{
    QFETCH(QString, option);
    QFETCH(QString, file);
    QFETCH(bool, stop);
    QFETCH(int, code);
    QFETCH(QString, err);
    QTemporaryDir folder;
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    QString path = file;
    if (file == QLatin1String("fifo") || file == QLatin1String("fed")) {
        path = folder.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (file == QLatin1String("symlink") || file == QLatin1String("lock")) {
        path = folder.filePath(QStringLiteral("record.jsonl"));
        QFile target(elsewhere);
        QVERIFY(file == QLatin1String("lock") || target.open(QIODevice::WriteOnly));
        target.close();
        QVERIFY(QFile::link(elsewhere, file == QLatin1String("lock") ? path + QStringLiteral(".lock") : path));
    }
    QStringList arguments{QStringLiteral("write"), QStringLiteral("--manifest"), path, QStringLiteral("--all")};
    if (option != QLatin1String("--manifest"))
        arguments = QStringList{QStringLiteral("station")}
                    + (option == QLatin1String("--record")
                           ? QStringList{QStringLiteral("--hex"), QStringLiteral("00"), option, path}
                           : QStringList{option, path});
    QProcess p;
    p.setProcessEnvironment(cliEnvironment(folder.path(), QStringLiteral("A:S1"), 0));
    p.start(QStringLiteral(CLI_PATH), arguments);
    QVERIFY(p.waitForStarted());
    const QString record = folder.filePath(QStringLiteral("fed.jsonl"));
    if (file == QLatin1String("fed")) {
        // Its writer comes once the program reads; the station then runs
        // and starts its record.
        QFile fifo(path);
        QVERIFY(fifo.open(QIODevice::WriteOnly));
        fifo.write(QStringLiteral("hex = 00\nrecord = %1\n").arg(record).toUtf8());
        fifo.close();
        QDeadlineTimer hang(30000);
        while (!QFile::exists(record) && !hang.hasExpired())
            QTest::qWait(20);
        QVERIFY(QFile::exists(record));
    }
    if (stop) {
        QTest::qWait(300);
        ::kill(pid_t(p.processId()), SIGINT);
    }
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), code);
    const QString said = QString::fromUtf8(p.readAllStandardError());
    if (file == QLatin1String("fed"))
        QVERIFY2(said.startsWith(QStringLiteral("tessavo-cli: recording to %1\n").arg(record)), qPrintable(said));
    else
        QCOMPARE(said, err.arg(path));
    if (file != QLatin1String("fed"))
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
    // Nothing was made through a symlink.
    QCOMPARE(QFileInfo::exists(elsewhere), file == QLatin1String("symlink"));
    if (file == QLatin1String("symlink"))
        QCOMPARE(QFileInfo(elsewhere).size(), 0);
}

void TestCliProcess::closedStreamsAtStart_data()
{
    QTest::addColumn<QString>("redirection"); // for the shell that starts it
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("standard output closed: nothing is searched")
        << ">&-" << 4 << ""
        << "tessavo-cli: standard output is closed: the results would go nowhere\n";
    QTest::newRow("standard input closed") << "<&-" << 0 << "SimCam(SIM0001): written, verified\n1 camera: 1 ok\n"
                                           << "tessavo-cli: 1 camera found\n";
    QTest::newRow("standard error closed") << "2>&-" << 0 << "SimCam(SIM0001): written, verified\n1 camera: 1 ok\n"
                                           << "";
}

// A program started with a stream closed: standard output closed is an
// output lost before anything is done; the others are filled, and it works.
void TestCliProcess::closedStreamsAtStart()
{
    QFETCH(QString, redirection);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir folder;
    QProcess p;
    p.setProcessEnvironment(cliEnvironment(folder.path(), QStringLiteral("SimCam:SIM0001"), 0));
    p.start(QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" ") + redirection, QStringLiteral(CLI_PATH),
             QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"), QStringLiteral("--all")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), code);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), out);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files).isEmpty(), code != 0);
}

void TestCliProcess::workersDieWithTheProgram_data()
{
    QTest::addColumn<bool>("group");

    QTest::newRow("SIGKILL of the program") << false;
    QTest::newRow("SIGKILL of its process group") << true;
}

// However the program ends, no camera is touched after it: its workers end
// with it.
void TestCliProcess::workersDieWithTheProgram()
{
    QFETCH(bool, group);

    QTemporaryDir folder;
    QProcess p;
    p.setProcessEnvironment(cliEnvironment(folder.path(), cameraList(64), 40));
    // setsid: a process group of its own, to be killed as a whole.
    p.start(QStringLiteral("setsid"),
            {QStringLiteral(CLI_PATH), QStringLiteral("write"), QStringLiteral("--hex"), QStringLiteral("0a0b"),
             QStringLiteral("--all"), QStringLiteral("--jobs"), QStringLiteral("4")});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    while (!out.contains('\n') && p.waitForReadyRead(10000))
        out += p.readAllStandardOutput();
    const QList<qint64> workers = childrenOf(p.processId());
    QCOMPARE(workers.size(), 4);
    ::kill(group ? -pid_t(p.processId()) : pid_t(p.processId()), SIGKILL);
    QVERIFY(p.waitForFinished(10000));
    auto memory = [&] {
        QStringList files;
        for (const QFileInfo &f : QDir(folder.path()).entryInfoList(QDir::Files, QDir::Name)) {
            QFile file(f.filePath());
            files << f.fileName() + QLatin1Char(' ')
                         + (file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().left(8).toHex())
                                                           : QStringLiteral("unreadable"));
        }
        return files;
    };
    // What the cameras held when the program ended is what they hold once
    // its workers are gone.
    const QStringList atTheEnd = memory();
    QVERIFY(atTheEnd.size() < 64);
    for (const qint64 worker : workers)
        QTRY_VERIFY_WITH_TIMEOUT(gone(worker), 5000);
    QTest::qWait(300);
    QCOMPARE(memory(), atTheEnd);
}

QTEST_MAIN(TestCliProcess)
#include "tst_cliprocess.moc"
