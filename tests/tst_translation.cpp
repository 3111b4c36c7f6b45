#include "childprocess.h"

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTest>

// The window in the system's language, each case in a program of its own:
// the system locale is fixed at its first use, so the environment must be
// set before the application object exists.
class TestTranslation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void language_data();
    void language();
    void songFace_data();
    void songFace();

private:
    QMap<QString, QString> m_english;
    QByteArray m_englishLog;
};

struct Report
{
    QMap<QString, QString> values;
    QByteArray log;
};

static Report probe(const QMap<QString, QString> &environment)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "FONTCONFIG_FILE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TESSAVO_SIMULATED_CAMERAS"), QStringLiteral("SimCam:SIM0001"));
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    const ChildRun child = runChild(QStringLiteral(PROBE_PATH), {}, env, 120000);
    Report r;
    if (child.exitCode != 0)
        return r;
    for (const QString &line : QString::fromUtf8(child.out).split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0)
            r.values.insert(line.left(eq), line.mid(eq + 1).replace(QLatin1String("\\n"), QLatin1String("\n")));
    }
    r.log = child.err;
    return r;
}

void TestTranslation::initTestCase()
{
    const Report english = probe({{"LANG", "C"}});
    QVERIFY(!english.values.isEmpty());
    m_english = english.values;
    m_englishLog = english.log;
    QCOMPARE(m_english.value("label"), QStringLiteral("Cameras"));
}

using Environment = QMap<QString, QString>;

void TestTranslation::language_data()
{
    QTest::addColumn<Environment>("environment");
    QTest::addColumn<bool>("chinese");

    QTest::newRow("LANG=zh_CN.UTF-8")
        << Environment{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}} << true;
    QTest::newRow("LANGUAGE first") << Environment{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN:en"}} << true;
    // LANGUAGE is a list: a language without a translation is passed over.
    QTest::newRow("LANGUAGE walked") << Environment{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "de_DE:zh_CN"}} << true;
    QTest::newRow("LC_MESSAGES over LANG")
        << Environment{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "zh_CN.UTF-8"}} << true;
    QTest::newRow("LC_ALL over everything") << Environment{{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "C"}} << false;
    QTest::newRow("LANG=C") << Environment{{"LANG", "C"}} << false;
    QTest::newRow("LANG=de_DE.UTF-8, no German") << Environment{{"LANG", "de_DE.UTF-8"}} << false;
}

void TestTranslation::language()
{
    QFETCH(Environment, environment);
    QFETCH(bool, chinese);

    const Report r = probe(environment);
    QVERIFY(!r.values.isEmpty());
    const QMap<QString, QString> translated{
        {"label", QStringLiteral("相机")},
        {"label_4", QStringLiteral("用户固定内容\n（作为盐值或密钥\n固定在程序中）")},
        {"btnEncrypt", QStringLiteral("加密")},
        {"label_3", QStringLiteral("加密内容\n（写入相机）")},
        {"btnWrite", QStringLiteral("写入相机")},
        {"btnRead", QStringLiteral("从相机读取")},
        {"btnRefresh", QStringLiteral("刷新")},
    };
    for (auto it = m_english.cbegin(); it != m_english.cend(); ++it) {
        QString expected = it.value();
        if (chinese && translated.contains(it.key()))
            expected = translated.value(it.key());
        // Qt's own translation names the box's button, where it is installed.
        if (chinese && it.key() == QLatin1String("warningButton")
            && QFile::exists(QLibraryInfo::location(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm"))
            expected = QStringLiteral("确定");
        QCOMPARE(it.key() + '=' + r.values.value(it.key()), it.key() + '=' + expected);
    }
    // The title, the example and its digest, the fixed texts, the camera
    // label and every debug line are the English window's.
    QCOMPARE(r.values.value("title"), QStringLiteral("Tessavo"));
    QCOMPARE(r.values.value("warningText"), QStringLiteral("Content is empty."));
    QCOMPARE(r.log, m_englishLog);
}

void TestTranslation::songFace_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("face"); // empty: whatever Qt falls back to, not a Song face

    const QString dejavu = QStringLiteral("/usr/share/fonts/truetype/dejavu");
    const QString uming = QStringLiteral("/usr/share/fonts/truetype/arphic");
    const QString noto = QStringLiteral("/usr/share/fonts/opentype/noto");
    QTest::newRow("no Song face") << QStringList{dejavu} << QString();
    QTest::newRow("AR PL UMing") << QStringList{dejavu, uming} << QStringLiteral("AR PL UMing CN");
    QTest::newRow("Noto first") << QStringList{dejavu, uming, noto} << QStringLiteral("Noto Serif CJK SC");
}

// Fonts chosen with a fontconfig file of the test's own, so that each case
// runs wherever its fonts are installed.
void TestTranslation::songFace()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, face);

    for (const QString &folder : folders) {
        if (!QDir(folder).exists())
            QSKIP(qPrintable(QStringLiteral("%1 is missing (a font package is not installed)").arg(folder)));
    }
    QTemporaryDir scratch;
    QString config =
        QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n");
    for (const QString &folder : folders)
        config += QStringLiteral("  <dir>%1</dir>\n").arg(folder);
    config += QStringLiteral("  <cachedir>%1</cachedir>\n</fontconfig>\n").arg(scratch.path());
    QFile file(scratch.filePath(QStringLiteral("fonts.conf")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(config.toUtf8());
    file.close();

    const Report r = probe({{"LANG", "zh_CN.UTF-8"}, {"FONTCONFIG_FILE", file.fileName()}});
    QVERIFY(!r.values.isEmpty());
    // The request stays 9-point SimSun at normal weight; only the face it resolves to changes.
    QCOMPARE(r.values.value("exampleFont"), QStringLiteral("SimSun 9pt 50"));
    if (face.isEmpty()) {
        QVERIFY(!r.values.value("exampleFace").contains(QLatin1String("CJK")));
        QVERIFY(!r.values.value("exampleFace").contains(QLatin1String("UMing")));
    } else {
        QCOMPARE(r.values.value("exampleFace"), face);
    }
    QCOMPARE(r.values.value("digest"), m_english.value("digest"));
    QCOMPARE(r.values.value("example"), QStringLiteral("Tessavo-Camera01"));
}

QTEST_GUILESS_MAIN(TestTranslation)
#include "tst_translation.moc"
