// Any text in the hex field: decode, build, parse gives the same bytes or a
// refusal, and the hex shown after a read decodes to the same bytes again.
#include "storage/storageblock.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), int(size));
    const QByteArray bytes = storage::decodeHexText(text);
    if (bytes.size() > (text.size() + 1) / 2)
        std::abort();
    const auto block = storage::buildBlock(bytes);
    if (bool(block) != (bytes.size() <= storage::kMaxContentSize))
        std::abort();
    if (block && storage::parseBlock(*block) != bytes)
        std::abort();
    if (storage::decodeHexText(QString::fromLatin1(bytes.toHex())) != bytes)
        std::abort();
    return 0;
}
