// KzQeMIDIQuery: the system-exclusive request and reply object of the
// CatrixQe-family units, which keep their routing mode and monitor level in
// the unit. Set and query messages go out through the device's direct-MIDI
// service; the service's listener thread hands every system-exclusive message
// to ParseQeSysExReply, which stores a value reply and signals the UI thread
// waiting in a query, or calls the notice callback for the unit's notice.
//
// Threads: the UI thread owns the service binding and the last error. The
// reply value and the notice callback are atomics, since the listener reads
// and writes them while the UI thread does; the listener writes the value
// before it signals the event, and the UI thread reads it only after its wait
// succeeded. No lock is taken.
#pragma once

#include <atomic>
#include <cstdint>

#include "controlpanel/applet/kz_os_wrappers.h"
#include "controlpanel/catrixqe/kz_qe_sysex.h"

class KzDirectMidiService;

// No value reply within the wait (the applet's own result code).
inline constexpr std::uint32_t KZ_E_MIDI_TIMEOUT = 0x8000900Cu;

inline constexpr std::uint32_t KZ_QE_REPLY_WAIT_MS = 1000;

using KzQeNoticeCallback = void (*)(void* context);

class KzQeMIDIQuery {
  public:
    KzQeMIDIQuery() = default;
    ~KzQeMIDIQuery();
    KzQeMIDIQuery(const KzQeMIDIQuery&) = delete;
    KzQeMIDIQuery& operator=(const KzQeMIDIQuery&) = delete;

    // Binds the service (a bound one is detached first) and opens its output,
    // then its input; the service stays bound even when opening failed.
    std::uint32_t Attach(KzDirectMidiService* service);
    // Closes input then output (input's close waits for a running callback) and forgets it.
    std::uint32_t Detach();
    bool IsAttached() const { return service_ != nullptr; }

    // The value the unit answers, or -1 (the last error says why).
    std::int32_t GetRoutingMode();
    std::int32_t GetMonitorLevel();
    std::uint32_t SetRoutingMode(std::uint32_t mode);
    std::uint32_t SetMonitorLevel(std::uint32_t level);

    void SetNoticeCallback(KzQeNoticeCallback callback, void* context);
    void ClearLastError() { lastError_ = 0; }
    std::uint32_t GetLastError() const { return lastError_; }

    // The listener's side (ParseQeSysExReply).
    void StoreReply(std::int32_t value);
    void Notice();

  private:
    static void OnShortMessage(std::uint32_t packed, void* context);
    static void OnSysEx(const std::uint8_t* bytes, std::uint32_t length, void* context);
    std::int32_t Query(std::uint8_t parameter, int attempts);
    std::uint32_t SendSet(std::uint8_t parameter, std::uint32_t value);

    KzDirectMidiService* service_ = nullptr;
    KzEvent_Win reply_;
    std::atomic<std::int32_t> value_{-1};
    std::atomic<KzQeNoticeCallback> notice_{nullptr};
    std::atomic<void*> noticeContext_{nullptr};
    std::uint32_t lastError_ = 0;
};

// Acts on one system-exclusive message from the unit (KzQeReadMessage): a
// notice calls the notice callback, a value stores it and signals the
// waiting query; anything else is ignored.
void ParseQeSysExReply(KzQeMIDIQuery* query, const std::uint8_t* bytes, std::uint32_t length);

// The library's one query, made with the main dialog and gone with it: the
// event it waits on belongs to the program the applet runs in.
KzQeMIDIQuery* KzQeQuery();
void KzQeQueryCreate();
void KzQeQueryDestroy();
