#include "digest/buildsecret.h"

#include <cstring>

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
    explicit_bzero(data, size);
#endif
}

}
