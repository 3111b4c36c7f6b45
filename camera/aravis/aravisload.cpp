// aravis at first use: see aravisload.h.
#include "camera/aravis/aravisload.h"

#include "camera/aravis/aravislog.h"

#include <dlfcn.h>
#include <mutex>

namespace aravisload {

namespace {

// The names Debian's libglib2.0-0 and libaravis-0.8-0 install, whose calls
// the headers declared; libusb and GObject come with aravis.
constexpr const char *kGlib = "libglib-2.0.so.0";
constexpr const char *kAravis = "libaravis-0.8.so.0";

Calls g_calls;
bool g_loaded = false;

// Returning false lets a failing step in loadOnce() report and leave in one statement.
bool missing(const char *what, const char *package)
{
    qCWarning(lcAravis).noquote() << QStringLiteral("the camera library cannot be loaded (%1): install the Debian "
                                                    "package %2")
                                         .arg(QString::fromLocal8Bit(what), QLatin1String(package));
    return false;
}

bool loadOnce()
{
    // RTLD_NOW makes an unresolved symbol fail here, not in a later call; RTLD_LOCAL keeps the
    // names out of global lookup, so they are reached through dlsym.
    void *glib = ::dlopen(kGlib, RTLD_NOW | RTLD_LOCAL);
    if (!glib)
        return missing(::dlerror(), "libglib2.0-0");
// For g_log_set_handler this fills g_calls.g_log_set_handler, or returns from loadOnce() with
// "g_log_set_handler is missing", leaving the later pointers null.
#define TESSAVO_ARAVIS_FIND_IN(library, name, package)                                                                 \
    g_calls.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                       \
    if (!g_calls.name)                                                                                                 \
        return missing(#name " is missing", package);
#define TESSAVO_ARAVIS_FIND_GLIB(name) TESSAVO_ARAVIS_FIND_IN(glib, name, "libglib2.0-0")
    TESSAVO_GLIB_CALLS(TESSAVO_ARAVIS_FIND_GLIB)
    // Whatever aravis says from its first moment goes our way.
    araviscamera::routeLibraryLog();
    // aravis binds to the GLib already mapped, so the handlers just set also catch its lines.
    void *aravis = ::dlopen(kAravis, RTLD_NOW | RTLD_LOCAL);
    if (!aravis)
        return missing(::dlerror(), "libaravis-0.8-0");
// dlsym on this handle also searches aravis's dependencies, which is how g_object_unref and
// libusb_open are found.
#define TESSAVO_ARAVIS_FIND(name) TESSAVO_ARAVIS_FIND_IN(aravis, name, "libaravis-0.8-0")
    TESSAVO_ARAVIS_CALLS(TESSAVO_ARAVIS_FIND)
#undef TESSAVO_ARAVIS_FIND
#undef TESSAVO_ARAVIS_FIND_GLIB
#undef TESSAVO_ARAVIS_FIND_IN
    return true;
}

}

bool load()
{
    static std::once_flag once;
    // A false result counts as done too: a failed load is not tried again in this process.
    std::call_once(once, [] { g_loaded = loadOnce(); });
    return g_loaded;
}

const Calls &calls()
{
    return g_calls;
}

}
