#include "storage/storageblock.h"

#include <QTest>

#include <climits>

using namespace storage;

class TestStorageBlock : public QObject
{
    Q_OBJECT

private slots:
    void build_data();
    void build();
    void buildRefusesContentOverTheBlock();
    void parse_data();
    void parse();
    void decodeHexText_data();
    void decodeHexText();
};

// Rows: content, and the expected block as hex up to where only zeros follow.
void TestStorageBlock::build_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("head");

    QTest::newRow("two bytes") << QByteArray::fromHex("0a0b") << QByteArray::fromHex("020000000a0b");
    QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("00000000");
    QTest::newRow("digest") << QByteArray::fromHex("44ed0582d7995195674a58d5268628d4")
                            << QByteArray::fromHex("1000000044ed0582d7995195674a58d5268628d4");
    QTest::newRow("300 bytes, length over one byte")
        << QByteArray(300, '\xff') << QByteArray::fromHex("2c010000") + QByteArray(300, '\xff');
    QTest::newRow("508 bytes fill the block")
        << QByteArray(508, '\x01') << QByteArray::fromHex("fc010000") + QByteArray(508, '\x01');
}

void TestStorageBlock::build()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, head);

    const auto block = buildBlock(content);
    QVERIFY(block);
    QCOMPARE(block->size(), 512);
    QCOMPARE(block->left(head.size()), head);
    QCOMPARE(block->mid(head.size()), QByteArray(512 - head.size(), '\0'));
    QCOMPARE(parseBlock(*block), std::optional<QByteArray>(content));
}

void TestStorageBlock::buildRefusesContentOverTheBlock()
{
    QVERIFY(!buildBlock(QByteArray(509, '\x01')));
    QVERIFY(!buildBlock(QByteArray(100000, '\x01')));
}

void TestStorageBlock::parse_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("length");

    QTest::newRow("length 0") << QByteArray::fromHex("00000000") << 512 << true << QByteArray() << 0;
    QTest::newRow("length 2") << QByteArray::fromHex("020000000a0b") << 512 << true << QByteArray::fromHex("0a0b") << 2;
    QTest::newRow("length 508") << QByteArray::fromHex("fc010000") << 512 << true << QByteArray(508, '\0') << 508;
    QTest::newRow("length 509") << QByteArray::fromHex("fd010000") << 512 << false << QByteArray() << 509;
    QTest::newRow("length -1") << QByteArray::fromHex("ffffffff") << 512 << false << QByteArray() << -1;
    QTest::newRow("length 0x7fffffff") << QByteArray::fromHex("ffffff7f") << 512 << false << QByteArray() << INT_MAX;
    QTest::newRow("length INT_MIN") << QByteArray::fromHex("00000080") << 512 << false << QByteArray() << INT_MIN;
    QTest::newRow("big-endian 2 is not 2")
        << QByteArray::fromHex("00000002") << 512 << false << QByteArray() << 0x02000000;
    QTest::newRow("short block") << QByteArray::fromHex("02000000") << 511 << false << QByteArray() << 2;
}

void TestStorageBlock::parse()
{
    QFETCH(QByteArray, head);
    QFETCH(int, size);
    QFETCH(bool, ok);
    QFETCH(QByteArray, content);
    QFETCH(int, length);

    QByteArray block(size, '\0');
    block.replace(0, head.size(), head);
    QCOMPARE(storedLength(block), length);
    const auto parsed = parseBlock(block);
    QCOMPARE(bool(parsed), ok);
    if (ok)
        QCOMPARE(*parsed, content);
}

void TestStorageBlock::decodeHexText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("lower") << "0a0b" << QByteArray::fromHex("0a0b");
    QTest::newRow("upper") << "0A0B" << QByteArray::fromHex("0a0b");
    QTest::newRow("space") << "0a 0b" << QByteArray::fromHex("0a0b");
    QTest::newRow("odd digits pair from the end") << "abc" << QByteArray::fromHex("0abc");
    QTest::newRow("only other characters") << "xyz-!" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    QTest::newRow("non-latin-1 is skipped") << QString::fromUtf8("0a\u20ac0b") << QByteArray::fromHex("0a0b");
}

void TestStorageBlock::decodeHexText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(storage::decodeHexText(text), bytes);
}

QTEST_APPLESS_MAIN(TestStorageBlock)
#include "tst_storageblock.moc"
