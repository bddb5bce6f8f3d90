// Fibers on x86-64: a switch saves the callee-saved registers and the
// floating-point control words on the running stack, stores the stack
// pointer in the record of the fiber it leaves and loads the other one's.
#include "platform/kernel/fiber.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KZ_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KZ_FIBER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KZ_FIBER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KZ_FIBER_TSAN 1
#endif
#endif

#if defined(KZ_FIBER_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(KZ_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__x86_64__)
#error "the fiber switch is written for x86-64"
#endif

// kz_fiber_switch_context(save, load): saves the caller's context on its stack
// and its stack pointer in *save, then resumes the context whose stack
// pointer is `load`.
asm(R"(
    .text
    .globl kz_fiber_switch_context
    .hidden kz_fiber_switch_context
    .type kz_fiber_switch_context, @function
kz_fiber_switch_context:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size kz_fiber_switch_context, .-kz_fiber_switch_context
)");

extern "C" void kz_fiber_switch_context(void** save, void* load);

namespace {

// Fiber stacks: address space only until touched, so sized like a host
// thread's rather than tight; the sanitizers' frames are several times larger.
#if defined(KZ_FIBER_ASAN) || defined(KZ_FIBER_TSAN)
constexpr std::size_t kStackBytes = std::size_t{16} << 20;
#else
constexpr std::size_t kStackBytes = std::size_t{4} << 20;
#endif

constexpr int kSlots = 64;

// The C++ runtime's per-thread exception state (the caught exceptions, most
// recent first, and the count of exceptions thrown and not yet caught).
struct EhGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

EhGlobals* RuntimeEhGlobals() {
    return reinterpret_cast<EhGlobals*>(abi::__cxa_get_globals());
}

struct LocalTable {
    void* values[kSlots] = {};
};

std::atomic<int> g_slotCount{0};
void (*g_destroy[kSlots])(void*) = {};
void (*g_finalize[kSlots])(void*) = {};

// The storage of ended fibers' values of the slots that keep it (KzFiberLocalNewSlot), up to a
// few dozen a slot, for the values of the fibers that follow. The machine's threads start and end
// by the dozen at every device start and removal, and each made its scheduler record anew, an
// allocation and a free a thread that the sanitizers keep books on.
constexpr std::size_t kSpareStorageASlot = 64;

struct SpareStorage {
    std::mutex lock;
    std::vector<void*> slots[kSlots];
};

SpareStorage& Spares() {
    static auto* spares = new SpareStorage;  // kept to the end: fibers end at the process's exit
    return *spares;
}

enum class KeepStorage { No, Yes };

// Ends a value: its storage goes to the slot's spares when the slot keeps storage and there is
// room, else it is freed with the value.
void EndValue(int slot, void* value, KeepStorage keep) {
    if (keep == KeepStorage::Yes && g_finalize[slot] != nullptr) {
        g_finalize[slot](value);
        {
            SpareStorage& spares = Spares();
            std::lock_guard<std::mutex> guard(spares.lock);
            std::vector<void*>& spare = spares.slots[slot];
            if (spare.size() < kSpareStorageASlot) {
                spare.push_back(value);
                return;
            }
        }
        ::operator delete(value);
        return;
    }
    g_destroy[slot](value);
}

// Destroys every value; a destructor that makes a value again (it reads
// another fiber-local) has it destroyed in the next round.
void DestroyFiberLocals(LocalTable& table, KeepStorage keep = KeepStorage::No) {
    for (bool any = true; any;) {
        any = false;
        for (int slot = kSlots - 1; slot >= 0; --slot) {
            if (void* value = std::exchange(table.values[slot], nullptr)) {
                EndValue(slot, value, keep);
                any = true;
            }
        }
    }
}

}  // namespace

