#include "camera/labels.h"

#include <cstring>

QString fieldText(const char *field, std::size_t size)
{
    const void *end = std::memchr(field, '\0', size);
    const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char *>(end) - field) : size;
    return QString::fromUtf8(field, static_cast<int>(length));
}

QString deviceLabel(const CameraDeviceInfo &info)
{
    const auto &part = info.special;
    if (info.transportLayerType == CAMERA_TL_GIGE) {
        return QStringLiteral("%1(%2)").arg(fieldText(part.gige.modelName, sizeof part.gige.modelName),
                                            fieldText(part.gige.serialNumber, sizeof part.gige.serialNumber));
    }
    return QStringLiteral("%1(%2)").arg(fieldText(part.usb3.modelName, sizeof part.usb3.modelName),
                                        fieldText(part.usb3.serialNumber, sizeof part.usb3.serialNumber));
}

QString returnCodeText(int code)
{
    return QString::number(code, 16);
}
