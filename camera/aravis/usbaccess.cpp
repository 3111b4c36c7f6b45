#include "camera/aravis/usbaccess.h"

#include <libusb.h>

#include <mutex>

namespace usbaccess {

namespace {

libusb_context *context()
{
    static libusb_context *usb = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        if (libusb_init(&usb) != 0)
            usb = nullptr;
    });
    return usb;
}

// A USB3 Vision device (miscellaneous class, interface association) with a
// control interface (0xEF/0x05/0x00): its GUID's string index, or -1 when it
// is no such device.
int guidIndexOf(libusb_device *device)
{
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(device, &d) != 0 || d.bDeviceClass != 0xef || d.bDeviceSubClass != 0x02
        || d.bDeviceProtocol != 0x01)
        return -1;
    libusb_config_descriptor *config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) != 0)
        return -1;
    int index = -1;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        for (int j = 0; j < config->interface[i].num_altsetting; ++j) {
            const libusb_interface_descriptor &s = config->interface[i].altsetting[j];
            if (s.bInterfaceClass == 0xef && s.bInterfaceSubClass == 0x05 && s.bInterfaceProtocol == 0x00)
                index = s.extra && s.extra_length > 11 ? s.extra[11] : 0;
        }
    }
    libusb_free_config_descriptor(config);
    return index;
}

// Calls visit(device, guidIndex) for each USB3 Vision device on the bus.
template<typename Visit>
bool forEachDevice(Visit visit)
{
    libusb_context *usb = context();
    if (!usb)
        return false;
    libusb_device **list = nullptr;
    const ssize_t count = libusb_get_device_list(usb, &list);
    if (count < 0)
        return false;
    for (ssize_t i = 0; i < count; ++i) {
        const int guidIndex = guidIndexOf(list[i]);
        if (guidIndex >= 0)
            visit(list[i], guidIndex);
    }
    libusb_free_device_list(list, 1);
    return true;
}

}

QStringList devicesWithoutPermission()
{
    QStringList denied;
    forEachDevice([&](libusb_device *device, int) {
        libusb_device_handle *handle = nullptr;
        const int rc = libusb_open(device, &handle);
        if (rc == 0) {
            libusb_close(handle);
        } else if (rc == LIBUSB_ERROR_ACCESS) {
            libusb_device_descriptor d;
            libusb_get_device_descriptor(device, &d);
            denied << QStringLiteral("%1:%2")
                          .arg(d.idVendor, 4, 16, QLatin1Char('0'))
                          .arg(d.idProduct, 4, 16, QLatin1Char('0'));
        }
    });
    return denied;
}

bool present(const QString &deviceId)
{
    bool found = false;
    const bool asked = forEachDevice([&](libusb_device *device, int guidIndex) {
        libusb_device_handle *handle = nullptr;
        if (found || guidIndex <= 0 || libusb_open(device, &handle) != 0) {
            // One we may not open could be it.
            found = found || guidIndex > 0;
            return;
        }
        unsigned char text[256] = {};
        if (libusb_get_string_descriptor_ascii(handle, uint8_t(guidIndex), text, sizeof text) > 0)
            found = text[0]
                    && deviceId.contains(QLatin1Char('-') + QString::fromLatin1(reinterpret_cast<const char *>(text))
                                         + QLatin1Char('-'));
        libusb_close(handle);
    });
    return found || !asked;
}

}
