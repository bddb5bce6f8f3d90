// MDLs and user views of non-paged pool: each view maps the pool block's
// shared pages a second time (mremap of length 0 duplicates a shared mapping).
#include "platform/io/mdl.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include <sys/mman.h>

#include "platform/io/process.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"

namespace {

constexpr ULONG kMdlTag = KzPoolTag("Mdl ");

// One user mapping of an MDL: kernelPages is the page-aligned pool start, userPages the second
// mapping of the same bytes, and processId is copied for bug-check and leak messages.
struct View {
    KzProcess* process;
    ULONG processId;
    PMDL mdl;
    char* userPages;  // start of the view
    SIZE_T bytes;     // whole pages
    const char* kernelPages;
};

// Shared by every function below under one mutex: live holds current views, leaks keeps text for
// views removed by a process rundown, and failMappings makes new user mappings fail.
struct ViewState {
    std::mutex lock;
    std::vector<View> live;
    std::vector<std::string> leaks;  // torn down at a process exit
    bool failMappings = false;
};

ViewState& Views() {
    // A function-local static is initialised once even with concurrent first callers, and this
    // object is never deleted.
    static ViewState* state = new ViewState;  // outlives every static object
    return *state;
}

SIZE_T PagesSpanned(const MDL* mdl) {
    // The end of the described bytes is rounded up to whole pages from StartVa: with 4096-byte
    // pages, ByteOffset 100 and ByteCount 5000 end at 5100, spanning 8192 bytes.
    const SIZE_T end = mdl->ByteOffset + mdl->ByteCount;
    return (end + KZ_PAGE_SIZE - 1) / KZ_PAGE_SIZE * KZ_PAGE_SIZE;
}

std::string Describe(const View& view) {
    // snprintf truncates a line longer than the buffer instead of overrunning it.
    char line[160];
    std::snprintf(line, sizeof line, "  %zu bytes of pool at %p mapped at %p in process %lu",
                  static_cast<std::size_t>(view.bytes), static_cast<const void*>(view.kernelPages),
                  static_cast<void*>(view.userPages), static_cast<unsigned long>(view.processId));
    return line;
}

// A second mapping of `bytes` at `pages`, below 4 GiB when asked.
char* DuplicatePages(const char* pages, SIZE_T bytes, bool below4GiB) {
    void* source = const_cast<char*>(pages);
    void* view = MAP_FAILED;
    if (below4GiB) {
        // The low mapping takes two steps: reserve an inaccessible anonymous range with MAP_32BIT,
        // then move the duplicate onto it with MREMAP_FIXED, which replaces the reservation; if
        // the move fails the reservation is released.
        void* place =
            mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (place == MAP_FAILED) {
            return nullptr;
        }
        view = mremap(source, 0, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, place);
        if (view == MAP_FAILED) {
            munmap(place, bytes);
        }
    } else {
        // Otherwise the kernel picks any address for the duplicate.
        view = mremap(source, 0, bytes, MREMAP_MAYMOVE);
    }
    return view == MAP_FAILED ? nullptr : static_cast<char*>(view);
}

}  // namespace

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   struct _IRP* irp) {
    if (secondaryBuffer || chargeQuota || irp != nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "IoAllocateMdl: the stand-in offers no secondary buffers or quota charging");
    }
    // A null address or zero length yields null without allocating.
    if (virtualAddress == nullptr || length == 0) {
        return nullptr;
    }
    auto* mdl = static_cast<PMDL>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
    if (mdl == nullptr) {
        return nullptr;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(virtualAddress);
    *mdl = MDL{};
    mdl->Size = sizeof(MDL);
    // Example with 4096-byte pages: address 0x12345 gives StartVa 0x12000 and ByteOffset 0x345;
    // the zeroing above leaves MdlFlags and MappedSystemVa clear.
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~(KZ_PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(address & (KZ_PAGE_SIZE - 1));
    mdl->ByteCount = length;
    return mdl;
}

VOID IoFreeMdl(PMDL mdl) {
    if (mdl == nullptr) {
        return;
    }
    {
        ViewState& state = Views();
        std::lock_guard<std::mutex> hold(state.lock);
        // An MDL with a live user view bug-checks; the search holds the lock, and the pool free
        // runs after it is released.
        for (const View& view : state.live) {
            if (view.mdl == mdl) {
                KzBugCheck(PROCESS_HAS_LOCKED_PAGES,
                           "IoFreeMdl of an MDL whose pages are still mapped in process %lu",
                           static_cast<unsigned long>(view.processId));
            }
        }
    }
    ExFreePoolWithTag(mdl, kMdlTag);
}

VOID MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->MappedSystemVa = static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE accessMode, MEMORY_CACHING_TYPE,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG) {
    if (accessMode == KernelMode) {
        // Kernel mode returns the original address and records no view; MmUnmapLockedPages
        // recognises that address and does nothing.
        return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
    }
    if (requestedAddress != nullptr) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "MmMapLockedPagesSpecifyCache: the stand-in maps at no requested address");
    }
    const auto* pages = static_cast<const char*>(mdl->StartVa);
    const SIZE_T bytes = PagesSpanned(mdl);
    // The view covers PagesSpanned bytes from StartVa, so those whole pages must all belong to one
    // pool block.
    if (!KzPoolIsInPageBlock(pages, bytes)) {
        KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                   "user mapping of %zu bytes at %p, which are not whole pages of one non-paged "
                   "pool block: the program would see the neighbouring pool",
                   static_cast<std::size_t>(bytes), mdl->StartVa);
    }
    KzProcess* process = KzGetCurrentProcess();
    ViewState& state = Views();
    // No current process, or failMappings set, fails the mapping without calling DuplicatePages,
    // and the short circuit below keeps a null process from being dereferenced.
    bool fail = process == nullptr;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        fail = fail || state.failMappings;
        // An MDL may have one live view at a time; this check holds the lock, but the mapping
        // itself is made after it is dropped.
        for (const View& view : state.live) {
            if (view.mdl == mdl) {
                KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                           "MmMapLockedPagesSpecifyCache of an MDL that is already mapped");
            }
        }
    }
    char* user = fail ? nullptr : DuplicatePages(pages, bytes, process->WordSize() == 32);
    if (user == nullptr) {
        // A failure returns null when MDL_MAPPING_CAN_FAIL is set or bugCheckOnFailure is zero,
        // and bug-checks otherwise.
        if ((mdl->MdlFlags & MDL_MAPPING_CAN_FAIL) == 0 && bugCheckOnFailure != 0) {
            KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                       "a user mapping failed without MDL_MAPPING_CAN_FAIL");
        }
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(state.lock);
    state.live.push_back(View{process, process->Id(), mdl, user, bytes, pages});
    // ByteOffset is added so the returned pointer lines up with the original address inside the
    // duplicate pages.
    return user + mdl->ByteOffset;
}

PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE accessMode) {
    return MmMapLockedPagesSpecifyCache(mdl, accessMode, MmCached, nullptr, TRUE,
                                        NormalPagePriority);
}

VOID MmUnmapLockedPages(PVOID baseAddress, PMDL mdl) {
    if (baseAddress == static_cast<char*>(mdl->StartVa) + mdl->ByteOffset) {
        return;  // the system address: nothing was mapped
    }
    ViewState& state = Views();
    View found{};
    {
        std::lock_guard<std::mutex> hold(state.lock);
        auto it = state.live.begin();
        // The view is found by its MDL and the exact address the map call returned; an address
        // matching no live view bug-checks, as does unmapping from another process.
        while (it != state.live.end() &&
               !(it->mdl == mdl && it->userPages + mdl->ByteOffset == baseAddress)) {
            ++it;
        }
        if (it == state.live.end()) {
            KzBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION,
                       "MmUnmapLockedPages of %p, which is not a live view of that MDL",
                       baseAddress);
        }
        if (it->process != KzGetCurrentProcess()) {
            KzBugCheck(INVALID_PROCESS_ATTACH_ATTEMPT,
                       "MmUnmapLockedPages outside the process %lu that holds the view",
                       static_cast<unsigned long>(it->processId));
        }
        // The entry is copied and erased under the lock; munmap then runs on the copy after
        // release.
        found = *it;
        state.live.erase(it);
    }
    munmap(found.userPages, found.bytes);
}

std::size_t KzMmViewsOfRange(const void* start, SIZE_T bytes) {
    const auto* first = static_cast<const char*>(start);
    ViewState& state = Views();
    std::lock_guard<std::mutex> hold(state.lock);
    std::size_t count = 0;
    for (const View& view : state.live) {
        // Half-open overlap: a view of [0x1000, 0x3000) counts for a range starting at 0x2fff but
        // not for one starting at 0x3000.
        if (view.kernelPages < first + bytes && first < view.kernelPages + view.bytes) {
            ++count;
        }
    }
    return count;
}

std::size_t KzMmViewsOfProcess(const KzProcess* process) {
    ViewState& state = Views();
    std::lock_guard<std::mutex> hold(state.lock);
    std::size_t count = 0;
    for (const View& view : state.live) {
        count += view.process == process ? 1 : 0;
    }
    return count;
}

std::size_t KzMmLiveViewCount() {
    ViewState& state = Views();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.live.size();
}

void KzMmFailUserMappings(bool on) {
    ViewState& state = Views();
    std::lock_guard<std::mutex> hold(state.lock);
    // Affects only later user-mode mappings; existing views stay in place.
    state.failMappings = on;
}

void KzMmRundownProcess(KzProcess* process) {
    std::vector<View> gone;
    {
        ViewState& state = Views();
        std::lock_guard<std::mutex> hold(state.lock);
        for (auto it = state.live.begin(); it != state.live.end();) {
            // Each view of the exiting process leaves live but is kept as a leak line, so the
            // report still names it; its pages are unmapped after the lock is released.
            if (it->process == process) {
                gone.push_back(*it);
                state.leaks.push_back(Describe(*it) + " (left at the process's exit)");
                it = state.live.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const View& view : gone) {
        munmap(view.userPages, view.bytes);
    }
}

std::string KzMmViewLeakReport() {
    ViewState& state = Views();
    std::lock_guard<std::mutex> hold(state.lock);
    // An empty string means neither live views nor rundown leaks remain.
    if (state.live.empty() && state.leaks.empty()) {
        return "";
    }
    std::string report =
        std::to_string(state.live.size() + state.leaks.size()) + " user mapping(s) leaked:\n";
    for (const View& view : state.live) {
        report += Describe(view) + "\n";
    }
    for (const std::string& line : state.leaks) {
        report += line + "\n";
    }
    return report;
}

void KzMmClearViewLeaks() {
    ViewState& state = Views();
    std::lock_guard<std::mutex> hold(state.lock);
    // Only rundown lines are cleared; live views still appear in the next report.
    state.leaks.clear();
}
