#include <QProcess>
#include <QtTest>

// Runs the program's entry in a child process: main's result is the exit code.
class TestLifetime : public QObject
{
    Q_OBJECT

private slots:
    void exitCode_data();
    void exitCode();
};

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

static Run runProbe(const QStringList &arguments, const QByteArray &exitCode)
{
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"), QStringLiteral("ModelU:U002"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tessavo.*=false"));
    if (!exitCode.isEmpty())
        env.insert(QStringLiteral("PROBE_EXIT_CODE"), QString::fromLatin1(exitCode));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(PROBE_PATH), arguments);
    if (!probe.waitForFinished(60000)) {
        probe.kill();
        probe.waitForFinished();
        return {};
    }
    Run run;
    run.exitCode = probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1;
    run.out = probe.readAllStandardOutput();
    run.err = probe.readAllStandardError();
    return run;
}

void TestLifetime::exitCode_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("loopExitCode");
    QTest::addColumn<int>("expected");

    QTest::newRow("normal close") << QStringList() << QByteArray() << 0;
    QTest::newRow("unknown argument") << QStringList{QStringLiteral("--no-such-option"), QStringLiteral("extra")}
                                      << QByteArray() << 0;
    QTest::newRow("loop exit code") << QStringList() << QByteArray("3") << 3;
}

void TestLifetime::exitCode()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, loopExitCode);
    QFETCH(int, expected);

    const Run run = runProbe(arguments, loopExitCode);
    QCOMPARE(run.exitCode, expected);
    QCOMPARE(run.out, QByteArray("title=Tessavo visible=1 size=582x383 devices=ModelU(U002)\n"));

    // Whatever the arguments, the program logs the same lines.
    const Run plain = runProbe({}, loopExitCode);
    QCOMPARE(run.err, plain.err);
}

QTEST_GUILESS_MAIN(TestLifetime)
#include "tst_lifetime.moc"
