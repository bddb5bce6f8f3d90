// KzBlockArena: the memory a chain's children are built in, one after another in the order the
// chain runs them, so that a call that finds them out of the cache reads a few pages in one
// direction (the hardware's stream and adjacent-line fetches then bring them in ahead) instead
// of one heap block per child. Chunks of kChunkBytes (more for a larger object) come from
// new (std::nothrow) like every other allocation of the engine, so the allocation-failure sweep
// counts and fails them; a chunk that cannot be had fails the object that needed it, as its own
// new would have.
//
// The arena owns memory only: whoever builds an object in it ends it with KzDestroyBlock (its
// destructor, no delete) before the arena goes. Building and ending never happen while the
// objects are processed.
#pragma once

#include <cstddef>
#include <cstdint>

class KzBlock;

class KzBlockArena {
  public:
    // Holds a 0x20c chain's children (about 8.6 KB) in one chunk.
    static constexpr std::size_t kChunkBytes = 16384;
    // Every object starts on a cache line of its own.
    static constexpr std::size_t kObjectAlign = 64;

    KzBlockArena() = default;
    KzBlockArena(const KzBlockArena&) = delete;
    KzBlockArena& operator=(const KzBlockArena&) = delete;
    ~KzBlockArena();

    // `bytes` at an alignment of at least kObjectAlign (align a power of two), following the
    // previous object; null without memory.
    void* Take(std::size_t bytes, std::size_t align);
    // Whether p lies in one of the arena's chunks.
    bool Owns(const void* p) const;
    // Memory handed out by the last Take given back (an object whose construction was
    // refused); memory of any other object stays until the arena goes.
    void GiveBack(const void* p);

    // The arena the creators build in: set only while a chain's children are created
    // (KzBlockArenaScope), which neither waits nor yields, so no other context sees it.
    static KzBlockArena* Current();

  private:
    friend class KzBlockArenaScope;

    struct Chunk;
    Chunk* chunks_ = nullptr;  // the newest first
    std::size_t lastStart_ = 0;
};

// Makes `arena` the current arena for its lifetime (null: the heap), then restores the one
// before it.
class KzBlockArenaScope {
  public:
    explicit KzBlockArenaScope(KzBlockArena* arena);
    ~KzBlockArenaScope();
    KzBlockArenaScope(const KzBlockArenaScope&) = delete;
    KzBlockArenaScope& operator=(const KzBlockArenaScope&) = delete;

  private:
    KzBlockArena* previous_;
};
