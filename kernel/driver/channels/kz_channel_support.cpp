/*
 * Writes fields of the channel reply block at fixed offsets, maps and unmaps non-paged buffers in
 * user processes, and keeps a fixed table of process-exit watchers behind one mutex. The process
 * notify routine is registered when the first watcher is added and removed with the last. On each
 * exit it calls every watcher's handler while holding the same mutex that adding and removing
 * take.
 */
#include "kernel/driver/channels/kz_channel_support.h"

#include <cstring>

#include "platform/kit/kernel_mutex.h"

namespace {

constexpr std::uint32_t kValueOffset = 0;
constexpr std::uint32_t kStatusOffset = 32;
constexpr std::uint32_t kAddressOffset32 = 36;
constexpr std::uint32_t kAddressOffset64 = 40;

// Room for every channel (64) and client hub (4) the driver makes.
constexpr std::uint32_t kMaxWatchers = 68;

struct Watcher {
    void* owner;
    KzProcessExitHandler handler;
};

// The live watchers; the notify routine is registered while any exists.
struct ExitWatch {
    KernelMutex mutex;
    Watcher watchers[kMaxWatchers] = {};
    std::uint32_t count = 0;
};

ExitWatch& Watch() {
    static ExitWatch watch;
    return watch;
}

VOID OnProcessNotify(HANDLE, HANDLE, BOOLEAN create) {
    if (create) {
        return;
    }
    PEPROCESS process = PsGetCurrentProcess();
    ExitWatch& watch = Watch();
    watch.mutex.Wait();
    for (std::uint32_t i = 0; i < watch.count; ++i) {
        // The mutex stays held across the handlers, so removing a watcher waits until any handler
        // call in progress has returned.
        watch.watchers[i].handler(watch.watchers[i].owner, process);
    }
    watch.mutex.Release();
}

}  // namespace

void KzReply::WriteU32(std::uint8_t* reply, std::uint32_t value) {
    std::memcpy(reply + kValueOffset, &value, sizeof(value));
}

void KzReply::WriteStatus(std::uint8_t* reply, std::int32_t status) {
    std::memcpy(reply + kStatusOffset, &status, sizeof(status));
}

void KzReply::WriteUserAddress(std::uint8_t* reply, const void* address, bool is32) {
    const auto value = reinterpret_cast<std::uint64_t>(address);
    // A 32-bit caller's address fits its own pointer width, so only the low half is stored, at its
    // own offset.
    if (is32) {
        const auto low = static_cast<std::uint32_t>(value);
        std::memcpy(reply + kAddressOffset32, &low, sizeof(low));
    } else {
        std::memcpy(reply + kAddressOffset64, &value, sizeof(value));
    }
}

PVOID KzMapIntoCaller(PMDL mdl) {
    // The flag is set only for this call and taken off afterwards, so the descriptor is left as it
    // was.
    mdl->MdlFlags |= MDL_MAPPING_CAN_FAIL;
    MmBuildMdlForNonPagedPool(mdl);
    PVOID user =
        MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
    mdl->MdlFlags &= ~MDL_MAPPING_CAN_FAIL;
    return user;
}

void KzUnmapFromOwner(PVOID userAddress, PMDL mdl, PEPROCESS owner) {
    if (PsGetCurrentProcess() == owner) {
        MmUnmapLockedPages(userAddress, mdl);
        return;
    }
    KAPC_STATE attach;
    KeStackAttachProcess(owner, &attach);
    MmUnmapLockedPages(userAddress, mdl);
    KeUnstackDetachProcess(&attach);
}

bool KzWatchProcessExits(void* owner, KzProcessExitHandler handler) {
    ExitWatch& watch = Watch();
    watch.mutex.Wait();
    const bool room = watch.count < kMaxWatchers;
    if (room) {
        // Only the first watcher registers the routine, so it is registered once however many
        // watchers follow.
        if (watch.count == 0) {
            PsSetCreateProcessNotifyRoutine(&OnProcessNotify, FALSE);
        }
        watch.watchers[watch.count++] = Watcher{owner, handler};
    }
    watch.mutex.Release();
    return room;
}

void KzUnwatchProcessExits(void* owner) {
    ExitWatch& watch = Watch();
    watch.mutex.Wait();
    for (std::uint32_t i = 0; i < watch.count; ++i) {
        if (watch.watchers[i].owner == owner) {
            // The last entry moves into the freed slot, so watcher order is not kept; only the
            // first entry for owner is removed.
            watch.watchers[i] = watch.watchers[--watch.count];
            if (watch.count == 0) {
                PsSetCreateProcessNotifyRoutine(&OnProcessNotify, TRUE);
            }
            break;
        }
    }
    watch.mutex.Release();
}
