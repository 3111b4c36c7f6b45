#include "cli/search.h"

#include "camera/labels.h"
#include "cli/clirun.h"
#include "cli/report.h"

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

Found findCameras(const Options &o, const std::function<void(const QString &)> &note)
{
    Found found;
    if (!o.ips.isEmpty()) {
        for (const QString &ip : o.ips) {
            CameraDeviceInfo info;
            std::memset(&info, 0, sizeof info);
            info.transportLayerType = CAMERA_TL_GIGE;
            info.special.gige.currentIp = *parseIpv4(ip);
            found.cameras.push_back(info);
        }
        return found;
    }
    // Searched again only for what was asked for and is missing.
    const bool expecting = o.expect > 0 || !o.serials.isEmpty();
    QSet<QString> known;
    for (;;) {
        if (found.searches > 0 && note) {
            int named = 0;
            for (const QString &serial : o.serials) {
                for (const CameraDeviceInfo &info : found.cameras) {
                    if (deviceSerial(info) == serial) {
                        ++named;
                        break;
                    }
                }
            }
            note(o.expect > 0 ? QStringLiteral("found %1 of the %2 cameras expected; searching again (%3 of %4)")
                                    .arg(found.cameras.size())
                                    .arg(o.expect)
                                    .arg(found.searches + 1)
                                    .arg(kMaxSearches)
                              : QStringLiteral("found %1 of the %2 serials named; searching again (%3 of %4)")
                                    .arg(named)
                                    .arg(o.serials.size())
                                    .arg(found.searches + 1)
                                    .arg(kMaxSearches));
        }
        CameraDeviceList list{};
        const int rc = MV_CC_EnumDevices(o.transports, &list);
        ++found.searches;
        if (rc != 0) {
            found.error = QStringLiteral("looking for cameras failed: MV_CC_EnumDevices returned %1").arg(codeText(rc));
            return found;
        }
        for (unsigned int i = 0; i < list.deviceCount && i < CAMERA_MAX_DEVICES && list.devices[i]; ++i) {
            if (!known.contains(identity(*list.devices[i]))) {
                known.insert(identity(*list.devices[i]));
                found.cameras.push_back(*list.devices[i]);
            }
        }
        if (!expecting || complete(o, found.cameras) || found.searches >= kMaxSearches || stopRequested)
            break;
    }

    if (o.transports & CAMERA_TL_USB3) {
        CameraDeviceList denied{};
        if (CAMERA_EnumDeniedDevices(&denied) == 0) {
            for (unsigned int i = 0; i < denied.deviceCount && i < CAMERA_MAX_DEVICES && denied.devices[i]; ++i)
                found.denied.push_back(*denied.devices[i]);
        }
    }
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
