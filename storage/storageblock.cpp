/*
 * Frames content in a fixed 512-byte block and takes it out again. buildBlock writes the length
 * and the content; parseBlock reads the length through storedLength and cuts the content out. Both
 * refuse more than 508 bytes, and no state is kept.
 */
#include "storage/storageblock.h"

namespace storage {

QByteArray decodeHexText(const QString &text)
{
    return QByteArray::fromHex(text.toLatin1());
}

std::optional<QByteArray> buildBlock(const QByteArray &content)
{
    if (content.size() > kMaxContentSize)
        return std::nullopt;
    QByteArray block(kBlockSize, '\0');
    const auto length = static_cast<std::uint32_t>(content.size());
    // Lowest byte first: 300 is 0x012c, stored as 2c 01 00 00.
    for (int i = 0; i < kLengthSize; ++i)
        block[i] = static_cast<char>((length >> (8 * i)) & 0xffu);
    block.replace(kLengthSize, content.size(), content);
    return block;
}

QString contentRefusal(const QByteArray &content)
{
    if (content.isEmpty())
        return QStringLiteral("Content is empty.");
    if (content.size() > kMaxContentSize)
        return QStringLiteral("Content is too long (at most %1 bytes).").arg(kMaxContentSize);
    return QString();
}

std::int32_t storedLength(const QByteArray &block)
{
    if (block.size() < kLengthSize)
        return -1;
    std::uint32_t length = 0;
    for (int i = 0; i < kLengthSize; ++i)
        length |= std::uint32_t(static_cast<unsigned char>(block[i])) << (8 * i);
    return static_cast<std::int32_t>(length);
}

std::optional<QByteArray> parseBlock(const QByteArray &block)
{
    if (block.size() != kBlockSize)
        return std::nullopt;
    const std::int32_t length = storedLength(block);
    // Must come before mid(), which takes a negative length as "to the end". Length 0 passes and
    // gives empty content, not nullopt.
    if (length < 0 || length > kMaxContentSize)
        return std::nullopt;
    return block.mid(kLengthSize, length);
}

}
