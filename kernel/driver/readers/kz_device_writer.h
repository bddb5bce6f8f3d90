// The device writer: sends a buffer to an OUT pipe as a train of URBs of at
// most 64 bytes (length / 64 full ones, then the rest), each on its own IRP,
// without waiting for them; each piece's completion frees what it used. The
// writer's mutex keeps the trains of one pipe from interleaving. The
// per-model controls send their framed device messages through it.
#pragma once

#include "platform/kernel/nt_types.h"
#include "shared/kz_result.h"

class KernelMutex;
class UsbPipe;

inline constexpr ULONG KZ_DEVICE_WRITE_PIECE = 64;
// How long a write waits for the writer's mutex.
inline constexpr ULONG KZ_DEVICE_WRITE_MUTEX_MS = 3000;

// What a writer writes to (owned by the per-model control).
struct KzDeviceWriter {
    UsbPipe* pipe = nullptr;
    KernelMutex* mutex = nullptr;  // may be absent
};

// 0 when every piece went out. KZ_E_WRONG_IRQL above APC_LEVEL,
// KZ_E_INVALIDARG without data or writer, KZ_E_TIMEOUT when the mutex stays
// taken for 3 s (KZ_E_FAIL for any other wait failure), KZ_E_NO_DEVICE for
// a pipe without a device, KZ_E_OUTOFMEMORY, or KZ_E_FAIL when a piece could
// not be submitted (the train ends there; earlier pieces still go out).
KzResult WriteDevicePipe(const void* data, ULONG length, KzDeviceWriter* writer);
