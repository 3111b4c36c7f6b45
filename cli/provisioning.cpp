#include "cli/provisioning.h"

#include "camera/identity.h"
#include "camera/labels.h"
#include "storage/storageblock.h"

#include <algorithm>

namespace cli {

namespace {

// The first library call of a camera that failed.
struct Failure
{
    QString call;
    int code = 0;
    explicit operator bool() const { return code != 0; }
};

Failure check(const char *call, int code)
{
    return code == 0 ? Failure{} : Failure{QString::fromLatin1(call), code};
}

QString failureText(const Failure &f)
{
    return QStringLiteral("%1 returned %2").arg(f.call, codeText(f.code));
}

// Codes a camera answers with when it did not do what it was asked; a
// timeout or a lost camera says nothing of what it did.
bool refusedByCamera(int code)
{
    return code == CAMERA_E_ACCESS_DENIED || code == CAMERA_E_ADDRESS || code == CAMERA_E_PROTOCOL
           || code == CAMERA_E_BUSY;
}

Result failed(Result r, Outcome outcome, const Failure &f)
{
    r.outcome = outcome;
    r.detail = failureText(f);
    r.call = f.call;
    r.code = f.code;
    return r;
}

Result refused(Result r, Outcome outcome, const QString &why)
{
    r.outcome = outcome;
    r.detail = why;
    r.error = QStringLiteral("another camera");
    return r;
}

// An open handle on one camera, released when it goes.
class Session
{
public:
    Session(const CameraDeviceInfo &info, unsigned int accessMode, const QDeadlineTimer &deadline)
    {
        m_failure = check("MV_CC_CreateHandle", MV_CC_CreateHandle(&m_handle, &info));
        if (m_failure) {
            m_handle = nullptr;
            return;
        }
        setDeadline(deadline);
        m_failure = check("MV_CC_OpenDevice", MV_CC_OpenDevice(m_handle, accessMode, 0));
        m_open = !m_failure;
    }
    ~Session() { finish(); }
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void *handle() const { return m_handle; }
    void setDeadline(const QDeadlineTimer &deadline)
    {
        if (!deadline.isForever())
            CAMERA_SetDeadline(m_handle, unsigned(std::max<qint64>(1, deadline.remainingTime())));
    }
    void keepAlive()
    {
        if (m_open)
            CAMERA_KeepAlive(m_handle);
    }
    // Why the camera could not be opened; empty when it is open.
    const Failure &openFailure() const { return m_failure; }

    // A camera named by its address alone says what it is, once open; one a
    // search found must be the one that answered: an answer can claim
    // another camera's serial from its address. *mismatch says it is not.
    Failure nameCamera(const CameraDeviceInfo &answered, CameraName *name, QString *mismatch)
    {
        const bool searched = !name->serial.isEmpty();
        if (searched && answered.transportLayerType != CAMERA_TL_GIGE)
            return {};
        CameraDeviceInfo info;
        Failure f = check("MV_CC_GetDeviceInfo", MV_CC_GetDeviceInfo(m_handle, &info));
        if (f)
            return f;
        if (!searched) {
            *name = nameOf(info);
            return {};
        }
        const CameraIdentity claimed = identityOf(answered);
        const CameraIdentity own = identityOf(info);
        const auto mac = [](const CameraIdentity &c) { return c.hasMac() ? c.macText() : QStringLiteral("no MAC"); };
        if (claimed.serial != own.serial || (claimed.hasMac() && own.hasMac() && claimed.mac != own.mac))
            *mismatch = QStringLiteral("the camera at %1 says it is %2 (%3), not the %4 (%5) that answered from there: "
                                       "not touched")
                            .arg(name->where, escapeControls(own.serial), mac(own), escapeControls(claimed.serial),
                                 mac(claimed));
        return {};
    }

