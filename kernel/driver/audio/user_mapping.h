// Memory descriptors for driver buffers that are shown to a user process: a descriptor of one
// non-paged buffer, the view of that buffer in the process that was current when it was mapped,
// and its removal, which only that process can do.
//
// The system's stand-in has one address space: the view of a buffer in a process is the buffer's
// own address, remembered with the process that owns it. Mapping needs a user process (from a
// system thread it fails, as a mapping that is allowed to fail does); removing a view from
// another process is a bug check, as it is on the real system.
#pragma once

#include <cstdint>

class KzProcess;

// The mapping of a buffer may fail instead of stopping the system.
inline constexpr std::uint16_t KZ_MDL_MAPPING_CAN_FAIL = 0x2000;
inline constexpr std::uint16_t KZ_MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

struct KzMdl {
    void* buffer = nullptr;        // start of the described buffer
    std::uint32_t length = 0;      // bytes described
    std::uint32_t byteOffset = 0;  // offset of the buffer in its first page
    std::uint16_t flags = 0;
    KzProcess* viewProcess = nullptr;  // process holding a view, or null
    void* view = nullptr;              // the page-aligned start of that view
};

// A descriptor of `length` bytes at `buffer`; null without memory or for a null buffer.
KzMdl* KzMdlAllocate(void* buffer, std::uint32_t length);
// Marks the buffer as non-paged pool (nothing to lock).
void KzMdlBuildForNonPagedPool(KzMdl* mdl);
// Maps the described pages into the current process: the page-aligned start of the view, or
// null when there is no user process (only with KZ_MDL_MAPPING_CAN_FAIL set; without it, a bug
// check) or the descriptor is already mapped.
void* KzMdlMapIntoCurrentProcess(KzMdl* mdl);
// Removes the view; the current process must be the one that holds it.
void KzMdlUnmap(void* view, KzMdl* mdl);
// Frees the descriptor (any view must be gone).
void KzMdlFree(KzMdl* mdl);
