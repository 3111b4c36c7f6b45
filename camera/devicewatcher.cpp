#include "camera/devicewatcher.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <libudev.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDeviceWatcher, "tessavo.devicewatcher")

DeviceWatcher::DeviceWatcher(QObject *parent)
    : DeviceChangeFilter(parent)
{
    // Without udevd (a container) libudev hands out a monitor that never
    // receives anything; say so instead of waiting in vain.
    if (access("/run/udev/control", F_OK) != 0) {
        qCDebug(lcDeviceWatcher) << "No udev monitor (udev is not running): click Refresh after plugging a camera";
        return;
    }
    m_udev = udev_new();
    if (m_udev)
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // Filtered in the kernel too, so that other devices do not wake us.
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0
        || udev_monitor_enable_receiving(m_monitor) < 0) {
        qCDebug(lcDeviceWatcher) << "No udev monitor: click Refresh after plugging a camera";
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        return;
    }
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DeviceWatcher::readEvents);
}

DeviceWatcher::~DeviceWatcher()
{
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void DeviceWatcher::readEvents()
{
    // The monitor's socket is non-blocking: drain what is there.
    while (struct udev_device *device = udev_monitor_receive_device(m_monitor)) {
        offer(udev_device_get_subsystem(device), udev_device_get_devtype(device), udev_device_get_action(device));
        udev_device_unref(device);
    }
}
