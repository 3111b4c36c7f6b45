#include "childprocess.h"

#include <QTest>

// Runs the program's entry in a child process: main's result is the exit code.
class TestLifetime : public QObject
{
    Q_OBJECT

private slots:
    void exitCode_data();
    void exitCode();
    void simulatedCamerasFromEnvironment_data();
    void simulatedCamerasFromEnvironment();
};

using Run = ChildRun;

// cameras: the value of TESSAVO_SIMULATED_CAMERAS; a null string leaves it unset.
static Run runProbe(const QStringList &arguments, const QByteArray &exitCode,
                    const QString &cameras = QStringLiteral("ModelU:U002"))
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"));
    if (!cameras.isNull())
        env.insert(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"), cameras);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tessavo.devicewatcher=false"));
    if (!exitCode.isEmpty())
        env.insert(QStringLiteral("PROBE_EXIT_CODE"), QString::fromLatin1(exitCode));
    return runChild(QStringLiteral(PROBE_PATH), arguments, env);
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

void TestLifetime::simulatedCamerasFromEnvironment_data()
{
    QTest::addColumn<QString>("cameras");
    QTest::addColumn<QString>("devices");
    QTest::addColumn<bool>("complaint");

    QTest::newRow("unset") << QString() << "SimCam(SIM0001)" << false;
    QTest::newRow("empty") << QString("") << "" << false;
    QTest::newRow("two") << "gige:ModelG:G001,ModelU:U002"
                         << "ModelG(G001),ModelU(U002)" << false;
    QTest::newRow("malformed") << "gige:ModelG"
                               << "" << true;
}

void TestLifetime::simulatedCamerasFromEnvironment()
{
    QFETCH(QString, cameras);
    QFETCH(QString, devices);
    QFETCH(bool, complaint);

    const Run run = runProbe({}, {}, cameras);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("title=Tessavo visible=1 size=582x383 devices=%1\n").arg(devices));
    const QString err = QString::fromUtf8(run.err);
    QCOMPARE(err.count(QLatin1String("TESSAVO_SIMULATED_CAMERAS: malformed entry \"gige:ModelG\"")), complaint ? 1 : 0);
    QCOMPARE(err.count(QLatin1String("TESSAVO_SIMULATED_CAMERAS")), complaint ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestLifetime)
#include "tst_lifetime.moc"