struct KzFiber {
    std::uint64_t id = 0;
    bool root = false;
    bool ended = false;
    void* sp = nullptr;  // while switched out
    void* mapping = nullptr;
    std::size_t mappingBytes = 0;
    // The stack's bounds (learnt for a root when it is first left).
    const void* stackBottom = nullptr;
    std::size_t stackBytes = 0;
    void* asanFakeStack = nullptr;
    void* tsanFiber = nullptr;
    EhGlobals eh{};
    std::function<void()> body;
    LocalTable* locals = nullptr;  // a root uses its host thread's
};

namespace {

std::atomic<std::uint64_t> g_nextId{1};
std::atomic<std::size_t> g_alive{0};
std::atomic<KzFiberEndHandler> g_endHandler{nullptr};

thread_local KzFiber* t_current = nullptr;   // the running context (null: no fibers here)
thread_local KzFiber* t_previous = nullptr;  // the context that switched to the running one
thread_local KzFiber* t_dead = nullptr;      // an ended fiber, freed by the next one to run
thread_local KzFiber* t_root = nullptr;      // the host thread's own context, once it runs fibers

// The host thread's fiber-local values; once they are gone (the thread's
// thread-local objects are destroyed at its end, the main thread's before the
// static ones), late readers get a table of their own kept to the process's end.
struct HostLocals {
    LocalTable table;
    ~HostLocals();
};
thread_local HostLocals t_hostLocals;
thread_local bool t_hostLocalsGone = false;
thread_local LocalTable* t_lateLocals = nullptr;
// The host thread's table once made, through a plain pointer: every use of t_hostLocals itself
// first checks the object's construction (a call of the compiler's own), and the machine's main
// thread reads its IRQL, its spin locks and its process through here for every request it sends.
thread_local LocalTable* t_hostTable = nullptr;

HostLocals::~HostLocals() {
    t_hostTable = nullptr;
    t_hostLocalsGone = true;
    DestroyFiberLocals(table);
}

LocalTable* LateFiberLocals() {
    static std::mutex lock;
    static auto* kept = new std::vector<LocalTable*>;  // reachable to the end: not a leak
    if (t_lateLocals == nullptr) {
        t_lateLocals = new LocalTable;
        std::lock_guard<std::mutex> guard(lock);
        kept->push_back(t_lateLocals);
    }
    return t_lateLocals;
}

#if defined(KZ_FIBER_ASAN)
// Whether a page of the shadow holds only zeros. Not instrumented: the shadow has no shadow.
// Eight words or-ed together before each test: most resident pages are clean (cleared at an
// earlier fiber's end and kept mapped) and read whole, and a test after every word kept the
// compiler from reading them a vector at a time.
__attribute__((no_sanitize("address"))) bool ShadowPageClean(std::uintptr_t shadow,
                                                             std::uintptr_t page) {
    constexpr std::size_t kWordsATest = 8;
    const auto* word = reinterpret_cast<const std::uint64_t*>(shadow);
    for (std::size_t i = 0; i < page / sizeof(std::uint64_t); i += kWordsATest) {
        std::uint64_t any = 0;
        for (std::size_t k = 0; k < kWordsATest; ++k) {
            any |= word[i + k];
        }
        if (any != 0) {
            return false;
        }
    }
    return true;
}

// Frames that never returned leave their red zones poisoned; the next mapping there must read
// clean. The stack's shadow is an eighth of it (2 MB), and clearing it by store touched every page
// of it at every fiber's end: the machine's threads end by the dozen at each device removal, and
// that was most of a removal's time under the sanitizer. The shadow is anonymous memory: a page of
// it nobody wrote is not resident and reads as zero (unpoisoned). So only the resident pages are
// cleared, by store (`mincore` says which: a few near the stack's top), and they stay mapped for
// the next fiber on the kept stack. Handing the whole range back instead (`madvise`) flushed every
// processor's mappings at each end and faulted the same pages in again at the next start: up to a
// tenth of a fresh-driver fuzz input. The parts of a page at either end are cleared by store too.
void UnpoisonStack(const void* bottom, std::size_t bytes) {
    std::size_t scale = 0;
    std::size_t offset = 0;
    __asan_get_shadow_mapping(&scale, &offset);
    const auto begin = reinterpret_cast<std::uintptr_t>(bottom);
    const std::uintptr_t end = begin + bytes;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t shadowBegin = ((begin >> scale) + offset + page - 1) & ~(page - 1);
    const std::uintptr_t shadowEnd = ((end >> scale) + offset) & ~(page - 1);
    auto memoryOf = [scale, offset](std::uintptr_t shadow) { return (shadow - offset) << scale; };
    // In chunks of a few hundred pages (a whole 16 MB stack's shadow), with the residency list
    // on the stack: a fiber may end after its host thread's own objects are gone.
    constexpr std::size_t kChunkPages = 512;
    unsigned char resident[kChunkPages];
    for (std::uintptr_t chunk = shadowBegin; chunk < shadowEnd; chunk += kChunkPages * page) {
        const std::uintptr_t chunkEnd = std::min(shadowEnd, chunk + kChunkPages * page);
        if (mincore(reinterpret_cast<void*>(chunk), chunkEnd - chunk, resident) != 0) {
            ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<const void*>(memoryOf(chunk)),
                                        memoryOf(chunkEnd) - memoryOf(chunk));
            continue;
        }
        // A resident page may be the system's shared zero page (only read so far): writing it
        // would fault in a page of its own, so only a page with something poisoned is cleared.
        for (std::size_t i = 0; chunk + i * page < chunkEnd; ++i) {
            const std::uintptr_t shadow = chunk + i * page;
            if ((resident[i] & 1) != 0 && !ShadowPageClean(shadow, page)) {
                ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<const void*>(memoryOf(shadow)),
                                            page << scale);
            }
        }
    }
    if (shadowBegin >= shadowEnd) {
        ASAN_UNPOISON_MEMORY_REGION(bottom, bytes);
        return;
    }
    const std::uintptr_t headEnd = memoryOf(shadowBegin);
    const std::uintptr_t tailBegin = memoryOf(shadowEnd);
    ASAN_UNPOISON_MEMORY_REGION(bottom, headEnd - begin);
    ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<const void*>(tailBegin), end - tailBegin);
}
#endif

