// The library's process-wide state behind its exports, the client records
// the application's callbacks receive, and the two functions that join the
// message thread and the application object to them.
#pragma once

#include <atomic>
#include <cstdint>

#include "applib/app/kz_taliq_event.h"
#include "applib/support/kz_string_ex.h"
#include "platform/win32/win_types.h"

class KzAppTaliq;
class KzThreadMsgQueue;

// What a client callback receives: six 32-bit words, little-endian. The
// text word is the address of a terminated 8-bit text that stays readable
// for the duration of the call (the library is a 32-bit one: the address is
// below 4 GiB), or 0.
struct TaliqClientRecord {
    std::int32_t kind;  // 1 progress, 2 device
    std::int32_t value1;
    std::int32_t value2;
    std::int32_t reserved;
    std::uint32_t text;
    std::int32_t value4;
};
static_assert(sizeof(TaliqClientRecord) == 24);

using TaliqClientCallback = void (*)(const TaliqClientRecord* record, int user);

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
