#include "buildsettings.h"
#include "camera/simulated/simulatedcameras.h"
#include "cli/clirun.h"
#include "digest/contentdigest.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>

// The Encrypt button with the salt and suffix this build was configured with;
// the recipe itself is checked against known answers in tst_digest.
class TestEncrypt : public QObject
{
    Q_OBJECT

private slots:
    void init() { simulated::reset(); }
    void encrypt_data();
    void encrypt();
    void formattingDoesNotChangeTheDigest_data();
    void formattingDoesNotChangeTheDigest();
    void commandLineDigestIsWhatEncryptShows_data();
    void commandLineDigestIsWhatEncryptShows();
};

enum class Formatting { Bold, Font, Size };
Q_DECLARE_METATYPE(Formatting)

static QByteArray expectedHex(const QString &text)
{
    return contentDigest(text, QString::fromLatin1(buildsettings::salt), QString::fromLatin1(buildsettings::suffix))
        .toHex();
}

void TestEncrypt::encrypt_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("hexBefore");

    QTest::newRow("example content, unedited") << false << QStringLiteral("Tessavo-Camera01") << QString();
    QTest::newRow("hello") << true << QStringLiteral("hello") << QString();
    QTest::newRow("empty") << true << QString() << QString();
    // Taken as typed: no trimming of white space or line breaks.
    QTest::newRow("white space and a line break") << true << QStringLiteral("\thello \n") << QString();
    QTest::newRow("replaces the old field") << true << QStringLiteral("hello") << QStringLiteral("0a0b\nold");
}

void TestEncrypt::encrypt()
{
    QFETCH(bool, edit);
    QFETCH(QString, text);
    QFETCH(QString, hexBefore);

    MainWindow w;
    auto *teSalt = w.findChild<QTextEdit *>(QStringLiteral("teSalt"));
    auto *teHex = w.findChild<QTextEdit *>(QStringLiteral("teHex"));
    if (edit)
        teSalt->setPlainText(text);
    teHex->setPlainText(hexBefore);

    LogCapture log;
    clickButton(w, QStringLiteral("btnEncrypt"));

    const QByteArray hex = expectedHex(text);
    QCOMPARE(hex.size(), 32);
    QCOMPARE(teHex->toPlainText(), QString::fromLatin1(hex));
    QCOMPARE(log.lines, QStringList{QStringLiteral("\"%1\" 16").arg(QString::fromLatin1(hex))});
    QVERIFY(!log.lines.first().contains(QLatin1String(buildsettings::salt)));
    QVERIFY(simulated::journal().size() == 1); // the construction-time enumeration only
}

void TestEncrypt::formattingDoesNotChangeTheDigest_data()
{
    QTest::addColumn<Formatting>("change");
    QTest::newRow("bold") << Formatting::Bold;
    QTest::newRow("font") << Formatting::Font;
    QTest::newRow("size") << Formatting::Size;
}

void TestEncrypt::formattingDoesNotChangeTheDigest()
{
    QFETCH(Formatting, change);

    MainWindow w;
    auto *teSalt = w.findChild<QTextEdit *>(QStringLiteral("teSalt"));
    QTextCursor cursor(teSalt->document());
    cursor.setPosition(2);
    cursor.setPosition(9, QTextCursor::KeepAnchor);
    QTextCharFormat format;
    switch (change) {
    case Formatting::Bold:
        format.setFontWeight(QFont::Bold);
        break;
    case Formatting::Font:
        format.setFontFamily(QStringLiteral("Courier"));
        break;
    case Formatting::Size:
        format.setFontPointSize(20);
        break;
    }
    cursor.mergeCharFormat(format);
    QVERIFY(teSalt->toHtml() != QString());

    clickButton(w, QStringLiteral("btnEncrypt"));
    QCOMPARE(w.findChild<QTextEdit *>(QStringLiteral("teHex"))->toPlainText(),
             QString::fromLatin1(expectedHex(QStringLiteral("Tessavo-Camera01"))));
}

void TestEncrypt::commandLineDigestIsWhatEncryptShows_data()
{
    QTest::addColumn<QString>("typed");

    QTest::newRow("plain") << QStringLiteral("Station-07");
    QTest::newRow("tab and trailing space") << QStringLiteral("\tStation 07 ");
    QTest::newRow("no-break space") << QStringLiteral("Station\u00a007");
    QTest::newRow("line separator") << QStringLiteral("Station\u202807");
    QTest::newRow("paragraph separator") << QStringLiteral("Station\u202907");
    QTest::newRow("carriage return") << QStringLiteral("Station\r07");
    QTest::newRow("CR LF") << QStringLiteral("Station\r\n07\r\n");
    QTest::newRow("line break") << QStringLiteral("Station\n07");
    QTest::newRow("Latin-1 letters") << QStringLiteral("caf\u00e9 \u00ff");
}

// Text pasted into the field (as typing inserts it) and the same text given to
// tessavo-cli digest give the same digits.
void TestEncrypt::commandLineDigestIsWhatEncryptShows()
{
    QFETCH(QString, typed);

    MainWindow w;
    auto *teSalt = w.findChild<QTextEdit *>(QStringLiteral("teSalt"));
    teSalt->clear();
    teSalt->textCursor().insertText(typed);
    clickButton(w, QStringLiteral("btnEncrypt"));
    const QString shown = w.findChild<QTextEdit *>(QStringLiteral("teHex"))->toPlainText();

    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    QCOMPARE(cli::runCli({QStringLiteral("tessavo-cli"), QStringLiteral("digest"), typed}, outStream, errStream), 0);
    QCOMPARE(err, QString());
    QCOMPARE(out, shown + QLatin1Char('\n'));
}

QTEST_MAIN(TestEncrypt)
#include "tst_encrypt.moc"