// Ended fibers kept for the next ones, with their stacks (guard pages in place) and their tables
// of locals: the machine makes and ends its threads by the dozen at every device start and
// removal, and a new mapping for each cost its map, its guard, the first touch of its top pages
// and an unmap that flushes every processor's mappings, and the fiber and its table two
// allocations and frees that the sanitizers keep books on. Not under ThreadSanitizer, which keeps
// its own record of a stack's accesses.
#if !defined(KZ_FIBER_TSAN)
constexpr std::size_t kKeptFibers = 32;
#else
constexpr std::size_t kKeptFibers = 0;
#endif

std::mutex& KeptFibersLock() {
    static auto* lock = new std::mutex;  // kept to the end: fibers end at the process's exit too
    return *lock;
}

std::vector<KzFiber*>& KeptFibers() {
    static auto* kept = new std::vector<KzFiber*>;  // reachable to the end: not a leak
    return *kept;
}

KzFiber* TakeKeptFiber() {
    std::lock_guard<std::mutex> guard(KeptFibersLock());
    std::vector<KzFiber*>& kept = KeptFibers();
    if (kept.empty()) {
        return nullptr;
    }
    KzFiber* fiber = kept.back();
    kept.pop_back();
    return fiber;
}

void FreeFiber(KzFiber* fiber) {
#if defined(KZ_FIBER_TSAN)
    __tsan_destroy_fiber(fiber->tsanFiber);
#endif
#if defined(KZ_FIBER_ASAN)
    UnpoisonStack(fiber->stackBottom, fiber->stackBytes);
    __lsan_unregister_root_region(fiber->stackBottom, fiber->stackBytes);
#endif
    // What the end handler read of the fiber's locals after they were destroyed goes now: the
    // next fiber starts with none.
    DestroyFiberLocals(*fiber->locals, KeepStorage::Yes);
    {
        std::lock_guard<std::mutex> guard(KeptFibersLock());
        std::vector<KzFiber*>& kept = KeptFibers();
        if (kept.size() < kKeptFibers) {
            kept.push_back(fiber);
            return;
        }
    }
    munmap(fiber->mapping, fiber->mappingBytes);
    delete fiber->locals;
    delete fiber;
}

