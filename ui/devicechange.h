#ifndef DEVICECHANGE_H
#define DEVICECHANGE_H

#ifndef TESSAVO_LAYER_UI
#error "ui/devicechange.h: only targets that link tessavo_ui include it"
#endif

#include <QByteArray>

#include <cstdint>

// Windows' device-change window message.
constexpr unsigned int kWmDeviceChange = 0x219;

#ifndef Q_OS_WIN
// Layout of a Windows MSG, so that the hook's logic builds and runs off Windows.
struct WindowsMessage
{
    void *hwnd;
    unsigned int message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    unsigned long time;
    long ptX;
    long ptY;
};
#endif

// Whether a native event is the device-change message. On Windows every native
// event of a window is a MSG; elsewhere only the generic Windows type is one.
bool isDeviceChangeMessage(const QByteArray &eventType, const void *message);

#endif
