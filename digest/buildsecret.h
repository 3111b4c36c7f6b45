#ifndef BUILDSECRET_H
#define BUILDSECRET_H

#ifndef TESSAVO_LAYER_DIGEST
#error "digest/buildsecret.h: only targets that link tessavo_digest include it"
#endif

#include <cstddef>

// The build's salt (17 letters) and suffix (4 digits), kept masked. Only the
// digest unmasks them, into a buffer of its own that it wipes at once.
namespace buildsecret {

constexpr int kSaltSize = 17;
constexpr int kSuffixSize = 4;
constexpr int kSize = kSaltSize + kSuffixSize;

extern const unsigned char maskedSecret[kSize];
// Not const, so that it lies in another section than the masked bytes.
extern unsigned char secretMask[kSize];

// The salt followed by the suffix.
void unmask(char *out);
// Zeroes memory in a way the compiler cannot drop as a dead store.
void wipe(void *data, std::size_t size);

}

#endif