// First thing in a context that was switched to.
void AfterFiberSwitch(KzFiber* self) {
#if defined(KZ_FIBER_ASAN)
    KzFiber* from = t_previous;
    __sanitizer_finish_switch_fiber(self->asanFakeStack, &from->stackBottom, &from->stackBytes);
#else
    (void)self;
#endif
    if (KzFiber* dead = std::exchange(t_dead, nullptr)) {
        FreeFiber(dead);
    }
}

void SwitchFiber(KzFiber* from, KzFiber* to) {
    EhGlobals* eh = RuntimeEhGlobals();
    from->eh = *eh;
    *eh = to->eh;
    t_previous = from;
    t_current = to;
#if defined(KZ_FIBER_ASAN)
    // An ending fiber's fake stack goes with it.
    __sanitizer_start_switch_fiber(from->ended ? nullptr : &from->asanFakeStack, to->stackBottom,
                                   to->stackBytes);
#endif
#if defined(KZ_FIBER_TSAN)
    __tsan_switch_to_fiber(to->tsanFiber, 0);
#endif
    kz_fiber_switch_context(&from->sp, to->sp);
    AfterFiberSwitch(from);
}

void RunFiberBody(KzFiber* self) noexcept {
    self->body();  // an exception that leaves the body ends the process, as on a host thread
    self->body = nullptr;
}

extern "C" [[noreturn]] void KzFiberStart() {
    KzFiber* self = t_current;
    AfterFiberSwitch(self);
    RunFiberBody(self);
    DestroyFiberLocals(*self->locals, KeepStorage::Yes);
    KzFiber* next = g_endHandler.load()(self);
    if (next == nullptr || next == self) {
        std::fprintf(stderr, "an ending fiber has no fiber to go on with\n");
        std::abort();
    }
    self->ended = true;
    g_alive.fetch_sub(1);
    t_dead = self;
    SwitchFiber(self, next);
    std::abort();  // never resumed
}

}  // namespace

KzFiber* KzFiberRoot() {
    if (t_root == nullptr) {
        auto* root = new KzFiber;
        root->id = g_nextId.fetch_add(1);
        root->root = true;
#if defined(KZ_FIBER_TSAN)
        root->tsanFiber = __tsan_get_current_fiber();
#endif
        static std::mutex lock;
        static auto* roots = new std::vector<KzFiber*>;  // kept to the end: not a leak
        {
            std::lock_guard<std::mutex> guard(lock);
            roots->push_back(root);
        }
        t_root = root;
        t_current = root;
    }
    return t_root;
}

KzFiber* KzFiberCreate(std::function<void()> body) {
    KzFiberRoot();  // the creating thread runs fibers from now on
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = kStackBytes + page;
    KzFiber* fiber = TakeKeptFiber();
    if (fiber != nullptr) {
        void* mapping = fiber->mapping;
        LocalTable* locals = fiber->locals;
        *fiber = KzFiber{};
        fiber->mapping = mapping;
        fiber->locals = locals;
    } else {
        void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED) {
            throw std::system_error(errno, std::generic_category(), "fiber stack");
        }
        // The lowest page stays inaccessible: an overflow faults there.
        if (mprotect(mapping, page, PROT_NONE) != 0) {
            const int error = errno;
            munmap(mapping, bytes);
            throw std::system_error(error, std::generic_category(), "fiber stack guard");
        }
        fiber = new KzFiber;
        fiber->mapping = mapping;
        fiber->locals = new LocalTable;
    }
    fiber->id = g_nextId.fetch_add(1);
    fiber->mappingBytes = bytes;
    fiber->stackBottom = static_cast<char*>(fiber->mapping) + page;
    fiber->stackBytes = kStackBytes;
    fiber->body = std::move(body);
