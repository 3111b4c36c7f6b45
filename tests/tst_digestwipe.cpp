#include "buildsettings.h"
#include "digest/buildsecret.h"
#include "digest/contentdigest.h"

#include <QTest>

#include <cstring>

// What the digest wipes: this program stands in for buildsecret::wipe (the
// library's own is a file of its own, left out here), keeps what it was
// given, and then wipes it as the library's does.
namespace {
QList<QByteArray> g_wiped;
}

void buildsecret::wipe(void *data, std::size_t size)
{
    g_wiped << QByteArray(static_cast<const char *>(data), int(size));
    volatile char *bytes = static_cast<char *>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

class TestDigestWipe : public QObject
{
    Q_OBJECT

private slots:
    void theUnmaskedSecretIsWiped_data();
    void theUnmaskedSecretIsWiped();
};

void TestDigestWipe::theUnmaskedSecretIsWiped_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wiped"); // all that held the secret

    const QByteArray secret = QByteArray(buildsettings::salt) + buildsettings::suffix;
    QTest::newRow("short: the text and the secret, in one buffer") << "Station-07"
                                                                   << "Station-07" + secret;
    QTest::newRow("empty") << "" << secret;
    QTest::newRow("at the chunk's size") << QString(256, QLatin1Char('a')) << QByteArray(256, 'a') + secret;
    QTest::newRow("longer: the secret alone") << QString(257, QLatin1Char('a')) << secret;
}

void TestDigestWipe::theUnmaskedSecretIsWiped()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, wiped);

    g_wiped.clear();
    const QByteArray digest = contentDigest(text);
    QCOMPARE(digest,
             contentDigest(text, QString::fromLatin1(buildsettings::salt), QString::fromLatin1(buildsettings::suffix)));
    QCOMPARE(g_wiped, QList<QByteArray>{wiped});
}

QTEST_APPLESS_MAIN(TestDigestWipe)
#include "tst_digestwipe.moc"
