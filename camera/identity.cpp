/*
 * Builds a camera's identity from its device record and turns it into the key that comparisons
 * use. identityOf fills the fields with the help of the label functions; key then picks the
 * strongest name they allow, MAC before serial.
 */
#include "camera/identity.h"

#include "camera/labels.h"

#include <QStringList>

#include <cstring>

bool CameraIdentity::hasMac() const
{
    for (const std::uint8_t b : mac) {
        if (b != 0)
            return true;
    }
    return false;
}

QString CameraIdentity::macText() const
{
    if (!hasMac())
        return QString();
    QStringList bytes;
    for (const std::uint8_t b : mac)
        bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0'));
    return bytes.join(QLatin1Char(':'));
}

QString CameraIdentity::serialKey() const
{
    return (transport == CAMERA_TL_GIGE ? QStringLiteral("gige") : QStringLiteral("usb3")) + QLatin1String(" serial ")
           + serial;
}

QString CameraIdentity::key() const
{
    // A twin whose record has address 0 gets an empty twinAt, so it falls through to the MAC
    // alone.
    if (hasMac() && !twinAt.isEmpty())
        return QStringLiteral("gige mac %1 at %2 serial %3").arg(macText(), twinAt, serial);
    if (hasMac())
        return QStringLiteral("gige mac ") + macText();
    return serialKey();
}

CameraIdentity identityOf(const CameraDeviceInfo &info)
{
    CameraIdentity id;
    id.transport = info.transportLayerType == CAMERA_TL_GIGE ? CAMERA_TL_GIGE : CAMERA_TL_USB3;
    id.serial = deviceSerial(info);
    if (id.transport == CAMERA_TL_GIGE) {
        const auto &g = info.special.gige;
        std::memcpy(id.mac.data(), g.macAddress, id.mac.size());
        // Two cameras at one address leave macPeer 0; the count of answers still tells them apart
        // from a lone one.
        if (g.macPeer != 0 || g.macAnswers > 1)
            id.twinAt = deviceWhere(info);
    }
    return id;
}

std::array<std::uint8_t, 6> macFromText(const QString &text)
{
    std::array<std::uint8_t, 6> mac{};
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 6)
        return mac;
    // Filled apart from mac, so that a bad part halfway returns all zeros, not half an address.
    std::array<std::uint8_t, 6> read{};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint b = parts[i].toUInt(&ok, 16);
        // The length check refuses "a", which would parse as 10.
        if (!ok || parts[i].size() != 2 || b > 0xff)
            return mac;
        read[std::size_t(i)] = std::uint8_t(b);
    }
    return read;
}
