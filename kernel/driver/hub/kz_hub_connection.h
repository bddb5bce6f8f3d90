// One record of the client hub's connection table. A connection owns one
// record per registration: the first holds the buffer and events, extra
// registrations (another notification kind) share them.
#pragma once

#include <cstdint>

#include "platform/io/mdl.h"
#include "platform/io/process.h"
#include "platform/kernel/event.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spin_lock.h"
#include "shared/kz_client_ids.h"

struct KzHubConnection : public KzPoolObject {
    PKEVENT dataEvent = nullptr;
    PKEVENT replyEvent = nullptr;
    PKEVENT readyEvent = nullptr;
    PMDL mdl = nullptr;
    std::uint8_t* buffer = nullptr;
    std::uint32_t bufferSize = 0;
    bool delivering = false;
    bool stopped = true;
    PVOID userAddress = nullptr;
    std::uint64_t notifyTarget = 0;
    std::uint64_t notifyContext = 0;
    std::uint8_t notifyKind = 0;
    bool is64Bit = false;
    KzClientId clientId = 0;
    std::uint32_t serial = 0;
    std::uint32_t index = 0;
    PEPROCESS process = nullptr;  // the opener; its buffer is mapped there
    // Extra registrations share the first record's buffer and events.
    bool ownsResources = true;
    std::uint64_t token = 0;  // never reused: names the record in the ring
};

// Holds a spin lock of the hub for a scope.
class KzHubSpinGuard {
  public:
    explicit KzHubSpinGuard(KSPIN_LOCK* lock) : lock_(lock) { KeAcquireSpinLock(lock_, &irql_); }
    ~KzHubSpinGuard() { KeReleaseSpinLock(lock_, irql_); }
    KzHubSpinGuard(const KzHubSpinGuard&) = delete;
    KzHubSpinGuard& operator=(const KzHubSpinGuard&) = delete;

  private:
    KSPIN_LOCK* lock_;
    KIRQL irql_ = PASSIVE_LEVEL;
};
