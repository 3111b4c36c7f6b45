#ifndef CAMERAIDENTITY_H
#define CAMERAIDENTITY_H

#ifndef TESSAVO_LAYER_CAMERA
#error "camera/identity.h: only targets that link tessavo_camera include it"
#endif

#include "camera/cameracontrol.h"

#include <QString>

#include <array>
#include <cstdint>

// Who a camera is, made once where it is found: its transport, its serial
// and, for GigE Vision, its MAC address. Neither a label nor an address says
// it: a camera out of the box changes its address, two cameras can share one,
// and two can carry one serial.
struct CameraIdentity
{
    unsigned int transport = 0; // CAMERA_TL_GIGE or CAMERA_TL_USB3
    QString serial;
    std::array<std::uint8_t, 6> mac{}; // GigE; all zero where it is not known
    // GigE: where another camera answers with its MAC, its address and
    // serial tell the two apart, while both answer.
    QString twinAt;

    // A zero MAC identifies nothing.
    bool hasMac() const;
    // "00:11:22:33:44:55", or empty without a MAC.
    QString macText() const;
    // What a camera is known by across searches and runs: transport and MAC,
    // or transport and serial where the MAC is zero; a MAC that another
    // camera answers with too, with the address and serial.
    QString key() const;
    // The key old records have (they carry no MAC): transport and serial.
    QString serialKey() const;

    bool operator==(const CameraIdentity &other) const { return key() == other.key(); }
    bool operator!=(const CameraIdentity &other) const { return !(*this == other); }
};

CameraIdentity identityOf(const CameraDeviceInfo &info);

// A MAC from "00:11:22:33:44:55" (either case); all zero when it is not one.
std::array<std::uint8_t, 6> macFromText(const QString &text);

#endif
