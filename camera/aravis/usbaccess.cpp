/*
 * Looks for USB3 Vision cameras on the bus directly through libusb: which of them may not be
 * opened, whether a given one is there, and a size read from its registers. All three questions go
 * through forEachDevice, which lists the bus in one libusb context shared by the process and
 * filters by descriptors. A camera is recognised by its GUID string, which has to appear between
 * hyphens in the aravis id. Reading that string needs an open device, so each caller deals with a
 * failed open in its own way.
 */
#include "camera/aravis/usbaccess.h"

#include <libusb.h>

#include <cstdint>
#include <mutex>

// Last: every aravis, GLib and libusb call below goes to the library loaded.
#include "camera/aravis/araviscalls.h"

namespace usbaccess {

namespace {

libusb_context *context()
{
    static libusb_context *usb = nullptr;
    static std::once_flag once;
    // Initialisation is tried once. If it fails the context stays null for the rest of the
    // process, and forEachDevice then returns false each time.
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
    // libusb supplies the device and configuration descriptors without the device being opened, so
    // cameras this user has no permission for are recognised too.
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
            // Byte 11 is read only when the extra descriptor has at least 12 bytes. Otherwise the
            // index is 0: still a USB3 Vision device, but with no string to identify it, so
            // openById and present pass over it.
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
    // False means that the bus could not be listed. An empty bus returns true, and present relies
    // on the difference.
    if (count < 0)
        return false;
    for (ssize_t i = 0; i < count; ++i) {
        const int guidIndex = guidIndexOf(list[i]);
        if (guidIndex >= 0)
            visit(list[i], guidIndex);
    }
    // The 1 also drops the list's reference to each device. A handle opened during a visit holds
    // its own reference and stays valid.
    libusb_free_device_list(list, 1);
    return true;
}

}

QStringList devicesWithoutPermission()
{
    QStringList denied;
    forEachDevice([&](libusb_device *device, int) {
        libusb_device_handle *handle = nullptr;
        // Opening is the test itself. Only a refusal for lack of permission is reported; a device
        // that fails for another reason is left out.
        const int rc = libusb_open(device, &handle);
        if (rc == 0) {
            libusb_close(handle);
        } else if (rc == LIBUSB_ERROR_ACCESS) {
            libusb_device_descriptor d;
            libusb_get_device_descriptor(device, &d);
            // Both ids are padded to four hexadecimal digits: 0x1ab and 0x2 give "01ab:0002". Two
            // cameras of the same model give the same text twice.
            denied << QStringLiteral("%1:%2")
                          .arg(d.idVendor, 4, 16, QLatin1Char('0'))
                          .arg(d.idProduct, 4, 16, QLatin1Char('0'));
        }
    });
    return denied;
}

namespace {

// The device of that aravis id, by its GUID string, opened; nullptr.
libusb_device_handle *openById(const QString &deviceId, int *controlInterface, unsigned char *in, unsigned char *out)
{
    libusb_device_handle *found = nullptr;
    forEachDevice([&](libusb_device *device, int guidIndex) {
        libusb_device_handle *handle = nullptr;
        // A visit cannot end the enumeration, so once a camera is found the remaining visits
        // return here. found is tested first, which keeps further devices from being opened.
        if (found || guidIndex <= 0 || libusb_open(device, &handle) != 0)
            return;
        unsigned char text[256] = {};
        // The hyphens on both sides keep a GUID from matching as part of a longer one. An empty
        // string is ruled out first, as it would only look for two hyphens in a row.
        const bool it =
            libusb_get_string_descriptor_ascii(handle, uint8_t(guidIndex), text, sizeof text) > 0 && text[0]
            && deviceId.contains(QLatin1Char('-') + QString::fromLatin1(reinterpret_cast<const char *>(text))
                                 + QLatin1Char('-'));
        libusb_config_descriptor *config = nullptr;
        if (it && libusb_get_config_descriptor(device, 0, &config) == 0) {
            for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
                const libusb_interface_descriptor &s = config->interface[i].altsetting[0];
                if (s.bInterfaceClass != 0xef || s.bInterfaceSubClass != 0x05 || s.bInterfaceProtocol != 0x00)
                    continue;
                for (int e = 0; e < s.bNumEndpoints; ++e) {
                    // The top bit of an endpoint address gives its direction: 0x81 goes to in,
                    // 0x01 to out.
                    const uint8_t address = s.endpoint[e].bEndpointAddress;
                    (address & LIBUSB_ENDPOINT_IN ? *in : *out) = address;
                }
                *controlInterface = s.bInterfaceNumber;
                found = handle;
            }
            libusb_free_config_descriptor(config);
        }
        // Every handle opened here is closed unless it became the result; that one belongs to the
        // caller, who must close it.
        if (found != handle)
            libusb_close(handle);
    });
    return found;
}

// GenCP fields are little-endian, unlike those of GVCP: 0x0800 in two bytes is written as 00 08.
void putLe(unsigned char *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint64_t getLe(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one; 00 08 gives
    // 0x0800 again.
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// One READMEM over the control channel (GenCP): true and *value read.
bool readRegister(libusb_device_handle *h, unsigned char in, unsigned char out, uint64_t address, int bytes,
                  uint64_t *value)
{
    static uint16_t id = 1;
    unsigned char command[kAcknowledgeHeader + 12] = {};
    putLe(command, 0x43563355u, 4); // "U3VC"
    putLe(command + 4, 0x4000, 2);  // an acknowledge is asked for
    putLe(command + 6, 0x0800, 2);  // READMEM
    // The payload's length: 8 bytes of address, 2 left at zero and 2 for the count, at offsets 12
    // to 23.
    putLe(command + 8, 12, 2);
    // The id changes with each request, and the acknowledge must carry the same one, so a late
    // answer to an earlier request is not taken for this one.
    putLe(command + 10, ++id, 2);
    putLe(command + 12, address, 8);
    putLe(command + 22, uint64_t(bytes), 2);
    int sent = 0;
    if (libusb_bulk_transfer(h, out, command, int(sizeof command), &sent, 500) != 0)
        return false;
    // There is room for 8 bytes of data, the most that bytes may ask for, and also the most that
    // fits *value.
    unsigned char ack[kAcknowledgeHeader + 8] = {};
    int got = 0;
    // The length is tested before the fields are read. Prefix, status and id must then all fit; on
    // any failure *value is left as it was.
    if (libusb_bulk_transfer(h, in, ack, int(sizeof ack), &got, 500) != 0 || got < int(kAcknowledgeHeader) + bytes
        || getLe(ack, 4) != 0x43563355u || getLe(ack + 4, 2) != 0 || getLe(ack + 10, 2) != id)
        return false;
    *value = getLe(ack + kAcknowledgeHeader, bytes);
    return true;
}

}

unsigned int largestAcknowledgement(const QString &deviceId)
{
    int control = -1;
    unsigned char in = 0;
    unsigned char out = 0;
    libusb_device_handle *h = openById(deviceId, &control, &in, &out);
    // 0 stands for not known: no such camera, an interface that could not be claimed, or a failed
    // read.
    if (!h)
        return 0;
    uint64_t sbrm = 0;
    uint64_t largest = 0;
    // Claimed by another program: nothing can be asked, and aravis will be
    // refused as well.
    if (libusb_claim_interface(h, control) == 0) {
        // The first read yields the address that the second one is based on. The || keeps the
        // second from running when the first has failed.
        if (!readRegister(h, in, out, 0x01d8, 8, &sbrm) || !readRegister(h, in, out, sbrm + 0x18, 4, &largest))
            largest = 0;
        libusb_release_interface(h, control);
    }
    libusb_close(h);
    return unsigned(largest);
}

// In doubt the answer is true: false means that the bus was listed and no device matched or might
// have matched.
bool present(const QString &deviceId)
{
    bool found = false;
    const bool asked = forEachDevice([&](libusb_device *device, int guidIndex) {
        libusb_device_handle *handle = nullptr;
        // Short-circuiting matters here: after a match nothing more is opened, and the line below
        // keeps found true.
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
    // If the bus could not be listed, nothing shows that the camera is gone, so it counts as
    // present.
    return found || !asked;
}

}
