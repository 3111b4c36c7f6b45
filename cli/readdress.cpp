/*
 * Gives GigE cameras that were heard but cannot be opened where they are a temporary address, or
 * builds the failed result that says why not. The search's answers come in through heard(), which
 * rebuilds the list of addresses not to be handed out. For each job, refusal() decides from the
 * options and those answers without sending anything; readdress() then chooses a range, makes the
 * library call and rewrites the job's record and name. Both address lists are changed without a
 * lock, so calls on one object must not overlap.
 */
#include "cli/readdress.h"

#include "camera/identity.h"

#include <QStringList>

#include <cstring>

namespace cli {

namespace {

// Takes the address in host order, the highest byte first: 0xC0A80114 gives 192.168.1.20.
QString ipText(std::uint32_t ip)
{
    return QStringLiteral("%1.%2.%3.%4").arg(ip >> 24).arg((ip >> 16) & 0xff).arg((ip >> 8) & 0xff).arg(ip & 0xff);
}

int prefixOf(std::uint32_t mask)
{
    int n = 0;
    while (n < 32 && (mask & (0x80000000u >> n)))
        ++n;
    return n;
}

bool holds(std::uint32_t ip, std::uint32_t mask, std::uint32_t address)
{
    return (address & mask) == (ip & mask);
}

// How long a camera is given to acknowledge and to answer from its new
// address (the camera library's own: 3 tries of 0.5 s, then 3 s).
const char kWaits[] = "3 tries of 0.5 s";

}

// A range is usable when one interface's network holds both of its ends; ends in two different
// networks do not count. A first address of 0 means that no range was given.
QString rangeRefusal(const Options &o)
{
    if (!o.forceIp || o.rangeFirst == 0)
        return QString();
    CameraInterfaceList list{};
    if (CAMERA_EnumInterfaces(&list) != 0)
        return QStringLiteral("the network interfaces cannot be listed");
    QStringList networks;
    for (unsigned int i = 0; i < list.count && i < CAMERA_MAX_INTERFACES; ++i) {
        const CameraInterface &f = list.interfaces[i];
        if (holds(f.ip, f.mask, o.rangeFirst) && holds(f.ip, f.mask, o.rangeLast))
            return QString();
        networks
            << QStringLiteral("%1 %2/%3").arg(QString::fromUtf8(f.name), ipText(f.ip & f.mask)).arg(prefixOf(f.mask));
    }
    return QStringLiteral("--force-ip-range %1-%2 lies in the network of no interface (%3)")
        .arg(ipText(o.rangeFirst), ipText(o.rangeLast), networks.join(QLatin1String(", ")));
}

// Keeps a reference to the options, so they must outlive this object.
Readdresser::Readdresser(const Options &options, const std::vector<CameraDeviceInfo> &answered)
    : m_o(options)
{
    heard(answered);
}

void Readdresser::heard(const std::vector<CameraDeviceInfo> &answered)
{
    m_answered = answered;
    // Starts again from the addresses given so far, so that one stays reserved even when its
    // camera is missing from the new search, while addresses heard only earlier are dropped.
    m_taken = m_given;
    for (const CameraDeviceInfo &info : answered) {
        if (info.transportLayerType == CAMERA_TL_GIGE)
            m_taken.push_back(info.special.gige.currentIp);
    }
}

bool Readdresser::reachable(const Job &job)
{
    return job.record.transportLayerType != CAMERA_TL_GIGE || job.record.special.gige.reach == 0;
}

// A command that writes reports FailedBefore, since the camera was not yet opened, let alone
// written; one that reads reports Failed.
Result Readdresser::failure(const Job &job, const QString &detail) const
{
    Result r;
    r.token = job.token;
    r.camera = job.name;
    r.outcome = m_o.row->writes ? Outcome::FailedBefore : Outcome::Failed;
    r.detail = detail;
    r.time = QDateTime::currentDateTimeUtc();
    return r;
}

std::optional<Result> Readdresser::prepare(Job &job, const std::function<void(const QString &)> &note)
{
    if (reachable(job))
        return std::nullopt;
    if (auto refused = refusal(job))
        return refused;
    return readdress(job, note);
}

std::optional<Result> Readdresser::refusal(const Job &job) const
{
    if (reachable(job))
        return std::nullopt;
    const auto &g = job.record.special.gige;
    const QString on = job.name.interface;
    const QString where = QStringLiteral("unreachable at %1 (%2)").arg(job.name.where, job.name.unreachable);
    auto refused = [&](const QString &detail) {
        Result r = failure(job, detail);
        r.error = QStringLiteral("unreachable");
        return r;
    };
    if (!m_o.forceIp)
        return refused(QStringLiteral("%1: run with --force-ip to give it a temporary address on %2").arg(where, on));
    if (!job.identity.hasMac())
        return refused(QStringLiteral("%1, and its MAC is unknown: no FORCEIP_CMD can name it").arg(where));
    // FORCEIP_CMD is a broadcast that every camera carrying the MAC takes.
    if (!job.name.macNote.isEmpty())
        return refused(QStringLiteral("%1, and its MAC names no camera alone (%2): no FORCEIP_CMD is sent to it")
                           .arg(where, job.name.macNote));
    // The camera's own entry is in this list too, and is passed over because its current address
    // is the same. Only the same MAC heard from a different address refuses the job.
    for (const CameraDeviceInfo &other : m_answered) {
        if (other.transportLayerType == CAMERA_TL_GIGE && other.special.gige.currentIp != g.currentIp
            && std::memcmp(other.special.gige.macAddress, g.macAddress, sizeof g.macAddress) == 0)
            return refused(QStringLiteral("%1, and its MAC %2 answers from %3 too: FORCEIP_CMD would readdress both")
                               .arg(where, job.name.mac, ipText(other.special.gige.currentIp)));
    }
    return std::nullopt;
}

std::optional<Result> Readdresser::readdress(Job &job, const std::function<void(const QString &)> &note)
{
    const auto &g = job.record.special.gige;
    const QString on = job.name.interface;
    const QString where = QStringLiteral("unreachable at %1 (%2)").arg(job.name.where, job.name.unreachable);
    // In --force-ip-range where its interface's network holds it, else
    // anywhere in that network.
    const std::uint32_t network = g.interfaceIp & g.interfaceMask;
    // A range outside this interface's network is ignored here, not refused: with several
    // interfaces it may belong to another one.
    const bool ranged = m_o.rangeFirst && holds(g.interfaceIp, g.interfaceMask, m_o.rangeFirst)
                        && holds(g.interfaceIp, g.interfaceMask, m_o.rangeLast);
    const std::uint32_t first = ranged ? m_o.rangeFirst : network + 1;
    const std::uint32_t last = ranged ? m_o.rangeLast : (network | ~g.interfaceMask) - 1;
    std::uint32_t given = 0;
    CameraDeviceInfo readdressed{};
    const int rc =
        CAMERA_GigEReaddress(&job.record, first, last, m_taken.data(), unsigned(m_taken.size()), &given, &readdressed);
    // Kept before the return code is looked at: a camera whose acknowledgement was lost may still
    // have taken the address, so no other camera may get it.
    if (given) {
        m_taken.push_back(given);
        m_given.push_back(given);
    }
    if (rc != 0) {
        QString detail;
        // The same code with an address already chosen is not a full range, and falls through to
        // the general message at the end.
        if (rc == CAMERA_E_RESOURCE && !given)
            detail = QStringLiteral("%1, and no address from %2 to %3 on %4 is free: nothing was sent to it")
                         .arg(where, ipText(first), ipText(last), on);
        else if (rc == CAMERA_E_TIMEOUT)
            detail =
                QStringLiteral("it did not acknowledge FORCEIP_CMD for %1 on %2 (%3)").arg(ipText(given), on, kWaits);
        else if (rc == CAMERA_E_NOT_FOUND)
            detail =
                QStringLiteral("it acknowledged %1 on %2 but did not answer from it within 3 s").arg(ipText(given), on);
        else if (given && rc != CAMERA_E_RESOURCE)
            detail = QStringLiteral("it refused FORCEIP_CMD for %1 on %2: %3").arg(ipText(given), on, codeText(rc));
        else
            detail = QStringLiteral("%1: CAMERA_GigEReaddress returned %2").arg(where, codeText(rc));
        Result r = failure(job, detail);
        r.call = QStringLiteral("CAMERA_GigEReaddress");
        r.code = rc;
        return r;
    }
    // The old address is saved before nameOf() replaces the whole name. From the next assignment
    // on, g shows the new record, while the strings copied above keep the old values.
    const QString was = job.name.where;
    job.record = readdressed;
    job.name = nameOf(readdressed);
    job.name.was = was;
    if (note)
        note(QStringLiteral("%1: given %2 on %3 until it is next powered up (it answered from %4)")
                 .arg(escapeControls(job.name.label), job.name.where, on, was));
    return std::nullopt;
}

}
