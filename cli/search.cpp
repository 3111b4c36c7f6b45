/*
 * Finds the cameras a run works on and picks those the options name. CameraSearch::find() repeats
 * once(), which asks USB3 and then GigE and hands the answers to keep(); the lists kept there grow
 * across repeats, so a camera heard in an earlier search stays found. The search is repeated while
 * answers were lost or something asked for is missing, within kMaxSearches. The GigE watch stays
 * open afterwards, and arrivals() reads it again for places not yet in m_known. select() works on
 * the finished result and points into it.
 */
#include "cli/search.h"

#include "camera/identity.h"
#include "camera/labels.h"
#include "cli/report.h"
#include "cli/stop.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <iterator>

#ifndef _WIN32
#include <poll.h>
#endif

namespace cli {

// Used as a key by keep() and arrivals(), so two answers with the same text count as one camera.
// The leading "gige" or "usb3" keeps the two transports' keys apart.
QString placeOf(const CameraDeviceInfo &info)
{
    if (info.transportLayerType != CAMERA_TL_GIGE)
        return QStringLiteral("usb3 %1 %2").arg(deviceWhere(info), deviceSerial(info));
    // Every answer heard is a camera of its own: two with one MAC from one
    // address are told apart by their serials.
    const CameraIdentity id = identityOf(info);
    return QStringLiteral("gige %1 %2 %3").arg(id.macText(), deviceWhere(info), id.serial);
}

namespace {

// How long a search lets a burst of answers in before it reads them.
constexpr qint64 kBurstMs = 2;

// Cameras named by --ip: no search, each opened at its address.
Found byAddress(const Options &o)
{
    Found found;
    for (const QString &ip : o.ips) {
        CameraDeviceInfo info;
        // Zeroed first, so that whatever the address does not tell (MAC, serial) reads as empty.
        std::memset(&info, 0, sizeof info);
        info.transportLayerType = CAMERA_TL_GIGE;
        // The result is dereferenced as it stands: the texts in o.ips must already be known to
        // parse as IPv4.
        info.special.gige.currentIp = *parseIpv4(ip);
        found.cameras.push_back(info);
    }
    return found;
}

bool hasSerial(const std::vector<CameraDeviceInfo> &cameras, const QString &serial)
{
    return std::any_of(cameras.begin(), cameras.end(),
                       [&](const CameraDeviceInfo &info) { return deviceSerial(info) == serial; });
}

// A device seen that cannot be opened, whose serial it told: one --serial
// can name, to fail it rather than call it missing.
bool named(const CameraDeviceInfo &denied)
{
    return denied.denied == CAMERA_DENIED_ACKNOWLEDGE && !deviceSerial(denied).isEmpty();
}

std::vector<CameraDeviceInfo> withNamedDenied(const std::vector<CameraDeviceInfo> &cameras,
                                              const std::vector<CameraDeviceInfo> &denied)
{
    // Works on a copy, so the denied devices count as present here without joining the cameras
    // that are to be opened.
    std::vector<CameraDeviceInfo> all = cameras;
    std::copy_if(denied.begin(), denied.end(), std::back_inserter(all), named);
    return all;
}

// Counts the serials asked for, not the cameras: one named twice counts twice, which keeps the
// result comparable with o.serials.size().
int namedFound(const Options &o, const std::vector<CameraDeviceInfo> &cameras)
{
    return int(std::count_if(o.serials.begin(), o.serials.end(),
                             [&](const QString &serial) { return hasSerial(cameras, serial); }));
}

// Whether what the options ask for is there.
bool complete(const Options &o, const std::vector<CameraDeviceInfo> &cameras)
{
    // A number expected decides alone, even where serials are named too.
    if (o.expect > 0)
        return int(cameras.size()) >= o.expect;
    // With no serial named this is 0 == 0, so a single camera is enough.
    return namedFound(o, cameras) == o.serials.size() && !cameras.empty();
}

// Gives the first reason that holds: too few cameras, then serials not found, then lost answers.
QString searchingAgain(const Options &o, const Found &found, bool lost)
{
    // find() raises the count only after this text is made, so the one added names the search
    // about to begin: after the first, "2 of 5".
    const QString again = QStringLiteral("searching again (%1 of %2)").arg(found.searches + 1).arg(kMaxSearches);
    if (o.expect > 0 && int(found.cameras.size()) < o.expect)
        return QStringLiteral("found %1 of the %2 cameras expected; %3")
            .arg(found.cameras.size())
            .arg(o.expect)
            .arg(again);
    if (!o.serials.isEmpty() && namedFound(o, found.cameras) < o.serials.size())
        return QStringLiteral("found %1 of the %2 serials named; %3")
            .arg(namedFound(o, found.cameras))
            .arg(o.serials.size())
            .arg(again);
    return QStringLiteral("%1; %2").arg(
        lost ? QStringLiteral("answers were lost on the way in (the receive buffer overflowed)")
             : QStringLiteral("nothing missing"),
        again);
}

void addDenied(const Options &o, Found &found)
{
    // Emptied each time, so the list tells of the latest search only, unlike the cameras kept,
    // which add up.
    found.denied.clear();
    if (!(o.transports & CAMERA_TL_USB3))
        return;
    CameraDeviceList denied{};
    // A failure here leaves the list empty and does not fail the search: the cameras found can
    // still be worked.
    if (CAMERA_EnumDeniedDevices(&denied) == 0) {
        for (unsigned int i = 0; i < denied.deviceCount && i < CAMERA_MAX_DEVICES && denied.devices[i]; ++i)
            found.denied.push_back(*denied.devices[i]);
    }
}

bool expecting(const Options &o)
{
    return o.expect > 0 || !o.serials.isEmpty();
}

}

// Three times the time taken so far, within the bounds: 2 ms gives 10 (6 is under the least), 40
// ms gives 120, 200 ms gives 500 (600 is over the most).
int quietGapMs(qint64 answeredWithinMs)
{
    return int(std::clamp<qint64>(3 * answeredWithinMs, kLeastQuietMs, kMostQuietMs));
}

int readWatch(void *watch, std::vector<CameraDeviceInfo> &cameras, CameraWatchState &state)
{
    constexpr std::size_t kFirstRoom = 64;
    // A vector used before offers all the room it already has, so a caller that passes the same
    // one again seldom needs a second read.
    cameras.resize(std::max(cameras.capacity(), kFirstRoom));
    state = CameraWatchState{};
    for (;;) {
        CameraWatchState read{};
        unsigned int count = 0;
        const int rc = CAMERA_GigEWatchRead(watch, cameras.data(), unsigned(cameras.size()), &count, &read);
        // A read that did not fit is followed by another, so loss is remembered and the counts are
        // summed over the reads; settled is taken from the last one alone.
        state.lost = state.lost || read.lost;
        state.settled = read.settled;
        state.answers += read.answers;
        state.dropped += read.dropped;
        if (rc != 0) {
            cameras.clear();
            return rc;
        }
        // The count can exceed the room given. With 100 cameras and room for 64 it is 100: the
        // array grows to 200, the next read fits, and it is cut back to 100.
        if (count <= cameras.size()) {
            cameras.resize(count);
            return 0;
        }
        // Twice what was needed, so that cameras answering between the two reads still fit.
        cameras.resize(std::size_t(count) * 2);
    }
}

// Keeps a reference, not a copy: the options must outlive the search.
CameraSearch::CameraSearch(const Options &options)
    : m_o(options)
{
}

CameraSearch::~CameraSearch()
{
    if (m_watch)
        CAMERA_GigEWatchClose(m_watch);
}

int CameraSearch::fd() const
{
    return m_watch ? CAMERA_GigEWatchFd(m_watch) : -1;
}

// Files an answer under its place: a new place is appended, a known one overwritten where it
// stands. Nothing is ever removed from the two lists, so the indexes in m_kept stay right.
void CameraSearch::keep(const CameraDeviceInfo &info)
{
    std::vector<CameraDeviceInfo> &kept = info.transportLayerType == CAMERA_TL_GIGE ? m_gige : m_usb3;
    const QString place = placeOf(info);
    const auto at = m_kept.constFind(place);
    if (at == m_kept.constEnd()) {
        // Marked as known too, so that arrivals() does not report a camera the search already
        // found.
        m_known.insert(place);
        m_kept.insert(place, kept.size());
        kept.push_back(info);
        return;
    }
    // The latest answer says most: whether another camera shares the
    // address is known once both have answered.
    kept[*at] = info;
}

// The GigE search: one discovery on every interface, its answers until the
// standard wait has passed, or until what was asked for is there and the
// answers have been quiet a moment.
bool CameraSearch::searchGigE(Found &found, bool *lost)
{
    // Opened by the first search and used again by the later ones.
    if (!m_watch) {
        if (const int rc = CAMERA_GigEWatchOpen(&m_watch); rc != 0) {
            // Left null after a failure, so that the destructor and fd() do not touch a handle
            // that never opened.
            m_watch = nullptr;
            found.error =
                QStringLiteral("looking for cameras failed: CAMERA_GigEWatchOpen returned %1").arg(codeText(rc));
            return false;
        }
    }
    if (const int rc = CAMERA_GigEWatchSend(m_watch); rc != 0) {
        found.error = QStringLiteral("looking for cameras failed: CAMERA_GigEWatchSend returned %1").arg(codeText(rc));
        return false;
    }
    // A member, not a local: arrivals() measures from the same discovery after this has returned.
    QElapsedTimer &since = m_sinceSent;
    since.start();
    qint64 lastNew = 0;
    std::vector<CameraDeviceInfo> heard;
    for (;;) {
        CameraWatchState state{};
        if (const int rc = readWatch(m_watch, heard, state); rc != 0) {
            found.error =
                QStringLiteral("looking for cameras failed: CAMERA_GigEWatchRead returned %1").arg(codeText(rc));
            return false;
        }
        *lost = *lost || state.lost;
        const std::size_t before = m_gige.size();
        for (const CameraDeviceInfo &info : heard)
            keep(info);
        // Only a place not heard before moves the time; a camera that answers twice does not
        // prolong the wait.
        if (m_gige.size() > before)
            lastNew = since.elapsed();
        // USB3 cameras count towards the number expected as well. Where serials are named,
        // complete() replaces this answer; where nothing is asked for, it stays false and the
        // standard wait applies.
        bool met = m_o.expect > 0 && int(m_usb3.size() + m_gige.size()) >= m_o.expect;
        if (!m_o.serials.isEmpty()) {
            std::vector<CameraDeviceInfo> all = m_usb3;
            all.insert(all.end(), m_gige.begin(), m_gige.end());
            met = complete(m_o, all);
        }
        m_quietMs = quietGapMs(lastNew);
        // With the last new camera at 40 ms the gap is 120 ms, so the search ends at 160 ms; one
        // at 600 ms would give 1100, and the standard 1000 ms holds.
        const qint64 until = met ? std::min<qint64>(kStandardWaitMs, lastNew + m_quietMs) : kStandardWaitMs;
        if (state.settled || since.elapsed() >= until)
            return true;
        if (met && m_early) {
            // The rest of the gap is kept while the work goes on.
            m_gapOpen = true;
            m_lastNew.start();
            return true;
        }
#ifndef _WIN32
        pollfd in{CAMERA_GigEWatchFd(m_watch), POLLIN, 0};
        if (::poll(&in, 1, int(until - since.elapsed())) > 0) {
            // Answers come in a burst: a moment lets the rest of it in before
            // the list is read again, which costs the whole list each time.
            const qint64 left = until - since.elapsed();
            // The poll may have used up the time left, and a negative number turned into ulong
            // would be a very long sleep.
            if (left > 0)
                QThread::msleep(ulong(std::min<qint64>(left, kBurstMs)));
        }
#endif
    }
}

CameraSearch::Searched CameraSearch::once(Found &found)
{
    bool lost = false;
    // USB3 Vision first: it answers at once, and what it finds need not be
    // waited for on GigE.
    if (m_o.transports & CAMERA_TL_USB3) {
        CameraDeviceList list{};
        if (const int rc = MV_CC_EnumDevices(CAMERA_TL_USB3, &list); rc != 0) {
            found.error = QStringLiteral("looking for cameras failed: MV_CC_EnumDevices returned %1").arg(codeText(rc));
            // Tells a library that could not be loaded from a search that failed, as the two end
            // the run with different codes.
            found.library = rc == CAMERA_E_LIBRARY;
            return Searched::Failed;
        }
        for (unsigned int i = 0; i < list.deviceCount && i < CAMERA_MAX_DEVICES && list.devices[i]; ++i)
            keep(*list.devices[i]);
    }
    if ((m_o.transports & CAMERA_TL_GIGE) && !searchGigE(found, &lost))
        return Searched::Failed;
    // A copy is sorted, not m_gige itself: m_kept holds indexes into that list, and a later search
    // still uses them.
    std::vector<CameraDeviceInfo> gige = m_gige;
    std::sort(gige.begin(), gige.end(), [](const CameraDeviceInfo &a, const CameraDeviceInfo &b) {
        const auto &x = a.special.gige;
        const auto &y = b.special.gige;
        // Cameras that share an address are ordered by MAC, so the list does not depend on which
        // answered first.
        return x.currentIp != y.currentIp ? x.currentIp < y.currentIp
                                          : std::memcmp(x.macAddress, y.macAddress, sizeof x.macAddress) < 0;
    });
    // Listed GigE Vision first, as a search of both always listed them.
    found.cameras = gige;
    found.cameras.insert(found.cameras.end(), m_usb3.begin(), m_usb3.end());
    return lost ? Searched::Lost : Searched::Whole;
}

Found CameraSearch::find(const std::function<void(const QString &)> &note, bool early)
{
    m_early = early;
    // Returned as named: neither the limit on cameras nor the number expected is checked for
    // these.
    if (!m_o.ips.isEmpty())
        return byAddress(m_o);
    Found found;
    bool lost = false;
    for (;;) {
        if (found.searches > 0 && note)
            note(searchingAgain(m_o, found, lost));
        ++found.searches;
        const Searched searched = once(found);
        // A failure is not tried again. The cameras of an earlier round may still be in the
        // result, so the error has to be read first.
        if (searched == Searched::Failed)
            return found;
        addDenied(m_o, found);
        // A search that lost answers may have left a camera out, whatever
        // was asked for: it is made again.
        lost = searched == Searched::Lost;
        // A denied device that told its serial counts as there, since another search would not
        // make it openable. With 3 expected, 2 found and 1 such device, the searching stops, and
        // the check below still reports 2 of 3.
        const bool asked = expecting(m_o) && !complete(m_o, withNamedDenied(found.cameras, found.denied));
        if (!(lost || asked) || found.searches >= kMaxSearches || stopRequested)
            break;
    }
    // One error at most is set, and too many cameras comes first.
    if (int(found.cameras.size()) > kMostCameras) {
        found.tooMany = true;
        found.error = QStringLiteral("%1 cameras answered, more than the %2 one run works; nothing was done")
                          .arg(found.cameras.size())
                          .arg(kMostCameras);
    } else if (m_o.expect > 0 && int(found.cameras.size()) < m_o.expect) {
        found.error = QStringLiteral("found %1 of the %2 cameras expected, in %3 searches; nothing was done")
                          .arg(found.cameras.size())
                          .arg(m_o.expect)
                          .arg(found.searches);
    } else if (found.cameras.empty() && found.denied.empty()) {
        // Not said when devices were denied: the caller gets those without an error and can count
        // them as failed.
        found.error = QStringLiteral("no camera found");
    }
    return found;
}

CameraSearch::Arrivals CameraSearch::arrivals()
{
    Arrivals arrived;
    if (!m_watch)
        return arrived;
    std::vector<CameraDeviceInfo> heard;
    CameraWatchState state{};
    if (readWatch(m_watch, heard, state) != 0)
        return arrived;
    // Judged once for the whole batch, before its cameras are looked at. A gap that has run out
    // stays closed here, and whatever comes later is late.
    m_gapOpen = m_gapOpen && m_lastNew.elapsed() <= m_quietMs;
    for (const CameraDeviceInfo &info : heard) {
        // The watch hands over its whole list at each read, so most of it may be known already.
        if (m_known.contains(placeOf(info)))
            continue;
        m_known.insert(placeOf(info));
        (m_gapOpen ? arrived.joining : arrived.late).push_back(info);
        if (m_gapOpen) {
            m_lastNew.start();
            // The gap may widen but never shrinks: a camera joining 60 ms after the discovery asks
            // for 180 ms, and a longer gap already set is kept.
            m_quietMs = std::max<qint64>(m_quietMs, quietGapMs(m_sinceSent.elapsed()));
        }
    }
    return arrived;
}

Found findCameras(const Options &o, const std::function<void(const QString &)> &note)
{
    CameraSearch search(o);
    return search.find(note);
}

// The pointers lead into found.cameras, so found must outlive them unchanged. The missing list
// must be given and empty: anything already in it means nothing is picked.
std::vector<const CameraDeviceInfo *> select(const Options &o, const Found &found, QStringList *missing)
{
    std::vector<const CameraDeviceInfo *> picked;
    for (const QString &serial : o.serials) {
        // A denied device's serial is not missing, yet the loop below does not pick it, as it goes
        // through the openable cameras only.
        if (!hasSerial(withNamedDenied(found.cameras, found.denied), serial))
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
