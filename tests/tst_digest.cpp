#include "digest/buildsecret.h"
#include "digest/contentdigest.h"

#include <QTest>

// Known answers for the salt "abcdefghijklmnopq" and the suffix "1234",
// computed outside this code with: printf 'TEXT''abcdefghijklmnopq1234' | md5sum
class TestDigest : public QObject
{
    Q_OBJECT

private slots:
    void knownAnswers_data();
    void knownAnswers();
    void charactersOutsideLatin1CountAsQuestionMarks();
    void wipeZeroesWhatItIsGiven();
};

static const QString kSalt = QStringLiteral("abcdefghijklmnopq");
static const QString kSuffix = QStringLiteral("1234");

void TestDigest::knownAnswers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("digest");

    QTest::newRow("empty") << QString() << QByteArray::fromHex("8ab4b41ffcdd338f7217067f9ba9c4a7");
    QTest::newRow("example content") << QStringLiteral("Tessavo-Camera01")
                                     << QByteArray::fromHex("55a4ae16ae94fd09469a5077eb912d30");
    QTest::newRow("ascii") << QStringLiteral("hello") << QByteArray::fromHex("44ed0582d7995195674a58d5268628d4");
    // printf 'caf\xe9...': é is one Latin-1 byte, not its two UTF-8 bytes.
    QTest::newRow("latin-1 letter") << QStringLiteral("caf\u00e9")
                                    << QByteArray::fromHex("53225209cefcef3642c5ae366f39376c");
    // printf 'a?b...'
    QTest::newRow("outside latin-1") << QStringLiteral("a\u20acb")
                                     << QByteArray::fromHex("ee4c6708c57f6c551d21f785f6f90e47");
    // printf 'a??b...': a character beyond U+FFFF is two UTF-16 units, each a '?'.
    QTest::newRow("outside the basic plane")
        << QStringLiteral("a\U0001F600b") << QByteArray::fromHex("4e5eb089be13846f5ec069adf73f7448");
    // printf '\xff...': the last Latin-1 character is its own byte, not '?'.
    QTest::newRow("last Latin-1 character")
        << QStringLiteral("\u00ff") << QByteArray::fromHex("d089bbcde00d58c60040fb2e86cdf33c");
    QTest::newRow("trailing space") << QStringLiteral("hello ")
                                    << QByteArray::fromHex("3c3d9b46c9b9991fecca76a93813b150");
    QTest::newRow("trailing line break") << QStringLiteral("hello\n")
                                         << QByteArray::fromHex("9db583c809ace9531576f2d9cf2a8fc2");
}

void TestDigest::knownAnswers()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, digest);
    QCOMPARE(contentDigest(text, kSalt, kSuffix), digest);
}

void TestDigest::charactersOutsideLatin1CountAsQuestionMarks()
{
    const QByteArray euro = contentDigest(QStringLiteral("x\u20acy\u4e2d"), kSalt, kSuffix);
    QCOMPARE(contentDigest(QStringLiteral("x\u2713y\u4e00"), kSalt, kSuffix), euro);
    QCOMPARE(contentDigest(QStringLiteral("x?y?"), kSalt, kSuffix), euro);
}

// The buffer that held the unmasked salt: every byte given zeroed, and not
// one more.
void TestDigest::wipeZeroesWhatItIsGiven()
{
    // Every start, aligned or not, and every length up to a few words: each
    // byte given is zero, none beside it is touched.
    for (int start = 0; start < 9; ++start) {
        for (int size = 0; size < 42; ++size) {
            QByteArray bytes(64, '\x5a');
            buildsecret::wipe(bytes.data() + start, std::size_t(size));
            QCOMPARE(bytes, QByteArray(start, '\x5a') + QByteArray(size, '\0') + QByteArray(64 - start - size, '\x5a'));
        }
    }
}

QTEST_APPLESS_MAIN(TestDigest)
#include "tst_digest.moc"
