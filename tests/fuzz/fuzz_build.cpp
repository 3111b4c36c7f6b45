// Any content: building gives a full block that parses back to it, or a
// refusal when it does not fit; never a truncated block.
#include "storage/storageblock.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), int(size));
    const auto block = storage::buildBlock(content);
    if (content.size() > storage::kMaxContentSize) {
        if (block)
            std::abort();
        return 0;
    }
    if (!block || block->size() != storage::kBlockSize)
        std::abort();
    if (storage::parseBlock(*block) != content)
        std::abort();
    if (block->mid(storage::kLengthSize + content.size())
        != QByteArray(storage::kMaxContentSize - content.size(), '\0'))
        std::abort();
    return 0;
}
