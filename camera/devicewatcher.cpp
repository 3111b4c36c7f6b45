#include "camera/devicewatcher.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#ifdef TESSAVO_HAVE_UDEV
#include <libudev.h>
#include <unistd.h>

#include <cstring>
#endif

Q_LOGGING_CATEGORY(lcDeviceWatcher, "tessavo.devicewatcher")

DeviceWatcher::DeviceWatcher(QObject *parent)
    : QObject(parent)
{
#ifdef TESSAVO_HAVE_UDEV
    // Without udevd (a container) libudev hands out a monitor that never
    // receives anything; say so instead of waiting in vain.
    if (access("/run/udev/control", F_OK) != 0) {
        qCDebug(lcDeviceWatcher) << "No udev monitor (udev is not running): click Refresh after plugging a camera";
        return;
    }
    m_udev = udev_new();
    if (m_udev)
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // Whole devices only: the interfaces of one plug would each send an event.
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
#else
    qCDebug(lcDeviceWatcher) << "No udev monitor in this build: click Refresh after plugging a camera";
#endif
}

DeviceWatcher::~DeviceWatcher()
{
#ifdef TESSAVO_HAVE_UDEV
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
#endif
}

void DeviceWatcher::readEvents()
{
#ifdef TESSAVO_HAVE_UDEV
    // The monitor's socket is non-blocking: drain what is there.
    while (struct udev_device *device = udev_monitor_receive_device(m_monitor)) {
        const char *action = udev_device_get_action(device);
        if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0))
            m_pending = true;
        udev_device_unref(device);
    }
    if (m_pending)
        QMetaObject::invokeMethod(this, &DeviceWatcher::notify, Qt::QueuedConnection);
#endif
}

void DeviceWatcher::notify()
{
    if (!m_pending)
        return;
    m_pending = false;
    emit devicesChanged();
}
