#include "cli/transports.h"

#include <QStringList>

#include <iterator>

namespace cli {

namespace {

// GigE Vision: 32-bit addresses, memory read and written in whole registers.
QString gigeAddressRefusal(std::int64_t address, const QString &label)
{
    if (address % 4 == 0 && address <= (std::int64_t(1) << 32) - 512)
        return QString();
    return QStringLiteral("--address 0x%1 does not fit a GigE Vision camera (%2): it must be a multiple of 4 and leave "
                          "512 bytes below 2^32")
        .arg(address, 0, 16)
        .arg(label);
}

QString anyAddress(std::int64_t, const QString &)
{
    return QString();
}

const TransportRow kTransports[] = {
    {CAMERA_TL_GIGE, "gige", "ip", true, gigeAddressRefusal, nullptr},
    {CAMERA_TL_USB3, "usb3", "id", false, anyAddress, "this user may not open it (see the udev rule)"},
};

}

const TransportRow *transportRows(int *count)
{
    *count = int(std::size(kTransports));
    return kTransports;
}

const TransportRow &transportOf(unsigned int bit)
{
    for (const TransportRow &row : kTransports) {
        if (row.bit == bit)
            return row;
    }
    return kTransports[1];
}

const TransportRow *transportNamed(const QString &name)
{
    for (const TransportRow &row : kTransports) {
        if (name == QLatin1String(row.name))
            return &row;
    }
    return nullptr;
}

QString transportNames()
{
    QStringList names;
    for (const TransportRow &row : kTransports)
        names << QLatin1String(row.name);
    const QString last = names.takeLast();
    return names.join(QLatin1String(", ")) + QLatin1String(" nor ") + last;
}

}
