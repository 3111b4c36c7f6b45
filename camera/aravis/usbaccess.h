#ifndef USBACCESS_H
#define USBACCESS_H

#ifndef TESSAVO_CAMERA_ARAVIS_INSIDE
#error "camera/aravis/usbaccess.h: only the aravis camera library and tests include it"
#endif

#include <QStringList>

// What aravis does not say about USB3 Vision devices, asked of libusb itself.
namespace usbaccess {

// The USB3 Vision devices on the bus that this user may not open, as
// "vendor:product" ids: aravis leaves them out of its list without a word.
QStringList devicesWithoutPermission();

// Whether the USB3 Vision device of that aravis device id (vendor-GUID-serial)
// is on the bus: one with its GUID. True where that cannot be told (libusb
// cannot be asked, or a device may not be opened to read its GUID).
bool present(const QString &deviceId);

// The largest acknowledgement the USB3 Vision device of that aravis device id
// says it sends (its SBRM, read over its control channel), or 0 where that
// cannot be asked (not there, held by another program, no answer). One that
// leaves no room past the 12-byte header cannot answer any command: aravis
// divides by it opening the device.
unsigned int largestAcknowledgement(const QString &deviceId);
constexpr unsigned int kAcknowledgeHeader = 12;

}

#endif