#if defined(KZ_FIBER_TSAN)
    fiber->tsanFiber = __tsan_create_fiber(0);
#endif
#if defined(KZ_FIBER_ASAN)
    // The leak check scans host threads' stacks, not ours: what a fiber still
    // waiting at the process's end holds in its frames is not a leak.
    __lsan_register_root_region(fiber->stackBottom, fiber->stackBytes);
#endif
    // The first switch "returns" into KzFiberStart as if it had been called:
    // the control words, six registers, the start address and a null return
    // address for it, from a 16-byte aligned top.
    auto* top = reinterpret_cast<std::uintptr_t*>(static_cast<char*>(fiber->mapping) + bytes);
    std::uint32_t controls[2];
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(controls[0]), "=m"(controls[1]));
    std::uintptr_t* sp = top;
    *--sp = 0;
    *--sp = reinterpret_cast<std::uintptr_t>(&KzFiberStart);
    for (int reg = 0; reg < 6; ++reg) {
        *--sp = 0;
    }
    *--sp = (static_cast<std::uintptr_t>(controls[1] & 0xFFFF) << 32) | controls[0];
    fiber->sp = sp;
    g_alive.fetch_add(1);
    return fiber;
}

void KzFiberSwitchTo(KzFiber* to) {
    KzFiberRoot();
    KzFiber* from = t_current;
    if (from == to) {
        return;
    }
    SwitchFiber(from, to);
}

KzFiber* KzFiberCurrent() {
    return t_current;
}

std::uint64_t KzFiberId(const KzFiber* fiber) {
    return fiber->id;
}

std::size_t KzFibersAlive() {
    return g_alive.load();
}

void KzFiberSetEndHandler(KzFiberEndHandler handler) {
    g_endHandler.store(handler);
}

int KzFiberLocalNewSlot(void (*destroy)(void*), void (*finalize)(void*)) {
    const int slot = g_slotCount.fetch_add(1);
    if (slot >= kSlots) {
        std::fprintf(stderr, "more than %d fiber-local values\n", kSlots);
        std::abort();
    }
    g_destroy[slot] = destroy;
    g_finalize[slot] = finalize;
    if (finalize != nullptr) {
        // Room for every spare up front: a value's end allocates nothing.
        SpareStorage& spares = Spares();
        std::lock_guard<std::mutex> guard(spares.lock);
        spares.slots[slot].reserve(kSpareStorageASlot);
    }
    return slot;
}

void* KzFiberLocalTakeStorage(int slot) {
    SpareStorage& spares = Spares();
    std::lock_guard<std::mutex> guard(spares.lock);
    std::vector<void*>& spare = spares.slots[slot];
    if (spare.empty()) {
        return nullptr;
    }
    void* storage = spare.back();
    spare.pop_back();
    return storage;
}

int KzFiberLocalNamedSlot(const char* name) {
    static std::mutex lock;
    static auto* named = new std::map<std::string, int>;  // kept to the end
    std::lock_guard<std::mutex> guard(lock);
    auto found = named->find(name);
    if (found != named->end()) {
        return found->second;
    }
    const int slot = KzFiberLocalNewSlot([](void* value) { ::operator delete(value); });
    named->emplace(name, slot);
    return slot;
}

void*& KzFiberLocalValue(int slot) {
    KzFiber* fiber = t_current;
    if (fiber != nullptr && fiber->locals != nullptr) {
        return fiber->locals->values[slot];
    }
    if (LocalTable* table = t_hostTable) {
        return table->values[slot];
    }
    if (!t_hostLocalsGone) {
        t_hostTable = &t_hostLocals.table;
        return t_hostTable->values[slot];
    }
    return LateFiberLocals()->values[slot];
}
