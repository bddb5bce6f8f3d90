// What a kernel-message client's listener thread shares with its client,
// held by both: the events handed to the driver, the stopping flag and the
// client itself while it keeps the thread. A listener left running after its
// stop time (inside a program's callback that does not return) may outlive
// the client; it then reads only this.
//
// The listener holds the link's lock while it works on the client and lets it
// go around a program's callback (KzKMsgClient::CallOutside). The client lets
// a late listener go by clearing `owner` under the lock: from then on the
// listener touches nothing of the client and ends when the callback returns.
#pragma once

#include <atomic>
#include <cstdint>

#include "devmgr/support/kzdm_critical_section.h"
#include "platform/win32/win_types.h"

class KzKMsgClient;

struct KzKMsgListenerLink {
    // Creates the events: data, wake and ready-for-data manual-reset, listener-ready
    // auto-reset, calls-idle manual-reset and signalled.
    KzKMsgListenerLink();
    ~KzKMsgListenerLink();  // closes them
    KzKMsgListenerLink(const KzKMsgListenerLink&) = delete;
    KzKMsgListenerLink& operator=(const KzKMsgListenerLink&) = delete;

    KzDMCriticalSection lock;
    KzKMsgClient* owner = nullptr;  // under the lock; null once the client let the listener go
    std::atomic<bool> stopping{false};
    std::atomic<DWORD> listenerThread{0};
    HANDLE dataEvent = nullptr;
    HANDLE wakeEvent = nullptr;
    HANDLE readyEvent = nullptr;
    HANDLE listenerReady = nullptr;
    // Program callbacks running outside the lock (under the lock), and an event signalled
    // while there are none.
    std::uint32_t calls = 0;
    HANDLE callsIdle = nullptr;
};
