// libpq at first use: see libpq.h.
#include "record/libpq.h"

#include <QtGlobal>

#include <dlfcn.h>
#include <mutex>

namespace record::libpq {

namespace {

// The name Debian's libpq5 installs, whose calls the headers declared.
constexpr const char *kLibrary = "libpq.so.5";

Calls g_calls;
bool g_loaded = false;
QString g_error;

void loadOnce()
{
    void *library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    const auto missing = [](const char *what) {
        g_error = QStringLiteral("the PostgreSQL client library cannot be loaded (%1): install the Debian package "
                                 "libpq5")
                      .arg(QString::fromLocal8Bit(what));
    };
    if (!library) {
        missing(::dlerror());
        return;
    }
    Calls calls;
#define TESSAVO_LIBPQ_FIND(name)                                                                                       \
    calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                         \
    if (!calls.name) {                                                                                                 \
        missing(#name " is not in "                                                                                    \
                      "libpq.so.5: it is older than PostgreSQL 14's");                                                 \
        ::dlclose(library);                                                                                            \
        return;                                                                                                        \
    }
    TESSAVO_LIBPQ_CALLS(TESSAVO_LIBPQ_FIND)
#undef TESSAVO_LIBPQ_FIND
    g_calls = calls;
    g_loaded = true;
}

}

bool load(QString *error)
{
    static std::once_flag once;
    std::call_once(once, loadOnce);
    if (!g_loaded && error)
        *error = g_error;
    return g_loaded;
}

const Calls &calls()
{
    // Every way into the database loads it first; a call before that is a
    // fault of this program's.
    if (!load(nullptr))
        qFatal("libpq was called before it was loaded");
    return g_calls;
}

}
