/*
 * Hands out block memory by bumping through a list of chunks, newest first. Take carves from the
 * newest chunk or starts a new one, Owns tells whether a pointer lies in any chunk, and GiveBack
 * undoes only the most recent Take. KzDestroyBlock ends arena objects by their destructor alone
 * and heap objects by delete. The current arena is a thread-local pointer that KzBlockArenaScope
 * sets and then restores, so scopes nest.
 */
#include "kernel/engine/factory/block_arena.h"

#include <new>

#include "kernel/engine/factory/block_create_args.h"

struct KzBlockArena::Chunk {
    Chunk* next;
    std::size_t bytes;  // the whole chunk, this header included
    std::size_t used;   // from the chunk's start
    std::size_t align;  // what it was allocated with
};

namespace {

// Set by KzBlockArenaScope only; see KzBlockArena::Current.
thread_local KzBlockArena* t_current = nullptr;

constexpr std::size_t kHeaderBytes = KzBlockArena::kObjectAlign;
static_assert(sizeof(void*) * 4 <= kHeaderBytes, "the chunk header fits its line");

std::uintptr_t Address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}

// align must be a power of two; for example, RoundUp(164, 64) = 192.
std::size_t RoundUp(std::size_t n, std::size_t align) {
    return (n + align - 1) & ~(align - 1);
}

}  // namespace

// Each chunk is freed with the alignment it was allocated with, because the aligned delete must be
// given the same value.
KzBlockArena::~KzBlockArena() {
    while (chunks_ != nullptr) {
        Chunk* const next = chunks_->next;
        const std::size_t align = chunks_->align;
        chunks_->~Chunk();
        ::operator delete (static_cast<void*>(chunks_), std::align_val_t{align});
        chunks_ = next;
    }
}

void* KzBlockArena::Take(std::size_t bytes, std::size_t align) {
    if (align < kObjectAlign) {
        align = kObjectAlign;
    }
    // A zero size, an alignment that is not a power of two, or a request over 1 GiB answers null.
    if (bytes == 0 || (align & (align - 1)) != 0 || bytes > (std::size_t{1} << 30)) {
        return nullptr;
    }
    if (chunks_ != nullptr) {
        const std::uintptr_t base = Address(chunks_);
        // The absolute address is rounded, not the offset, so the object is aligned even when the
        // chunk was allocated with a smaller alignment. For example, used 164 at align 64 gives
        // start 192.
        const std::size_t start = RoundUp(base + chunks_->used, align) - base;
        // If the object does not fit, the rest of this chunk stays unused, because later Takes
        // look only at the new head.
        if (start + bytes <= chunks_->bytes) {
            chunks_->used = start + bytes;
            lastStart_ = start;
            return reinterpret_cast<char*>(chunks_) + start;
        }
    }
    // A new chunk, aligned as the object asks, its first object past the header.
    const std::size_t start = RoundUp(kHeaderBytes, align);
    const std::size_t need = start + bytes;
    // For example, 20000 bytes at align 64 need 20064, which gives a chunk of 20096 bytes instead
    // of 16384.
    const std::size_t chunkBytes = need > kChunkBytes ? RoundUp(need, kObjectAlign) : kChunkBytes;
    void* const memory = ::operator new (chunkBytes, std::align_val_t{align}, std::nothrow);
    if (memory == nullptr) {
        return nullptr;
    }
    chunks_ = new (memory) Chunk{chunks_, chunkBytes, need, align};
    lastStart_ = start;
    return static_cast<char*>(memory) + start;
}

bool KzBlockArena::Owns(const void* p) const {
    for (const Chunk* c = chunks_; c != nullptr; c = c->next) {
        // The header line is left out, so the chunk's own header address does not count as owned.
        if (Address(p) >= Address(c) + kHeaderBytes && Address(p) < Address(c) + c->bytes) {
            return true;
        }
    }
    return false;
}

void KzBlockArena::GiveBack(const void* p) {
    // Only the last object of the newest chunk can be given back; any other pointer leaves the
    // arena unchanged.
    if (chunks_ != nullptr && Address(p) == Address(chunks_) + lastStart_) {
        chunks_->used = lastStart_;
    }
}

KzBlockArena* KzBlockArena::Current() {
    return t_current;
}

KzBlockArenaScope::KzBlockArenaScope(KzBlockArena* arena) : previous_(t_current) {
    t_current = arena;
}

KzBlockArenaScope::~KzBlockArenaScope() {
    t_current = previous_;
}

void KzDestroyBlock(KzBlock* block, KzBlockArena* arena) {
    if (block == nullptr) {
        return;
    }
    // A block that no arena owns is taken as coming from the heap.
    if (arena != nullptr && arena->Owns(block)) {
        block->~KzBlock();
        arena->GiveBack(block);
        return;
    }
    delete block;
}
