// Any 512 bytes read from a camera: parsing never reads past the block and
// accepts exactly the lengths 0..508.
#include "storage/storageblock.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray block(reinterpret_cast<const char *>(data), int(std::min<size_t>(size, storage::kBlockSize)));
    block.resize(storage::kBlockSize);
    const std::int32_t length = storage::storedLength(block);
    const auto content = storage::parseBlock(block);
    const bool inRange = length >= 0 && length <= storage::kMaxContentSize;
    if (bool(content) != inRange)
        std::abort();
    if (content && *content != block.mid(storage::kLengthSize, length))
        std::abort();
    // A wrong-sized buffer is always refused.
    if (storage::parseBlock(block.left(int(size % storage::kBlockSize))))
        std::abort();
    return 0;
}
