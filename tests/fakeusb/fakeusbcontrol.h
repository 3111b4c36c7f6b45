#ifndef FAKEUSBCONTROL_H
#define FAKEUSBCONTROL_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The fake USB3 Vision cameras of tests/fakeusb (loaded as libusb-1.0.so.0
// through LD_LIBRARY_PATH), set up and handled by a test through the files
// the fake reads: plugged in and out, held by another program, denied.
class FakeUsbCameras
{
public:
    // cameras: "vendor:model:serial,..."
    explicit FakeUsbCameras(const QString &cameras)
    {
        qputenv("TESSAVO_FAKE_USB_CAMERAS", cameras.toUtf8());
        qputenv("TESSAVO_FAKE_USB_STATE", QFile::encodeName(m_state.path()));
    }
    ~FakeUsbCameras()
    {
        release();
        qunsetenv("TESSAVO_FAKE_USB_CAMERAS");
        qunsetenv("TESSAVO_FAKE_USB_STATE");
    }
    FakeUsbCameras(const FakeUsbCameras &) = delete;
    FakeUsbCameras &operator=(const FakeUsbCameras &) = delete;

    bool ready() const { return m_state.isValid(); }
    QString state() const { return m_state.path(); }

    void unplug(const QString &serial) { touch(serial, "unplugged"); }
    void plugBackIn(const QString &serial)
    {
        QFile::remove(file(serial, "unplugged"));
        QFile plugs(file(serial, "plugs"));
        int count = 0;
        if (plugs.open(QIODevice::ReadOnly))
            count = plugs.readAll().trimmed().toInt();
        plugs.close();
        if (plugs.open(QIODevice::WriteOnly | QIODevice::Truncate))
            plugs.write(QByteArray::number(count + 1));
    }
    void deny(const QString &serial) { touch(serial, "denied"); }
    // Says its largest acknowledgement is 12 bytes: a header, no room.
    void shrinkAcknowledgements(const QString &serial) { touch(serial, "tinyack"); }
    // Opening it fails with that libusb error code.
    void failOpens(const QString &serial, int code)
    {
        QFile f(file(serial, "openfails"));
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QByteArray::number(code));
    }
    // How many times the bus was looked at (libusb_get_device_list).
    qint64 busLooks() const { return QFileInfo(file(QStringLiteral("bus"), "lists")).size(); }

    // Another program claims the camera's interfaces, as the kernel sees it.
    bool holdElsewhere(const QString &serial)
    {
        release();
        m_held = ::open(QFile::encodeName(file(serial, "claim")).constData(), O_RDWR | O_CREAT, 0644);
        return m_held >= 0 && ::flock(m_held, LOCK_EX | LOCK_NB) == 0;
    }
    void release()
    {
        if (m_held >= 0)
            ::close(m_held);
        m_held = -1;
    }

    // The camera's memory at 0x7200000, as it lasts between processes.
    QByteArray memory(const QString &serial, int length = 512) const
    {
        QFile f(file(serial, "mem"));
        return f.open(QIODevice::ReadOnly) ? f.read(length) : QByteArray();
    }

private:
    QString file(const QString &serial, const char *suffix) const
    {
        return QDir(m_state.path()).filePath(serial + QLatin1Char('.') + QLatin1String(suffix));
    }
    void touch(const QString &serial, const char *suffix)
    {
        QFile f(file(serial, suffix));
        f.open(QIODevice::WriteOnly);
    }

    QTemporaryDir m_state;
    int m_held = -1;
};

#endif
