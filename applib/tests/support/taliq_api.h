// The library's exports as a program reaches them: called directly, or
// looked up in the loaded module by name. And a listener that the client
// callbacks fill, which a test waits on.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "applib/taliq/kz_taliq.h"
#include "platform/win32/win32.h"

// Each field's type comes from the export's own declaration, so a signature change breaks the
// build rather than a call. The scenario calls only through this table.
struct TaliqApi {
    decltype(&TaliqInit) init;
    decltype(&TaliqExit) exit;
    decltype(&TaliqGetVersionA) getVersionA;
    decltype(&TaliqGetVersionW) getVersionW;
    decltype(&TaliqGetLastErrorA) getLastErrorA;
    decltype(&TaliqGetLastErrorW) getLastErrorW;
    decltype(&TaliqVersionToString) versionToString;
    decltype(&TaliqLaunchTrellup) launchTrellup;
    decltype(&TaliqGetNumHardwareDevices) getNumHardwareDevices;
    decltype(&TaliqGetHardwareDeviceInfo) getHardwareDeviceInfo;
    decltype(&TaliqCommandInterface) commandInterface;
};

// Aggregate initialisation is positional, so this order must match the fields'.
inline TaliqApi DirectTaliqApi() {
    return {TaliqInit,
            TaliqExit,
            TaliqGetVersionA,
            TaliqGetVersionW,
            TaliqGetLastErrorA,
            TaliqGetLastErrorW,
            TaliqVersionToString,
            TaliqLaunchTrellup,
            TaliqGetNumHardwareDevices,
            TaliqGetHardwareDeviceInfo,
            TaliqCommandInterface};
}

// One client record as a callback heard it: which callback, on which thread.
struct HeardRecord {
    int callback;  // 1 first, 2 second
    int kind, value1, value2, user;
    std::string text;
    DWORD thread;
    // Text and thread are left out, so expected lists can hold "" and 0. Those two are checked
    // separately.
    bool operator==(const HeardRecord& o) const {
        return callback == o.callback && kind == o.kind && value1 == o.value1 &&
               value2 == o.value2 && user == o.user;
    }
};

// Callbacks are plain functions, so the static pair forwards to the one listener registered in
// active_. A newer listener takes over from an older one.
class ClientListener {
  public:
    // An auto-reset event, unset at first.
    ClientListener() : heard_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) { active_ = this; }
    ~ClientListener() {
        active_ = nullptr;
        CloseHandle(heard_);
    }
    static void First(const TaliqClientRecord* record, int user) { active_->Add(1, record, user); }
    static void Second(const TaliqClientRecord* record, int user) { active_->Add(2, record, user); }

    // Waits on the machine's clock until `count` records were heard.
    bool WaitFor(std::size_t count) {
        // One signal can stand for several records, so the count is checked again after each wake.
        // If nothing arrives within 20000 ms, the wait gives false.
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (records_.size() >= count) {
                    return true;
                }
            }
            if (WaitForSingleObject(heard_, 20000) != WAIT_OBJECT_0) {
                return false;
            }
        }
    }
    // Returns a copy, so the caller reads without holding the lock.
    std::vector<HeardRecord> Records() {
        std::lock_guard<std::mutex> hold(lock_);
        return records_;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        records_.clear();
    }

  private:
    void Add(int callback, const TaliqClientRecord* record, int user) {
        // The record carries the text's address as an integer. A null address is kept as "".
        const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(record->text));
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The thread recorded is the one running the callback.
            records_.push_back({callback, record->kind, record->value1, record->value2, user,
                                text != nullptr ? text : "", GetCurrentThreadId()});
        }
        // Signalled after the lock is released, so the waiter can take it at once.
        SetEvent(heard_);
    }

    static inline ClientListener* active_ = nullptr;
    std::mutex lock_;
    std::vector<HeardRecord> records_;
    HANDLE heard_;
};
