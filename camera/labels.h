#ifndef LABELS_H
#define LABELS_H

#include "camera/cameracontrol.h"

#include <QString>

#include <cstddef>

// A NUL-terminated 8-bit text from a fixed-size field, read as UTF-8 and never
// past the field, even when the library left it without a NUL.
QString fieldText(const char *field, std::size_t size);

// "%1(%2)" with model name and serial number, taken from the part of the
// record that matches its transport layer.
QString deviceLabel(const CameraDeviceInfo &info);

// A library return code as the log shows it: lower-case base 16, negative
// codes as their 64-bit two's complement.
QString returnCodeText(int code);

#endif
