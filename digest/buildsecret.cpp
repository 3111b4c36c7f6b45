#include "digest/buildsecret.h"

#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace buildsecret {

void unmask(char *out)
{
    // Read through volatile so that no optimiser folds the two arrays into
    // the plain text.
    const volatile unsigned char *mask = secretMask;
    const volatile unsigned char *masked = maskedSecret;
    for (int i = 0; i < kSize; ++i)
        out[i] = char(masked[i] ^ mask[i]);
}

void wipe(void *data, std::size_t size)
{
#ifdef _WIN32
    SecureZeroMemory(data, size);
#else
    explicit_bzero(data, size);
#endif
}

}
