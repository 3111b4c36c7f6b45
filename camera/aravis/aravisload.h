/*
 * Keeps a table of function pointers into libraries opened at run time, so that nothing here needs
 * them at link time. Two lists of names drive it: each is expanded once to declare the typed
 * pointers in Calls and once in the loader to look the same names up, so the two cannot drift
 * apart. A caller first asks load(), and reads the pointers through calls() only after it returned
 * true, since calls() loads nothing itself. The one table serves the whole process; threads that
 * call load() together wait for the same single attempt and get the same answer.
 */
#ifndef ARAVISLOAD_H
#define ARAVISLOAD_H

#ifndef TESSAVO_CAMERA_ARAVIS_INSIDE
#error "camera/aravis/aravisload.h: only the aravis camera library and tests include it"
#endif

// aravis, GLib and libusb, loaded the first time a camera is looked for or
// opened through aravis (dlopen): a run on GigE Vision alone, on our own
// control channel, never maps them. The sources that call them include
// araviscalls.h last.
#include <arv.h>
#include <glib.h>
#include <libusb.h>

#include <string>

// The calls that log routing makes, apart from the others because they must be usable before
// aravis is opened: the loader finds them in GLib itself, sets the log handlers through them, and
// only then opens aravis. A GLib call needed that early belongs here; one needed later can stand
// in the list below.
#define TESSAVO_GLIB_CALLS(X)                                                                                          \
    X(g_log_set_handler)                                                                                               \
    X(g_log_set_writer_func)                                                                                           \
    X(g_log_writer_default)

// Found through the aravis handle, the GObject and libusb names included. Some are reached only
// through header macros: ARV_DEVICE_ERROR, for one, expands to arv_device_error_quark(). Each name
// must be a function the included headers declare, for its pointer type is taken from there. Each
// is also required: if the installed library lacks a single one, load() returns false and no
// camera is reached through aravis, so a name added here raises what the library must provide.
#define TESSAVO_ARAVIS_CALLS(X)                                                                                        \
    X(arv_device_error_quark)                                                                                          \
    X(arv_device_read_memory)                                                                                          \
    X(arv_device_write_memory)                                                                                         \
    X(arv_disable_interface)                                                                                           \
    X(arv_enable_interface)                                                                                            \
    X(arv_get_device_address)                                                                                          \
    X(arv_get_device_id)                                                                                               \
    X(arv_get_device_model)                                                                                            \
    X(arv_get_device_physical_id)                                                                                      \
    X(arv_get_device_protocol)                                                                                         \
    X(arv_get_device_serial_nbr)                                                                                       \
    X(arv_get_device_vendor)                                                                                           \
    X(arv_get_n_devices)                                                                                               \
    X(arv_gv_device_get_type)                                                                                          \
    X(arv_gv_device_is_controller)                                                                                     \
    X(arv_gv_device_take_control)                                                                                      \
    X(arv_open_device)                                                                                                 \
    X(arv_update_device_list)                                                                                          \
    X(g_clear_error)                                                                                                   \
    X(g_object_unref)                                                                                                  \
    X(g_type_check_instance_cast)                                                                                      \
    X(g_type_check_instance_is_a)                                                                                      \
    X(libusb_bulk_transfer)                                                                                            \
    X(libusb_claim_interface)                                                                                          \
    X(libusb_close)                                                                                                    \
    X(libusb_free_config_descriptor)                                                                                   \
    X(libusb_free_device_list)                                                                                         \
    X(libusb_get_config_descriptor)                                                                                    \
    X(libusb_get_device_descriptor)                                                                                    \
    X(libusb_get_device_list)                                                                                          \
    X(libusb_get_string_descriptor_ascii)                                                                              \
    X(libusb_init)                                                                                                     \
    X(libusb_open)                                                                                                     \
    X(libusb_release_interface)

namespace aravisload {

// One pointer for each listed name, called like the function it is named after. All start null and
// are filled in list order, GLib's first, so a load that stops halfway leaves the rest null; that
// is why load() must have returned true before any is called.
struct Calls
{
// NOLINTNEXTLINE(bugprone-macro-parentheses): a name, not an expression
#define TESSAVO_ARAVIS_MEMBER(name) decltype(&::name) name = nullptr;
    // X(libusb_open) becomes "decltype(&::libusb_open) libusb_open = nullptr;". The :: names the
    // global function, not the member being declared, and decltype does not evaluate it, so no
    // link to the library arises.
    TESSAVO_GLIB_CALLS(TESSAVO_ARAVIS_MEMBER)
    TESSAVO_ARAVIS_CALLS(TESSAVO_ARAVIS_MEMBER)
#undef TESSAVO_ARAVIS_MEMBER
};

// Loads them once (GLib first, its lines routed before aravis can say
// one); false where they cannot be, said once as a warning that names the
// package to install.
bool load();
// Their calls, once load() said yes.
const Calls &calls();

}

#endif
