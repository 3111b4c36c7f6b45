/*
 * Turns plain aravis, GLib and libusb calls into calls through what aravisload::calls() returns,
 * by giving each function name a macro of the same name. The including source keeps its ordinary
 * spelling, and the preprocessor swaps the name at each use after this point. MV_CC_EnumDevices
 * and the aravis path of MV_CC_OpenDevice therefore run aravisload::load() and give up if it fails
 * before they use one of these names. Two type macros from aravis are replaced as well, so that
 * they take the same route.
 */
#ifndef ARAVISCALLS_H
#define ARAVISCALLS_H

#ifndef TESSAVO_CAMERA_ARAVIS_INSIDE
#error "camera/aravis/araviscalls.h: only the aravis camera library includes it"
#endif

// Each aravis, GLib and libusb call of the file that includes this goes to
// the library aravisload.h loaded: include it after every other header.
#include "camera/aravis/aravisload.h"

// These macros take no parameters, so a name is replaced wherever it stands as a whole word, with
// or without an argument list. A header read afterwards would have its own declarations of these
// functions rewritten too, and would not compile.
#define g_log_set_handler                  (::aravisload::calls().g_log_set_handler)
#define g_log_set_writer_func              (::aravisload::calls().g_log_set_writer_func)
#define g_log_writer_default               (::aravisload::calls().g_log_writer_default)
#define arv_device_error_quark             (::aravisload::calls().arv_device_error_quark)
#define arv_device_read_memory             (::aravisload::calls().arv_device_read_memory)
#define arv_device_write_memory            (::aravisload::calls().arv_device_write_memory)
#define arv_disable_interface              (::aravisload::calls().arv_disable_interface)
#define arv_enable_interface               (::aravisload::calls().arv_enable_interface)
#define arv_get_device_address             (::aravisload::calls().arv_get_device_address)
#define arv_get_device_id                  (::aravisload::calls().arv_get_device_id)
#define arv_get_device_model               (::aravisload::calls().arv_get_device_model)
#define arv_get_device_physical_id         (::aravisload::calls().arv_get_device_physical_id)
#define arv_get_device_protocol            (::aravisload::calls().arv_get_device_protocol)
#define arv_get_device_serial_nbr          (::aravisload::calls().arv_get_device_serial_nbr)
#define arv_get_device_vendor              (::aravisload::calls().arv_get_device_vendor)
#define arv_get_n_devices                  (::aravisload::calls().arv_get_n_devices)
#define arv_gv_device_get_type             (::aravisload::calls().arv_gv_device_get_type)
#define arv_gv_device_is_controller        (::aravisload::calls().arv_gv_device_is_controller)
#define arv_gv_device_take_control         (::aravisload::calls().arv_gv_device_take_control)
#define arv_open_device                    (::aravisload::calls().arv_open_device)
#define arv_update_device_list             (::aravisload::calls().arv_update_device_list)
#define g_clear_error                      (::aravisload::calls().g_clear_error)
// Also reached without being named: g_clear_object in closeDevice is a GLib macro that expands to
// this name where it is used, and it makes no call when the device pointer is null.
#define g_object_unref                     (::aravisload::calls().g_object_unref)
#define g_type_check_instance_cast         (::aravisload::calls().g_type_check_instance_cast)
#define g_type_check_instance_is_a         (::aravisload::calls().g_type_check_instance_is_a)
#define libusb_bulk_transfer               (::aravisload::calls().libusb_bulk_transfer)
#define libusb_claim_interface             (::aravisload::calls().libusb_claim_interface)
#define libusb_close                       (::aravisload::calls().libusb_close)
#define libusb_free_config_descriptor      (::aravisload::calls().libusb_free_config_descriptor)
#define libusb_free_device_list            (::aravisload::calls().libusb_free_device_list)
#define libusb_get_config_descriptor       (::aravisload::calls().libusb_get_config_descriptor)
#define libusb_get_device_descriptor       (::aravisload::calls().libusb_get_device_descriptor)
#define libusb_get_device_list             (::aravisload::calls().libusb_get_device_list)
#define libusb_get_string_descriptor_ascii (::aravisload::calls().libusb_get_string_descriptor_ascii)
#define libusb_init                        (::aravisload::calls().libusb_init)
#define libusb_open                        (::aravisload::calls().libusb_open)
#define libusb_release_interface           (::aravisload::calls().libusb_release_interface)

// aravis's own are inline functions bound to its symbols: the same check
// through the calls loaded, and the cast it makes once checked.
#undef ARV_IS_GV_DEVICE
#undef ARV_GV_DEVICE
// False for a USB3 Vision device, so MV_CC_OpenDevice skips the controller check for one; a null
// object gives false too.
#define ARV_IS_GV_DEVICE(object)                                                                                       \
    (g_type_check_instance_is_a(reinterpret_cast<GTypeInstance *>(object), arv_gv_device_get_type()))
// Nothing is checked here, so the caller must already know the type: keepControl goes by the
// handle's gige flag, while holdsControl and MV_CC_OpenDevice test ARV_IS_GV_DEVICE first.
#define ARV_GV_DEVICE(object) (reinterpret_cast<ArvGvDevice *>(object))

#endif
