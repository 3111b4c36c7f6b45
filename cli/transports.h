#ifndef CLITRANSPORTS_H
#define CLITRANSPORTS_H

#ifndef TESSAVO_LAYER_CLI
#error "cli/transports.h: only targets that link tessavo_cli include it"
#endif

#include "camera/cameracontrol.h"

#include <QString>

#include <cstdint>

// What GigE Vision and USB3 Vision each mean to this program, once: a row per
// transport, read wherever the code would otherwise ask which one it is.
namespace cli {

struct TransportRow
{
    unsigned int bit;     // CAMERA_TL_GIGE or CAMERA_TL_USB3
    const char *name;     // --transport's word, list's first column, "transport" in JSON and the record
    const char *whereKey; // what JSON and the record call where it is: "ip" (an address) or "id" (a device id)
    bool addressed;       // named by an IPv4 address: --ip names such cameras
    // Why the block cannot lie at address on such a camera (label names it),
    // or empty.
    QString (*addressRefusal)(std::int64_t address, const QString &label);
    // Why a device seen on this transport that this user may not open fails,
    // or nullptr where the transport has none such.
    const char *deniedHint;
};

// Every transport, in the order a search lists them.
const TransportRow *transportRows(int *count);
// The row of a record's transport bit (USB3 for anything but GigE).
const TransportRow &transportOf(unsigned int bit);
// The row of --transport's word, or nullptr.
const TransportRow *transportNamed(const QString &name);
// "gige or usb3"
QString transportNames();

}

#endif
