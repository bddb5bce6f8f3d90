// KzAudTasks: one thread that waits on an event the audio driver signals and
// runs a list of callbacks each time it is signalled. Each callback carries
// the context it is for (its driver object), so the thread never has to look
// its object up through a process-wide pointer.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "asio/driver/kz_lock.h"
#include "platform/win32/sync.h"

using KzAudTaskCallback = void (*)(void* context);

class KzAudTasks {
  public:
    // How long Stop waits for the thread before it leaves it to end alone.
    static constexpr DWORD kStopWaitMs = 300000;

    KzAudTasks();
    ~KzAudTasks();
    KzAudTasks(const KzAudTasks&) = delete;
    KzAudTasks& operator=(const KzAudTasks&) = delete;

    // The event to wait on; owned by the caller, set before Start.
    void SetNotificationEvent(HANDLE event);
    // Sets the enabled flag of the entry with this callback and context, or
    // appends one.
    void RegisterCallback(bool enabled, KzAudTaskCallback callback, void* context);
    // Refuses when a thread exists. The priority class is not changed: the
    // host process keeps its own.
    bool Start(int threadPriority, DWORD priorityClass);
    // Signals the thread to end and waits for it (never terminates it).
    void Stop();
    bool IsRunning() const { return thread_ != nullptr; }
    std::size_t CallbackCount();

  private:
    struct Entry {
        bool enabled;
        KzAudTaskCallback callback;
        void* context;
    };
    // What the thread uses: kept alive by the thread itself, so a thread left
    // to end on its own never reads a freed object.
    struct State {
        KzLockWin32 lock;
        std::vector<Entry> entries;
        HANDLE stopEvent = nullptr;
        HANDLE notification = nullptr;
        std::atomic<bool> stopping{false};
        ~State();
    };
    static unsigned ThreadProc(void* argument);

    std::shared_ptr<State> state_;
    HANDLE thread_ = nullptr;
    unsigned threadId_ = 0;
};
