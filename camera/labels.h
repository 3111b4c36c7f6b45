#ifndef LABELS_H
#define LABELS_H

#ifndef TESSAVO_LAYER_CAMERA
#error "camera/labels.h: only targets that link tessavo_camera include it"
#endif

#include "camera/cameracontrol.h"

#include <QString>

// "%1(%2)" with model name and serial number, taken from the part of the
// record that matches its transport layer: NUL-terminated 8-bit texts read as
// UTF-8, never past their field, even when the library left one without a NUL.
QString deviceLabel(const CameraDeviceInfo &info);

// The two texts of the label, and where the camera is: the GigE address as
// dotted text ("" without one) or the USB3 device id.
QString deviceModel(const CameraDeviceInfo &info);
QString deviceSerial(const CameraDeviceInfo &info);
QString deviceWhere(const CameraDeviceInfo &info);

// A library return code as the log shows it: lower-case base 16, negative
// codes as their 64-bit two's complement.
QString returnCodeText(int code);

// What a failure code of the camera interface means, in a few words
// ("timeout"); empty for a code the interface does not name.
QString returnCodeMeaning(int code);

#endif
