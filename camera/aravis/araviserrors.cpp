#include "camera/aravis/araviserrors.h"

#include "camera/cameracontrol.h"

#include <arv.h>

#include <cstring>

// Last: every aravis, GLib and libusb call below goes to the library loaded.
#include "camera/aravis/araviscalls.h"

int cameraCodeFor(const GError *error)
{
    if (!error)
        return CAMERA_E_UNKNOWN;
    if (error->domain != ARV_DEVICE_ERROR)
        return CAMERA_E_UNKNOWN;
    // On USB3 Vision, what libusb said is only in the message: an interface
    // another program has claimed, a device this user may not open, one that
    // left the bus.
    if ((error->code == ARV_DEVICE_ERROR_PROTOCOL_ERROR || error->code == ARV_DEVICE_ERROR_TRANSFER_ERROR)
        && error->message) {
        if (std::strstr(error->message, "LIBUSB_ERROR_BUSY") || std::strstr(error->message, "LIBUSB_ERROR_ACCESS"))
            return CAMERA_E_ACCESS_DENIED;
        if (std::strstr(error->message, "LIBUSB_ERROR_NO_DEVICE"))
            return CAMERA_E_NOT_FOUND;
    }
    switch (error->code) {
    case ARV_DEVICE_ERROR_TIMEOUT:
        return CAMERA_E_TIMEOUT;
    case ARV_DEVICE_ERROR_NOT_CONNECTED:
    case ARV_DEVICE_ERROR_NOT_FOUND:
        return CAMERA_E_NOT_FOUND;
    case ARV_DEVICE_ERROR_INVALID_PARAMETER:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_PARAMETER:
        return CAMERA_E_PARAMETER;
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_ADDRESS:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_BAD_ALIGNMENT:
        return CAMERA_E_ADDRESS;
    case ARV_DEVICE_ERROR_NOT_CONTROLLER:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT:
        return CAMERA_E_ACCESS_DENIED;
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR:
    case ARV_DEVICE_ERROR_TRANSFER_ERROR:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_NOT_IMPLEMENTED:
    case ARV_DEVICE_ERROR_PROTOCOL_ERROR_BUSY:
        return CAMERA_E_PROTOCOL;
    default:
        return CAMERA_E_UNKNOWN;
    }
}