    // Closes and destroys: the first of the two that failed.
    Failure finish()
    {
        Failure f;
        if (m_open)
            f = check("MV_CC_CloseDevice", MV_CC_CloseDevice(m_handle));
        if (m_handle) {
            const Failure destroyed = check("MV_CC_DestroyHandle", MV_CC_DestroyHandle(m_handle));
            if (!f)
                f = destroyed;
        }
        m_open = false;
        m_handle = nullptr;
        return f;
    }

private:
    void *m_handle = nullptr;
    bool m_open = false;
    Failure m_failure;
};

}

namespace {

unsigned int modeFor(const CameraDeviceInfo &info, unsigned int mode, const Access &access)
{
    return access.direct && info.transportLayerType == CAMERA_TL_GIGE ? mode | CAMERA_ACCESS_DIRECT : mode;
}

}

Result writeCamera(const CameraDeviceInfo &info, const QByteArray &block, std::int64_t address, const WriteGate &gate,
                   Access access)
{
    Result r;
    r.camera = nameOf(info);
    Session session(info, modeFor(info, CAMERA_ACCESS_EXCLUSIVE, access), access.deadline);
    if (session.openFailure())
        return failed(r, Outcome::FailedBefore, session.openFailure());
    QString mismatch;
    if (const Failure named = session.nameCamera(info, &r.camera, &mismatch))
        return failed(r, Outcome::FailedBefore, named);
    if (!mismatch.isEmpty())
        return refused(r, Outcome::FailedBefore, mismatch);
    if (gate) {
        // The wait is ours, not the camera's: its time is given back.
        const qint64 left = access.deadline.remainingTime();
        const WriteVerdict verdict = gate([&] { session.keepAlive(); });
        if (!access.deadline.isForever()) {
            access.deadline = QDeadlineTimer(left);
            session.setDeadline(access.deadline);
        }
        if (!verdict.go && verdict.away) {
            r.outcome = Outcome::NotBegun;
            r.detail = QStringLiteral("the record is away");
            return r;
        }
        if (!verdict.go) {
            r.outcome = Outcome::FailedBefore;
            r.detail = verdict.lost || verdict.why.isEmpty()
                           ? QStringLiteral("its writing could not be recorded: not written")
                           : verdict.why;
            if (!verdict.lost)
                r.error = QStringLiteral("claimed");
            return r;
        }
    }

    // A write can land while its acknowledgement is lost, and be acknowledged
    // without landing: only the read-back tells.
    const Failure written =
        check("MV_CC_WriteMemory", MV_CC_WriteMemory(session.handle(), block.constData(), address, block.size()));
    QByteArray back(block.size(), '\0');
    const Failure readBack =
        check("MV_CC_ReadMemory", MV_CC_ReadMemory(session.handle(), back.data(), address, back.size()));
    const Failure closed = session.finish();

    if (readBack)
        return failed(r, Outcome::FailedAfter, written ? written : readBack);
    // A camera that answered no to the write and holds the block held it
    // before: nothing was written, nothing changed.
    if (written && refusedByCamera(written.code) && back == block) {
        r = failed(r, Outcome::Failed, written);
        r.detail = QStringLiteral("holds the content; the camera refused the write (%1)").arg(failureText(written));
        return r;
    }
    if (back != block) {
        if (written)
            return failed(r, Outcome::FailedAfter, written);
        r.outcome = Outcome::FailedAfter;
        r.detail = QStringLiteral("read back differs");
        return r;
    }
    if (closed)
        return failed(r, Outcome::FailedAfter, closed);
    r.outcome = Outcome::Written;
    if (written) {
        r.detail = QStringLiteral(" (%1 returned %2, but the block reads back as written)")
                       .arg(written.call, codeText(written.code));
        r.call = written.call;
        r.code = written.code;
    }
    return r;
}

Result readCamera(const CameraDeviceInfo &info, std::int64_t address, const QByteArray *expected, const Access &access)
{
    Result r;
    r.camera = nameOf(info);
    // Reading needs no control: a camera another program holds can be checked.
    Session session(info, modeFor(info, CAMERA_ACCESS_MONITOR, access), access.deadline);
    if (session.openFailure())
        return failed(r, Outcome::Failed, session.openFailure());
    QString mismatch;
    if (const Failure named = session.nameCamera(info, &r.camera, &mismatch))
        return failed(r, Outcome::Failed, named);
    if (!mismatch.isEmpty())
        return refused(r, Outcome::Failed, mismatch);
    QByteArray block(storage::kBlockSize, '\0');
    const Failure read =
        check("MV_CC_ReadMemory", MV_CC_ReadMemory(session.handle(), block.data(), address, block.size()));
    const Failure closed = session.finish();
    if (read)
        return failed(r, Outcome::Failed, read);
    if (closed)
        return failed(r, Outcome::Failed, closed);

    const std::optional<QByteArray> stored = storage::parseBlock(block);
    if (!stored) {
        // Nothing of such a block is shown: it was not written by us.
        r.outcome = Outcome::Invalid;
        r.storedLength = storage::storedLength(block);
        r.detail = QStringLiteral(" (stored length %1)").arg(*r.storedLength);
        return r;
    }
    if (stored->isEmpty()) {
        r.outcome = Outcome::Empty;
        return r;
    }
    r.content = *stored;
    const QString hex = QString::fromLatin1(stored->toHex());
    if (!expected) {
        r.outcome = Outcome::Read;
        r.detail = hex;
    } else if (*stored == *expected && block == storage::buildBlock(*expected)) {
        r.outcome = Outcome::Match;
    } else if (*stored == *expected) {
        // Not a block this program wrote: it leaves zeros after the content.
        r.outcome = Outcome::Mismatch;
        r.detail = QStringLiteral(" (stored %1, then bytes that are not zero)").arg(hex);
    } else {
        r.outcome = Outcome::Mismatch;
        r.detail = QStringLiteral(" (stored %1)").arg(hex);
    }
    return r;
}

namespace {

Result provision(const Work &work, const CameraDeviceInfo &info, const WriteGate &gate)
{
    const QByteArray &content = *work.content;
    const Access access{work.direct, work.deadline};
    Result r = readCamera(info, work.address, &content, access);
    switch (r.outcome) {
    case Outcome::Match:
        r.outcome = Outcome::Already;
        r.detail.clear();
        return r;
    case Outcome::Mismatch:
        // The content, then bytes that are not zero: not a block of ours,
        // and written again. Another content is another station's.
        if (r.content != content && !work.again) {
            r.outcome = Outcome::Other;
            r.detail =
                QStringLiteral(" (%1): not written; --again writes it").arg(QString::fromLatin1(r.content->toHex()));
            return r;
        }
        break;
    case Outcome::Empty:
    case Outcome::Invalid:
        break;
    default:
        // Not read: failed, never written blind; nothing was written.
        r.outcome = Outcome::FailedBefore;
        return r;
    }
    return writeCamera(info, *storage::buildBlock(content), work.address, gate, access);
}

}

Result workOn(const Work &work, const CameraDeviceInfo &info, const WriteGate &gate)
{
    Result r;
    const Task task = work.command ? work.command->task : Task::Read;
    const Access access{work.direct, work.deadline};
    if (task == Task::Provision)
        r = provision(work, info, gate);
    else if (task == Task::Write && work.command->block == Block::Empty)
        r = writeCamera(info, *storage::buildBlock(QByteArray()), work.address, gate, access);
    else if (task == Task::Write && work.content)
        r = writeCamera(info, *storage::buildBlock(*work.content), work.address, gate, access);
    else if (task == Task::Write) {
        // No content: never an empty block by mistake.
        r.outcome = Outcome::FailedBefore;
        r.error = QStringLiteral("no content");
    } else
        r = readCamera(info, work.address, work.content ? &*work.content : nullptr, access);
    r.time = QDateTime::currentDateTimeUtc();
    return r;
}

}
