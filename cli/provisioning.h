#ifndef PROVISIONING_H
#define PROVISIONING_H

#include "camera/cameracontrol.h"
#include "cli/report.h"

#include <QByteArray>

#include <cstdint>

namespace cli {

// Each opens the camera alone (access mode 1), does its work and closes and
// destroys the handle again on every path.

// Writes the block and reads it back: the read-back decides the result.
Result writeCamera(const CameraDeviceInfo &info, const QByteArray &block, std::int64_t address);

// Reads the block. With expected content, compares the stored content with it.
Result readCamera(const CameraDeviceInfo &info, std::int64_t address, const QByteArray *expected = nullptr);

}

#endif
