#include "digest/buildsecret.h"

namespace buildsecret {

void unmask(char *out)
{
    // Pointers read from volatile storage: no optimiser can know what they
    // point to, so none folds the two arrays into the plain text.
    const unsigned char *volatile maskAt = secretMask;
    const unsigned char *volatile maskedAt = maskedSecret;
    const unsigned char *mask = maskAt;
    const unsigned char *masked = maskedAt;
    for (int i = 0; i < kSize; ++i)
        out[i] = char(masked[i] ^ mask[i]);
}

}
