// KzBwEventWaiter: the proxy command client's wait for the device proxy's
// removal and arrival events. Run registers five events with the proxy (it
// keeps the removal and the arrival one), waits on the thread its owner gives
// it and calls the callback for each (0 removal, 1 arrival, 2 the spare
// event), until it is stopped; then it clears the proxy's events again.
#pragma once

#include <cstdint>

#include "devmgr/support/kzdm_critical_section.h"
#include "platform/win32/win32.h"

class KzBwControl;

// fn(code, context): 0 the device's command endpoint went, 1 it came, 2 the spare event.
using KzBwNotifyCallback = void (*)(std::uint32_t code, void* context);

inline constexpr std::uint32_t KZ_BW_NOTIFY_REMOVAL = 0;
inline constexpr std::uint32_t KZ_BW_NOTIFY_ARRIVAL = 1;
inline constexpr std::uint32_t KZ_BW_NOTIFY_SPARE = 2;
// How long Stop waits for a running loop to end.
inline constexpr DWORD KZ_BW_WAITER_STOP_MS = 5000;

class KzBwEventWaiter {
  public:
    explicit KzBwEventWaiter(KzBwControl& owner);
    // Stops the loop and closes the events.
    ~KzBwEventWaiter();
    KzBwEventWaiter(const KzBwEventWaiter&) = delete;
    KzBwEventWaiter& operator=(const KzBwEventWaiter&) = delete;

    void SetCallback(KzBwNotifyCallback fn, void* context);
    // The loop, on the caller's thread; false when it ended on a failed wait
    // or registration. With no callback (Stop came before the loop began)
    // it answers true at once: a loop nobody listens to could only be ended
    // by another Stop.
    bool Run();
    // Drops the callback; a running loop is told to stop and waited for, at
    // most 5000 ms. False when it did not end in that time (reported in the
    // trace; the loop ends by itself once its callback returns). From the
    // loop's own thread (a callback) it only tells the loop to stop.
    bool Stop();
    bool IsRunning();

  private:
    enum Event { kStop, kRemoval, kSpareA, kArrival, kSpareB, kDone, kEvents };
    bool Loop();
    void Call(std::uint32_t code);

    KzBwControl& owner_;
    HANDLE events_[kEvents] = {};
    KzDMCriticalSection lock_;  // the callback, its context and the loop's state
    KzBwNotifyCallback fn_ = nullptr;
    void* context_ = nullptr;
    bool running_ = false;
    DWORD loopThread_ = 0;
};
