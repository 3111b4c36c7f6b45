#ifndef DEVICEWATCHER_H
#define DEVICEWATCHER_H

#ifndef TESSAVO_LAYER_CAMERA
#error "camera/devicewatcher.h: only targets that link tessavo_camera include it"
#endif

#include "camera/devicechangefilter.h"

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Tells when a USB device is plugged in or removed, from udev's monitor, read
// on the GUI thread. Where no monitor can be had it says so once and stays
// silent; the Refresh button still works. Built only where libudev is.
class DeviceWatcher : public DeviceChangeFilter
{
    Q_OBJECT

public:
    explicit DeviceWatcher(QObject *parent = nullptr);
    ~DeviceWatcher() override;

private:
    void readEvents();

    struct udev *m_udev = nullptr;
    struct udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};

#endif
