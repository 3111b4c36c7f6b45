#include "cli/search.h"

#include "camera/labels.h"
#include "cli/report.h"
#include "cli/stop.h"

#include <QSet>

#include <cstring>

namespace cli {

namespace {

// A camera is known by its transport and serial.
QString identity(const CameraDeviceInfo &info)
{
    return QString::number(info.transportLayerType) + QLatin1Char(':') + deviceSerial(info);
}

// Whether what the options ask for is there.
bool complete(const Options &o, const std::vector<CameraDeviceInfo> &cameras)
{
    if (o.expect > 0)
        return int(cameras.size()) >= o.expect;
    for (const QString &serial : o.serials) {
        bool there = false;
        for (const CameraDeviceInfo &info : cameras)
            there = there || deviceSerial(info) == serial;
        if (!there)
            return false;
    }
    return !cameras.empty();
}

}

namespace {

// Cameras named by --ip: no search, each opened at its address.
Found byAddress(const Options &o)
{
    Found found;
    for (const QString &ip : o.ips) {
        CameraDeviceInfo info;
        std::memset(&info, 0, sizeof info);
        info.transportLayerType = CAMERA_TL_GIGE;
        info.special.gige.currentIp = *parseIpv4(ip);
        found.cameras.push_back(info);
    }
    return found;
}

QString searchingAgain(const Options &o, const Found &found)
{
    int named = 0;
    for (const QString &serial : o.serials) {
        for (const CameraDeviceInfo &info : found.cameras) {
            if (deviceSerial(info) == serial) {
                ++named;
                break;
            }
        }
    }
    return o.expect > 0 ? QStringLiteral("found %1 of the %2 cameras expected; searching again (%3 of %4)")
                              .arg(found.cameras.size())
                              .arg(o.expect)
                              .arg(found.searches + 1)
                              .arg(kMaxSearches)
                        : QStringLiteral("found %1 of the %2 serials named; searching again (%3 of %4)")
                              .arg(named)
                              .arg(o.serials.size())
                              .arg(found.searches + 1)
                              .arg(kMaxSearches);
}

// What one search adds to what is found, once each.
class Search
{
public:
    Search(const Options &o, Found &found)
        : m_o(o)
        , m_found(found)
    {
    }

    // False, and the error in found, when the camera library fails.
    bool once();

private:
    void keep(const CameraDeviceList &list)
    {
        for (unsigned int i = 0; i < list.deviceCount && i < CAMERA_MAX_DEVICES && list.devices[i]; ++i) {
            if (!m_known.contains(identity(*list.devices[i]))) {
                m_known.insert(identity(*list.devices[i]));
                m_found.cameras.push_back(*list.devices[i]);
            }
        }
    }
    bool untilThere(const std::vector<CameraDeviceInfo> &usb3Found);

