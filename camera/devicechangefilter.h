#ifndef DEVICECHANGEFILTER_H
#define DEVICECHANGEFILTER_H

#ifndef TESSAVO_LAYER_CAMERA
#error "camera/devicechangefilter.h: only targets that link tessavo_camera include it"
#endif

#include <QObject>

// Whether a udev event is a whole USB device being plugged in or removed. The
// interfaces of one plug, and binds and changes, each send events of their
// own; they do not count. Null texts count as absent.
bool isDevicePlugEvent(const char *subsystem, const char *devtype, const char *action);

// Folds the device events of one pass of the event loop into one signal, so
// that a burst (a hub with several devices) gives one refresh.
class DeviceChangeFilter : public QObject
{
    Q_OBJECT

public:
    explicit DeviceChangeFilter(QObject *parent = nullptr);

    void offer(const char *subsystem, const char *devtype, const char *action);

signals:
    // At most once per pass of the event loop, however many events came.
    void devicesChanged();

private:
    void notify();

    bool m_pending = false;
};

#endif
