#ifndef DEVICEWATCHER_H
#define DEVICEWATCHER_H

#include <QObject>

class QSocketNotifier;
struct udev;
struct udev_monitor;

// Tells when a USB device is plugged in or removed, from udev's monitor, read
// on the GUI thread. Where no monitor can be had it says so once and stays
// silent; the Refresh button still works.
class DeviceWatcher : public QObject
{
    Q_OBJECT

public:
    explicit DeviceWatcher(QObject *parent = nullptr);
    ~DeviceWatcher() override;

signals:
    // At most once per pass of the event loop, however many events came.
    void devicesChanged();

private:
    void readEvents();
    void notify();

    struct udev *m_udev = nullptr;
    struct udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    bool m_pending = false;
};

#endif