    const Options &m_o;
    Found &m_found;
    QSet<QString> m_known;
};

bool Search::once()
{
    // Waiting for something: USB3 Vision first (no wait), then a GigE
    // search that ends once the rest have answered.
    const bool expecting = m_o.expect > 0 || !m_o.serials.isEmpty();
    const bool early = expecting && (m_o.transports & CAMERA_TL_GIGE);
    CameraDeviceList list{};
    const unsigned int mask = early ? m_o.transports & ~CAMERA_TL_GIGE : m_o.transports;
    std::vector<CameraDeviceInfo> usb3Found;
    if (mask != 0) {
        if (const int rc = MV_CC_EnumDevices(mask, &list); rc != 0) {
            m_found.error =
                QStringLiteral("looking for cameras failed: MV_CC_EnumDevices returned %1").arg(codeText(rc));
            return false;
        }
        if (!early)
            keep(list);
        for (unsigned int i = 0; early && i < list.deviceCount && i < CAMERA_MAX_DEVICES && list.devices[i]; ++i)
            usb3Found.push_back(*list.devices[i]);
    }
    return !early || untilThere(usb3Found);
}

// The GigE search for what is still missing once USB3 has answered.
bool Search::untilThere(const std::vector<CameraDeviceInfo> &usb3Found)
{
    int usb3 = 0;
    for (const CameraDeviceInfo &info : m_found.cameras)
        usb3 += info.transportLayerType == CAMERA_TL_USB3 ? 1 : 0;
    for (const CameraDeviceInfo &info : usb3Found)
        usb3 += m_known.contains(identity(info)) ? 0 : 1;
    std::vector<QByteArray> missing;
    for (const QString &serial : m_o.serials) {
        bool there = false;
        for (const CameraDeviceInfo &info : m_found.cameras)
            there = there || (info.transportLayerType == CAMERA_TL_USB3 && deviceSerial(info) == serial);
        for (const CameraDeviceInfo &info : usb3Found)
            there = there || deviceSerial(info) == serial;
        if (!there)
            missing.push_back(serial.toUtf8());
    }
    std::vector<const char *> names;
    names.reserve(missing.size());
    for (const QByteArray &m : missing)
        names.push_back(m.constData());
    const unsigned int expected = m_o.expect > usb3 ? unsigned(m_o.expect - usb3) : 0;
    if (expected > 0 || !names.empty()) {
        CameraDeviceList gige{};
        if (const int rc = CAMERA_EnumGigEUntil(expected, names.data(), unsigned(names.size()), &gige); rc != 0) {
            m_found.error =
                QStringLiteral("looking for cameras failed: CAMERA_EnumGigEUntil returned %1").arg(codeText(rc));
            return false;
        }
        keep(gige);
    }
    // In the order a search of both lists them: GigE Vision first.
    CameraDeviceList usb3List{};
    usb3List.deviceCount = unsigned(usb3Found.size());
    for (std::size_t i = 0; i < usb3Found.size(); ++i)
        usb3List.devices[i] = const_cast<CameraDeviceInfo *>(&usb3Found[i]);
    keep(usb3List);
    return true;
}

void addDenied(const Options &o, Found &found)
{
    if (!(o.transports & CAMERA_TL_USB3))
        return;
    CameraDeviceList denied{};
    if (CAMERA_EnumDeniedDevices(&denied) == 0) {
        for (unsigned int i = 0; i < denied.deviceCount && i < CAMERA_MAX_DEVICES && denied.devices[i]; ++i)
            found.denied.push_back(*denied.devices[i]);
    }
}

}

Found findCameras(const Options &o, const std::function<void(const QString &)> &note)
{
    if (!o.ips.isEmpty())
        return byAddress(o);
    // Searched again only for what was asked for and is missing.
    const bool expecting = o.expect > 0 || !o.serials.isEmpty();
    Found found;
    Search search(o, found);
    for (;;) {
        if (found.searches > 0 && note)
            note(searchingAgain(o, found));
        ++found.searches;
        if (!search.once())
            return found;
        if (!expecting || complete(o, found.cameras) || found.searches >= kMaxSearches || stopRequested)
            break;
    }
    addDenied(o, found);
    if (o.expect > 0 && int(found.cameras.size()) < o.expect) {
        found.error = QStringLiteral("found %1 of the %2 cameras expected, in %3 searches; nothing was done")
                          .arg(found.cameras.size())
                          .arg(o.expect)
                          .arg(found.searches);
    } else if (found.cameras.empty() && found.denied.empty()) {
        found.error = QStringLiteral("no camera found");
    }
    return found;
}

std::vector<const CameraDeviceInfo *> select(const Options &o, const Found &found, QStringList *missing)
{
    std::vector<const CameraDeviceInfo *> picked;
    for (const QString &serial : o.serials) {
        bool matched = false;
        for (const CameraDeviceInfo &info : found.cameras)
            matched = matched || deviceSerial(info) == serial;
        if (!matched)
            *missing << serial;
    }
    if (!missing->isEmpty())
        return picked;
    for (const CameraDeviceInfo &info : found.cameras) {
        if (o.serials.isEmpty() || o.serials.contains(deviceSerial(info)))
            picked.push_back(&info);
    }
    return picked;
}

}
