// The simulated cameras as tests and demos set them up, and the controls that
// make their calls fail.
#include "camera/simulated/state.h"

// Keeps the one State that the simulated calls and the test controls share, and lets one call at a
// time use it. A call holds a CallGuard while enter() journals it, runs the hook, waits out the
// delay and looks up an injected failure, in that order. The controls plant what enter() finds
// later, and setCameras() rebuilds the camera list around the objects of cameras that stay
// attached.
Q_LOGGING_CATEGORY(lcSimulated, "tessavo.simulated")

namespace simulated {

State &state()
{
    static State s;
    return s;
}

namespace {

std::recursive_mutex &callLock()
{
    // Recursive, so that a guard taken inside another on the same thread does not deadlock.
    static std::recursive_mutex lock;
    return lock;
}

}

thread_local CallGuard *t_guard = nullptr;

CallGuard::CallGuard()
    : m_lock(callLock())
    , m_outer(t_guard)
{
    t_guard = this;
}

CallGuard::~CallGuard()
{
    t_guard = m_outer;
}

void CallGuard::sleep(int ms)
{
    // Outside the lock: calls of several threads overlap as over a real link.
    CallGuard *guard = t_guard;
    // With two guards nested the mutex is held twice and one unlock would not free it, so a nested
    // call sleeps with the lock held.
    if (guard && !guard->m_outer)
        guard->m_lock.unlock();
    QThread::msleep(ulong(ms));
    if (guard && !guard->m_outer)
        guard->m_lock.lock();
}

Injected enter(const QString &function, const QString &arguments, const QString &serial)
{
    State &s = state();
    if (s.journaling)
        s.journal << QStringLiteral("%1(%2)").arg(function, arguments);
    // Runs before the failures are looked up, so a failure the hook injects already applies to
    // this call.
    if (s.hook)
        s.hook(function);
    if (s.delayMs > 0)
        CallGuard::sleep(s.delayMs);
    if (!serial.isEmpty()) {
        const auto camera = s.cameraFailures.find({serial, function});
        if (camera != s.cameraFailures.end() && camera->second == kHangs) {
            for (;;)
                CallGuard::sleep(60000);
        }
        // Returning here leaves a one-time failure of the same function unspent.
        if (camera != s.cameraFailures.end())
            return Injected{camera->second, false};
    }
    auto it = s.failures.find(function);
    if (it == s.failures.end())
        return {};
    // Copied first, since the erase invalidates the iterator.
    const Injected injected{it->second.code, it->second.afterEffect};
    if (it->second.once)
        s.failures.erase(it);
    return injected;
}

bool sameCamera(const CameraSpec &a, const CameraSpec &b)
{
    return a.serial == b.serial && a.transport == b.transport;
}

namespace {

bool inMemory(std::int64_t address, std::int64_t length)
{
    // Subtracting the length, rather than adding it to the address, cannot overflow. At offset
    // 496, 16 bytes fit (496 <= 496) and 17 do not (496 <= 495).
    return address >= kMemoryBase && length >= 0 && address - kMemoryBase <= kMemorySize - length;
}

}

void reset()
{
    State &s = state();
    s = State();
    // Keeps configureFromEnvironment() from attaching the environment's cameras after a reset.
    s.configured = true;
}

void setCameras(const std::vector<CameraSpec> &cameras)
{
    State &s = state();
    s.configured = true;
    std::vector<std::shared_ptr<Camera>> next;
    for (const CameraSpec &config : cameras) {
        std::shared_ptr<Camera> camera;
        for (const auto &old : s.cameras) {
            // Reusing the object keeps its memory, its forced address and the handles open on it;
            // its file is not loaded again.
            if (sameCamera(old->config, config))
                camera = old;
        }
        if (!camera) {
            camera = std::make_shared<Camera>();
            camera->config = config;
            QString warning;
            if (const auto stored = memoryfiles::load(config, &warning))
                camera->memory = *stored;
            else if (!warning.isEmpty())
                qCWarning(lcSimulated).noquote() << "TESSAVO_SIMULATED_MEMORY:" << warning;
        }
        camera->config = config;
        next.push_back(camera);
    }
    uint32_t ip = 0x7f000001u;
    for (const auto &camera : next) {
        const uint32_t own = camera->config.transport == Transport::GigE ? ip++ : 0;
        camera->ip = camera->forced ? camera->forced : camera->config.address ? camera->config.address : own;
    }
    s.cameras = next;
}

void failNext(const QString &function, int code)
{
    state().failures[function] = Failure{code, true, false};
}

void failAlways(const QString &function, int code)
{
    state().failures[function] = Failure{code, false, false};
}

void failAlwaysFor(const QString &serial, const QString &function, int code)
{
    state().cameraFailures[{serial, function}] = code;
}

void failNextAfterEffect(const QString &function, int code)
{
    state().failures[function] = Failure{code, true, true};
}

void loseNextWrite()
{
    state().loseNextWrite = true;
}

void loseAnswersOfNextReads(int reads)
{
    state().lostReads = reads;
}

void setCallHook(std::function<void(const QString &function)> hook)
{
    state().hook = std::move(hook);
}

void clearFailures()
{
    // The hook, the delay and the journal stay as they are.
    state().failures.clear();
    state().cameraFailures.clear();
    state().loseNextWrite = false;
    state().lostReads = 0;
}

QStringList journal()
{
    return state().journal;
}

void clearJournal()
{
    state().journal.clear();
}

void setJournaling(bool on)
{
    state().journaling = on;
}

QByteArray memory(int camera, std::int64_t address, int length)
{
    const State &s = state();
    if (camera < 0 || camera >= int(s.cameras.size()) || !inMemory(address, length))
        return QByteArray();
    return s.cameras[camera]->memory.mid(int(address - kMemoryBase), length);
}

void setMemory(int camera, std::int64_t address, const QByteArray &bytes)
{
    State &s = state();
    if (camera < 0 || camera >= int(s.cameras.size()) || !inMemory(address, bytes.size()))
        return;
    // Swaps equal lengths, so the memory keeps its size; the camera's file is not written here.
    s.cameras[camera]->memory.replace(int(address - kMemoryBase), bytes.size(), bytes);
}

int liveHandleCount()
{
    return int(state().handles.size());
}

}
