#include "digest/buildsecret.h"

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

// A file of its own, so that a test can stand in for it and see what is wiped.
namespace buildsecret {

void wipe(void *data, std::size_t size)
{
#ifdef _WIN32
    SecureZeroMemory(data, size);
#else
    // Volatile stores, a word at a time where the bytes are aligned: no
    // optimiser drops them, and a few dozen bytes cost no call into the C
    // library (explicit_bzero's call was a tenth of the digest's time).
    auto *bytes = static_cast<unsigned char *>(data);
    std::size_t i = 0;
    for (; i < size && reinterpret_cast<std::uintptr_t>(bytes + i) % sizeof(std::uint64_t) != 0; ++i)
        *static_cast<volatile unsigned char *>(bytes + i) = 0;
    for (; i + sizeof(std::uint64_t) <= size; i += sizeof(std::uint64_t))
        *reinterpret_cast<volatile std::uint64_t *>(bytes + i) = 0;
    for (; i < size; ++i)
        *static_cast<volatile unsigned char *>(bytes + i) = 0;
#endif
}

}
