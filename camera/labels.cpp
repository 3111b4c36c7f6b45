/*
 * Turns device records and return codes into texts for people. Each text is read from the union
 * member that the transport type selects, GigE or else USB3, and its length is bounded by
 * fieldLength before conversion. Codes become either their hexadecimal digits or a short phrase.
 */
#include "camera/labels.h"

#include <cstring>

namespace {

// Looks for the NUL within the field only; a 64-byte field filled to the end gives 64, where
// strlen would read on into the next field.
std::size_t fieldLength(const char *field, std::size_t size)
{
    const void *end = std::memchr(field, '\0', size);
    return end ? std::size_t(static_cast<const char *>(end) - field) : size;
}

bool isAscii(const char *text, std::size_t size)
{
    // The cast matters where char is signed: byte 0xC3 would be -61 there and pass for ASCII.
    for (std::size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

// "%1(%2)". ASCII texts (the usual case) are widened straight into the one
// string; others go through the UTF-8 conversion.
QString joinLabel(const char *model, std::size_t modelSize, const char *serial, std::size_t serialSize)
{
    const std::size_t m = fieldLength(model, modelSize);
    const std::size_t n = fieldLength(serial, serialSize);
    if (!isAscii(model, m) || !isAscii(serial, n)) {
        return QStringLiteral("%1(%2)").arg(QString::fromUtf8(model, int(m)), QString::fromUtf8(serial, int(n)));
    }
    // The 2 is for the parentheses: "AB" and "123" make 7 characters, "AB(123)". The string starts
    // uninitialized, so the writes below must fill exactly this many.
    QString label(int(m + n + 2), Qt::Uninitialized);
    QChar *out = label.data();
    for (std::size_t i = 0; i < m; ++i)
        *out++ = QLatin1Char(model[i]);
    *out++ = QLatin1Char('(');
    for (std::size_t i = 0; i < n; ++i)
        *out++ = QLatin1Char(serial[i]);
    *out = QLatin1Char(')');
    return label;
}

}

QString deviceLabel(const CameraDeviceInfo &info)
{
    const auto &part = info.special;
    if (info.transportLayerType == CAMERA_TL_GIGE) {
        return joinLabel(part.gige.modelName, sizeof part.gige.modelName, part.gige.serialNumber,
                         sizeof part.gige.serialNumber);
    }
    return joinLabel(part.usb3.modelName, sizeof part.usb3.modelName, part.usb3.serialNumber,
                     sizeof part.usb3.serialNumber);
}

namespace {

// N is deduced from the array type, so the bound follows the field's declared size; a plain
// pointer does not compile here.
template<std::size_t N>
QString text(const char (&field)[N])
{
    return QString::fromUtf8(field, int(fieldLength(field, N)));
}

bool isGigE(const CameraDeviceInfo &info)
{
    return info.transportLayerType == CAMERA_TL_GIGE;
}

}

QString deviceModel(const CameraDeviceInfo &info)
{
    return isGigE(info) ? text(info.special.gige.modelName) : text(info.special.usb3.modelName);
}

QString deviceSerial(const CameraDeviceInfo &info)
{
    return isGigE(info) ? text(info.special.gige.serialNumber) : text(info.special.usb3.serialNumber);
}

QString deviceWhere(const CameraDeviceInfo &info)
{
    if (!isGigE(info))
        return text(info.special.usb3.deviceGuid);
    const uint32_t ip = info.special.gige.currentIp;
    if (ip == 0)
        return QString();
    // The address is in host byte order, so the top byte comes first: 0x7f000001 gives 127, 0, 0,
    // 1.
    return QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xff).arg((ip >> 8) & 0xff).arg(ip & 0xff);
}

QString returnCodeText(int code)
{
    // In base 16 Qt widens the int to 64 bits first, so CAMERA_E_TIMEOUT gives "ffffffff80000006".
    return QString::number(code, 16);
}

QString returnCodeMeaning(int code)
{
    switch (code) {
    case CAMERA_E_HANDLE:
        return QStringLiteral("unknown handle");
    case CAMERA_E_SUPPORT:
        return QStringLiteral("not supported");
    case CAMERA_E_PARAMETER:
        return QStringLiteral("bad argument");
    case CAMERA_E_CALLORDER:
        return QStringLiteral("call out of order");
    case CAMERA_E_RESOURCE:
        return QStringLiteral("out of resources");
    case CAMERA_E_ACCESS_DENIED:
        return QStringLiteral("access denied");
    case CAMERA_E_TIMEOUT:
        return QStringLiteral("timeout");
    case CAMERA_E_NOT_FOUND:
        return QStringLiteral("not found");
    case CAMERA_E_PROTOCOL:
        return QStringLiteral("protocol error");
    case CAMERA_E_ADDRESS:
        return QStringLiteral("no such address");
    case CAMERA_E_BUSY:
        return QStringLiteral("busy");
    case CAMERA_E_DEADLINE:
        return QStringLiteral("no answer within its deadline");
    case CAMERA_E_LIBRARY:
        return QStringLiteral("the camera library cannot be loaded");
    case CAMERA_E_UNKNOWN:
        return QStringLiteral("unknown error");
    // Success, 0, ends here too and has no text.
    default:
        return QString();
    }
}
