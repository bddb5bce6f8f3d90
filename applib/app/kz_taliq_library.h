// The library's process-wide state behind its exports, the client records
// the application's callbacks receive, and the two functions that join the
// message thread and the application object to them.
#pragma once

#include <atomic>
#include <cstdint>

#include "applib/app/kz_taliq_event.h"
#include "applib/support/kz_string_ex.h"
#include "platform/win32/win_types.h"
#include "shared/kz_taliq_api.h"

class KzAppTaliq;
class KzThreadMsgQueue;

struct KzTaliqLibrary {
    std::uint32_t refCount = 0;
    std::int32_t lastResult = 0;
    // Read by the message thread and the device manager's monitor thread
    // while the application's thread may clear them.
    std::atomic<TaliqClientCallback> first{nullptr};
    std::atomic<TaliqClientCallback> second{nullptr};
    std::atomic<int> user{0};
    std::atomic<KzAppTaliq*> application{nullptr};
    HMODULE module = nullptr;
    KzThreadMsgQueue* messages = nullptr;
};

// The one state of this process (of this copy of the library).
KzTaliqLibrary& TaliqLibrary();

// The client notifier: progress records (0x80010016) and device records
// (0x81080005, 0x81080006) reach the first, then the second callback.
std::uint32_t TaliqClientNotify(const KzTaliqEventQItem& record);
// The message thread's handler: the application object's DispatchEvents.
void TaliqDispatchHandler(void* user, std::uint32_t message, std::uint32_t a, std::uint32_t b);
// The message text of a result (empty without an application object).
KzStringEx TaliqResultText(std::uint32_t code);
// Calls both callbacks with the record (a null one is skipped); `text`
// becomes the record's text word for the call.
void TaliqCallClients(TaliqClientRecord record, const KzStringEx* text);
