// User threads: a host thread per user thread, started through the one seam
// (user_thread_host.cpp), with a thread object that the handle names; the
// threads of each process that have not ended, the safe form of a
// terminating stop, and what a process's end does about threads still
// running.
#include "platform/win32/threads.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/io/unicode_string.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/fiber_local.h"
#include "platform/kernel/mutex.h"
#include "platform/win32/user_process.h"
#include "platform/win32/user_threads.h"
#include "platform/win32/user_waitable.h"

namespace {

OBJECT_TYPE g_threadType{"Thread"};
constexpr ACCESS_MASK kThreadAllAccess = 0x001FFFFF;

std::atomic<DWORD> g_nextThreadId{0x1000};
KzFiberLocal<DWORD> g_threadId;
DWORD& ThreadId() {
    return *g_threadId;
}

class ThreadObject;

// A thread that has not ended, and who left it running after a time-out
// (empty while nobody has).
struct LiveThread {
    ThreadObject* object;
    std::string leftBy;
};

std::mutex g_liveLock;
std::map<ULONG, std::map<DWORD, LiveThread>> g_liveThreads;  // by process id, thread id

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
        if (host_.Joinable()) {
            if (host_.IsCurrent()) {
                // The thread dropped the last reference itself, at its very end: joined once it
                // has returned.
                host_.ReapLater();
            } else {
                host_.Join();
            }
        }
    }
    PVOID DispatcherObject() override { return &done_; }

    DWORD Id() const { return id_; }
    ULONG ProcessId() const { return processId_; }
    DWORD ExitCode() const { return exitCode_.load(); }
    std::atomic<int>& Priority() { return priority_; }

    bool Start() {
        KzObReference(this);  // the running thread's own reference
        Live(true);
        const std::string name =
            "user thread " + std::to_string(id_) + " of process " + std::to_string(processId_);
        if (!KzWinStartHostThread(host_, name, [this] { Run(); })) {
            Live(false);
            KzObDereference(this);
            return false;
        }
        return true;
    }

  private:
    // Listed from its start until its routine has returned. The running
    // thread holds a reference all that time, so a listed object is alive.
    void Live(bool running) {
        std::lock_guard<std::mutex> hold(g_liveLock);
        auto& threads = g_liveThreads[processId_];
        if (running) {
            threads[id_] = LiveThread{this, {}};
        } else {
            threads.erase(id_);
        }
    }

    void Run() {
        KzProcessScope scope(process_);
        KzWinBindThreadId(id_);
        const DWORD code = start_(parameter_);
        KzRundownMutants();  // what it still owns is abandoned to the next waiter
        KzWinThreadEnding(id_);
        exitCode_.store(code);
        Live(false);  // before the signal: whoever joins sees the thread gone
        KeSetEvent(&done_, IO_NO_INCREMENT, FALSE);
        KzObDereference(this);
    }

    KzProcess* const process_;
    const ULONG processId_ = process_->Id();
    const LPTHREAD_START_ROUTINE start_;
    const LPVOID parameter_;
    const DWORD id_;
    KEVENT done_;
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
    std::atomic<int> priority_{THREAD_PRIORITY_NORMAL};
    KzParticipantThread host_;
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

std::string Describe(DWORD id, const LiveThread& thread) {
    std::string text = "user thread " + std::to_string(id);
    if (!thread.leftBy.empty()) {
        text += " (left running after a time-out in " + thread.leftBy + ")";
    }
    return text;
}

