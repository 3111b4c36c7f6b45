#ifndef ARAVISERRORS_H
#define ARAVISERRORS_H

#ifndef TESSAVO_CAMERA_ARAVIS_INSIDE
#error "camera/aravis/araviserrors.h: only the aravis camera library and tests include it"
#endif

#include <glib.h>

// The camera interface's failure code for an aravis error, from its domain,
// its code and, for what libusb said on USB3 Vision, its message. aravis can
// fail without saying why (null): that is CAMERA_E_UNKNOWN.
int cameraCodeFor(const GError *error);

#endif
