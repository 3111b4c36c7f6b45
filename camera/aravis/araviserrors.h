#ifndef ARAVISERRORS_H
#define ARAVISERRORS_H

#include <glib.h>

// The camera interface's failure code for an aravis error. aravis can fail
// without saying why (null): that is CAMERA_E_UNKNOWN.
int cameraCodeFor(const GError *error);

#endif