// A process cannot end while a thread of it runs (the thread still uses the
// process), and a thread is never terminated: the process's end waits a
// bounded time for its threads to return, with a message naming them, and
// stops the program with another when one is still running then. So a thread
// left after a time-out shows at the end of its process, not as a deadlock of
// the whole machine.
void WaitForThreadsAtProcessEnd(HANDLE, HANDLE processId, BOOLEAN create) {
    if (create) {
        return;
    }
    const auto id = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(processId));
    std::vector<std::pair<std::string, KzObRef<ThreadObject>>> running;
    {
        std::lock_guard<std::mutex> hold(g_liveLock);
        auto it = g_liveThreads.find(id);
        if (it == g_liveThreads.end()) {
            return;
        }
        for (const auto& [threadId, thread] : it->second) {
            KzObReference(thread.object);
            running.emplace_back(Describe(threadId, thread), KzObRef<ThreadObject>(thread.object));
        }
        if (running.empty()) {
            g_liveThreads.erase(it);
            return;
        }
    }
    const std::string process = KzToUtf8(KzWinCurrentProcess()->Name());
    std::string names;
    for (const auto& [name, object] : running) {
        names += (names.empty() ? "" : ", ") + name;
    }
    std::fprintf(stderr,
                 "Win32 stand-in: process %s (id %u) ends while %zu of its threads still run: "
                 "%s; it waits up to %u ms for them to return (a thread is never terminated)\n",
                 process.c_str(), static_cast<unsigned>(id), running.size(), names.c_str(),
                 static_cast<unsigned>(KZ_WIN_PROCESS_END_GRACE_MS));
    const ULONGLONG deadline = KzClockNowMs() + KZ_WIN_PROCESS_END_GRACE_MS;
    for (const auto& [name, object] : running) {
        const ULONGLONG now = KzClockNowMs();
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(static_cast<LONGLONG>(deadline > now ? deadline - now : 0));
        if (KeWaitForSingleObject(object->DispatcherObject(), UserRequest, UserMode, FALSE,
                                  &timeout) == STATUS_TIMEOUT) {
            std::fprintf(stderr,
                         "Win32 stand-in: %s of process %s still runs %u ms after its process "
                         "ended; a process cannot end while its thread runs, and the thread is "
                         "never terminated: make it return when asked to stop\n",
                         name.c_str(), process.c_str(),
                         static_cast<unsigned>(KZ_WIN_PROCESS_END_GRACE_MS));
            std::abort();
        }
    }
    std::lock_guard<std::mutex> hold(g_liveLock);
    g_liveThreads.erase(id);
}

void WatchProcessEnds() {
    static std::once_flag once;
    std::call_once(once,
                   [] { PsSetCreateProcessNotifyRoutine(WaitForThreadsAtProcessEnd, FALSE); });
}

}  // namespace

DWORD KzWinNewThreadId() {
    return g_nextThreadId.fetch_add(4);
}

void KzWinBindThreadId(DWORD id) {
    ThreadId() = id;
}

std::size_t KzWinLiveThreads(ULONG processId) {
    std::lock_guard<std::mutex> hold(g_liveLock);
    auto it = g_liveThreads.find(processId);
    return it == g_liveThreads.end() ? 0 : it->second.size();
}

std::vector<std::string> KzWinLeftThreads(ULONG processId) {
    std::lock_guard<std::mutex> hold(g_liveLock);
    std::vector<std::string> lines;
    auto it = g_liveThreads.find(processId);
    if (it != g_liveThreads.end()) {
        for (const auto& [threadId, thread] : it->second) {
            if (!thread.leftBy.empty()) {
                lines.push_back(Describe(threadId, thread));
            }
        }
    }
    return lines;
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
    WatchProcessEnds();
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

DWORD KzWinWaitOrLeaveThread(HANDLE thread, DWORD milliseconds, const char* caller) {
    auto object = KzWinReferenceHandle<ThreadObject>(thread, &g_threadType);
    if (!object) {
        return WAIT_FAILED;
    }
    const DWORD result = WaitForSingleObject(thread, milliseconds);
    if (result != WAIT_TIMEOUT) {
        return result;
    }
    {
        std::lock_guard<std::mutex> hold(g_liveLock);
        auto& threads = g_liveThreads[object->ProcessId()];
        auto it = threads.find(object->Id());
        if (it == threads.end()) {
            return WAIT_OBJECT_0;  // it returned just after the wait gave up
        }
        it->second.leftBy = caller != nullptr ? caller : "a stop";
    }
    std::fprintf(stderr,
                 "Win32 stand-in: user thread %u did not end within %u ms (%s); it is left "
                 "to end on its own, never terminated\n",
                 static_cast<unsigned>(object->Id()), static_cast<unsigned>(milliseconds),
                 caller != nullptr ? caller : "a stop");
    return WAIT_TIMEOUT;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    auto object = KzWinReferenceHandle<ThreadObject>(thread, &g_threadType);
    if (!object) {
        return FALSE;
    }
    const bool known =
        priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_LOWEST ||
        priority == THREAD_PRIORITY_BELOW_NORMAL || priority == THREAD_PRIORITY_NORMAL ||
        priority == THREAD_PRIORITY_ABOVE_NORMAL || priority == THREAD_PRIORITY_HIGHEST ||
        priority == THREAD_PRIORITY_TIME_CRITICAL;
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
    if (ThreadId() == 0) {
        ThreadId() = KzWinNewThreadId();  // a thread the stand-in did not start (a test's own)
    }
    return ThreadId();
}

DWORD GetCurrentProcessId() {
    return KzWinCurrentProcess()->Id();
}
