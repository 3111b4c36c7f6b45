#include "ui/devicechange.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

bool isDeviceChangeMessage(const QByteArray &eventType, const void *message)
{
    if (!message)
        return false;
#ifdef Q_OS_WIN
    Q_UNUSED(eventType);
    return static_cast<const MSG *>(message)->message == WM_DEVICECHANGE;
#else
    return eventType == "windows_generic_MSG"
           && static_cast<const WindowsMessage *>(message)->message == kWmDeviceChange;
#endif
}
