/*
 * Passes on only whole-device plug events: the first one offered queues notify, and later ones
 * fold into it until it runs.
 */
#include "camera/devicechangefilter.h"

#include <cstring>

namespace {

bool is(const char *text, const char *expected)
{
    return text && std::strcmp(text, expected) == 0;
}

}

bool isDevicePlugEvent(const char *subsystem, const char *devtype, const char *action)
{
    return is(subsystem, "usb") && is(devtype, "usb_device") && (is(action, "add") || is(action, "remove"));
}

DeviceChangeFilter::DeviceChangeFilter(QObject *parent)
    : QObject(parent)
{
}

void DeviceChangeFilter::offer(const char *subsystem, const char *devtype, const char *action)
{
    if (!isDevicePlugEvent(subsystem, devtype, action) || m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, &DeviceChangeFilter::notify, Qt::QueuedConnection);
}

void DeviceChangeFilter::notify()
{
    // Cleared before the signal, so that an event offered from a connected slot queues a new
    // notify.
    m_pending = false;
    emit devicesChanged();
}
