// User threads: a host thread per user thread, started through the one seam
// (user_thread_host.cpp), with a thread object that the handle names.
#include "platform/win32/threads.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/win32/user_process.h"
#include "platform/win32/user_threads.h"
#include "platform/win32/user_waitable.h"

namespace {

OBJECT_TYPE g_threadType{"Thread"};
constexpr ACCESS_MASK kThreadAllAccess = 0x001FFFFF;

std::atomic<DWORD> g_nextThreadId{0x1000};
thread_local DWORD t_threadId = 0;

std::mutex g_liveLock;
std::map<ULONG, std::size_t> g_liveThreads;  // by process id

class ThreadObject : public KzWinWaitable {
  public:
    ThreadObject(KzProcess* process, LPTHREAD_START_ROUTINE start, LPVOID parameter)
        : KzWinWaitable(&g_threadType),
          process_(process),
          start_(start),
          parameter_(parameter),
          id_(KzWinNewThreadId()) {
        KeInitializeEvent(&done_, NotificationEvent, FALSE);
    }
    // The thread has signalled its end by the time the last reference goes
    // (its own is dropped last), so joining it waits only for its final steps,
    // which take no part in the machine's time any more.
    ~ThreadObject() override {
        if (host_.joinable()) {
            if (host_.get_id() == std::this_thread::get_id()) {
                host_.detach();  // the thread dropped the last reference itself, at its very end
            } else {
                host_.join();
            }
        }
    }
    PVOID DispatcherObject() override { return &done_; }

    DWORD Id() const { return id_; }
    DWORD ExitCode() const { return exitCode_.load(); }
    std::atomic<int>& Priority() { return priority_; }

    bool Start() {
        KzObReference(this);  // the running thread's own reference
        CountLive(+1);
        const std::string name =
            "user thread " + std::to_string(id_) + " of process " + std::to_string(process_->Id());
        if (!KzWinStartHostThread(host_, name, [this] { Run(); })) {
            CountLive(-1);
            KzObDereference(this);
            return false;
        }
        return true;
    }

  private:
    void CountLive(int delta) {
        std::lock_guard<std::mutex> hold(g_liveLock);
        g_liveThreads[process_->Id()] += delta;
    }

    void Run() {
        KzProcessScope scope(process_);
        KzWinBindThreadId(id_);
        const DWORD code = start_(parameter_);
        KzWinThreadEnding(id_);
        exitCode_.store(code);
        CountLive(-1);  // before the signal: whoever joins sees the thread gone
        KeSetEvent(&done_, IO_NO_INCREMENT, FALSE);
        KzObDereference(this);
    }

    KzProcess* const process_;
    const LPTHREAD_START_ROUTINE start_;
    const LPVOID parameter_;
    const DWORD id_;
    KEVENT done_;
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
    std::atomic<int> priority_{THREAD_PRIORITY_NORMAL};
    std::thread host_;
};

// The start routine of _beginthreadex has another signature; this carries it.
struct CrtStart {
    unsigned (*start)(void*);
    void* argument;
};

DWORD RunCrtStart(LPVOID parameter) {
    const CrtStart call = *static_cast<CrtStart*>(parameter);
    delete static_cast<CrtStart*>(parameter);
    return call.start(call.argument);
}

}  // namespace

DWORD KzWinNewThreadId() {
    return g_nextThreadId.fetch_add(4);
}

void KzWinBindThreadId(DWORD id) {
    t_threadId = id;
}

std::size_t KzWinLiveThreads(ULONG processId) {
    std::lock_guard<std::mutex> hold(g_liveLock);
    auto it = g_liveThreads.find(processId);
    return it == g_liveThreads.end() ? 0 : it->second;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((creationFlags & CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto* thread = new ThreadObject(KzWinCurrentProcess(), start, parameter);
    HANDLE handle = KzWinCurrentProcess()->OpenHandle(thread, kThreadAllAccess);
    if (!thread->Start()) {
        KzWinCurrentProcess()->CloseHandle(handle);
        KzObDereference(thread);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr) {
        *threadId = thread->Id();
    }
    KzObDereference(thread);  // the handle and the running thread hold it now
    return handle;
}

std::uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* argument,
                              unsigned initFlag, unsigned* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* call = new CrtStart{start, argument};
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, stackSize, RunCrtStart, call, initFlag, &id);
    if (handle == nullptr) {
        delete call;
        return 0;
    }
    if (threadId != nullptr) {
        *threadId = id;
    }
    return reinterpret_cast<std::uintptr_t>(handle);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
    auto object = KzWinReferenceHandle<ThreadObject>(thread, &g_threadType);
    if (!object || exitCode == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto object = KzWinReferenceHandle<ThreadObject>(thread, &g_threadType);
    if (!object) {
        return FALSE;
    }
    const bool known = priority == THREAD_PRIORITY_LOWEST ||
                       priority == THREAD_PRIORITY_BELOW_NORMAL ||
                       priority == THREAD_PRIORITY_NORMAL || priority == 1 ||
                       priority == THREAD_PRIORITY_HIGHEST ||
                       priority == THREAD_PRIORITY_TIME_CRITICAL || priority == -15;
    if (!known) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    object->Priority().store(priority);
    return TRUE;
}

int GetThreadPriority(HANDLE thread) {
    auto object = KzWinReferenceHandle<ThreadObject>(thread, &g_threadType);
    return object ? object->Priority().load() : THREAD_PRIORITY_ERROR_RETURN;
}

DWORD GetCurrentThreadId() {
    if (t_threadId == 0) {
        t_threadId = KzWinNewThreadId();  // a thread the stand-in did not start (a test's own)
    }
    return t_threadId;
}

DWORD GetCurrentProcessId() {
    return KzWinCurrentProcess()->Id();
}
