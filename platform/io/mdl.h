// Memory descriptor lists and the mapping of non-paged pool into a user
// process, as a driver shares a buffer with a program.
//
// A user view is a second mapping of the same pages at another address: the
// buffer's pages come from whole-page non-paged pool blocks (platform/kernel/
// pool.h), and a view of them lives in one simulated process. A 32-bit
// process gets its view below 4 GiB. A view is removed only in the process
// that holds it; freeing pool or an MDL that a view still shows is a bug
// check. When a process exits, the views its drivers left are torn down with
// its address space and kept in a list of leaks that KzMmViewLeakReport shows
// (with the views still live), so a driver that forgets one is caught.
#pragma once

#include <cstddef>
#include <string>

#include "platform/kernel/nt_types.h"

class KzProcess;
struct _IRP;

inline constexpr SIZE_T KZ_PAGE_SIZE = 4096;

inline constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
inline constexpr CSHORT MDL_MAPPING_CAN_FAIL = 0x2000;

typedef struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;  // page-aligned start of the described range
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1 } MEMORY_CACHING_TYPE;
inline constexpr ULONG NormalPagePriority = 16;

// A descriptor of `length` bytes at `virtualAddress` (null without memory or
// for a null address or length 0). Secondary buffers and quota charging are
// not offered: pass FALSE and no IRP.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   struct _IRP* irp);
VOID IoFreeMdl(PMDL mdl);
VOID MmBuildMdlForNonPagedPool(PMDL mdl);
// KernelMode answers the buffer's own address. UserMode maps the pages into
// the current process and answers the view's address (plus the byte offset):
// null when there is no user process or the stand-in's injected failure is on
// and MDL_MAPPING_CAN_FAIL is set (without it a failure is a bug check), and
// a bug check when the range is not whole-page non-paged pool (a program
// would see the neighbouring pool) or the MDL is already mapped.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode,
                                   MEMORY_CACHING_TYPE cacheType, PVOID requestedAddress,
                                   ULONG bugCheckOnFailure, ULONG priority);
PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE accessMode);
// Removes a user view; the current process must hold it.
VOID MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);

// --- the stand-in's own calls ------------------------------------------------------------
// Live views showing any byte of [start, start + bytes).
std::size_t KzMmViewsOfRange(const void* start, SIZE_T bytes);
std::size_t KzMmViewsOfProcess(const KzProcess* process);
std::size_t KzMmLiveViewCount();
// Every later user mapping fails while on (as a mapping that may fail does).
void KzMmFailUserMappings(bool on);
// Process exit: tears down the views still in `process` and records them as leaks.
void KzMmRundownProcess(KzProcess* process);
// The live views and the views torn down at a process exit since the last
// KzMmClearViewLeaks, one line each; "" when there are none.
std::string KzMmViewLeakReport();
void KzMmClearViewLeaks();
