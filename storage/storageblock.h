#ifndef STORAGEBLOCK_H
#define STORAGEBLOCK_H

#ifndef TESSAVO_LAYER_STORAGE
#error "storage/storageblock.h: only targets that link tessavo_storage include it"
#endif

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// The block in camera memory: a signed 32-bit little-endian content length,
// the content, zeros up to the end.
namespace storage {

constexpr std::int64_t kBlockAddress = 0x7200000;
constexpr int kBlockSize = 512;
constexpr int kLengthSize = 4;
constexpr int kMaxContentSize = kBlockSize - kLengthSize;

// The bytes of the hexadecimal field text: Latin-1, then QByteArray::fromHex,
// which skips non-hex characters and pairs digits from the end.
QByteArray decodeHexText(const QString &text);

// nullopt when the content does not fit; never truncates.
std::optional<QByteArray> buildBlock(const QByteArray &content);

// Why content cannot be stored, in the words the window's box shows
// ("Content is empty."), or empty when it fits.
QString contentRefusal(const QByteArray &content);

// The stored length, read byte by byte so that the layout holds on any host.
// Only meaningful for a block of kBlockSize bytes.
std::int32_t storedLength(const QByteArray &block);

// The content, or nullopt when the block has the wrong size or its stored
// length lies outside 0..kMaxContentSize.
std::optional<QByteArray> parseBlock(const QByteArray &block);

}

#endif
