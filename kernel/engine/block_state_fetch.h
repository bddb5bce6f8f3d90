// Fetching a block's whole state into the cache a step or two ahead of its call. A patch's
// blocks together outgrow the cache, and between two calls of one block the host and the other
// blocks run: a call then finds its object out of the cache and waits on its lines one after
// another, most of them where its loop first reads them. Fetched while the blocks before it run,
// they arrive beside that work. The list of what to fetch is made where the run order is planned
// (never while processing), so that processing reads it from one dense array. Changes nothing.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

// The cache lines of one object: `lines` lines from the line `at` lies on.
struct KzStateFetch {
    const char* at = nullptr;
    std::uint32_t lines = 0;
};

inline constexpr std::uint32_t KZ_STATE_FETCH_LINE_BYTES = 64;
// What a block of unknown size has fetched: its head (table pointer, host and buses).
inline constexpr std::uint32_t KZ_STATE_FETCH_HEAD_LINES = 3;
// Most lines one object takes (8 KB): the largest block objects' calls touch a small part of them.
inline constexpr std::uint32_t KZ_STATE_FETCH_MOST_LINES = 128;

// The lines of `block`'s object (its head only where its size is not known).
inline KzStateFetch KzStateFetchOf(const KzBlock& block) {
    const auto address = reinterpret_cast<std::uintptr_t>(&block);
    const std::uint32_t skew = static_cast<std::uint32_t>(address % KZ_STATE_FETCH_LINE_BYTES);
    const std::uint32_t bytes = block.objectBytes != 0
                                    ? block.objectBytes
                                    : KZ_STATE_FETCH_HEAD_LINES * KZ_STATE_FETCH_LINE_BYTES - skew;
    std::uint32_t lines =
        (skew + bytes + KZ_STATE_FETCH_LINE_BYTES - 1) / KZ_STATE_FETCH_LINE_BYTES;
    if (lines > KZ_STATE_FETCH_MOST_LINES) {
        lines = KZ_STATE_FETCH_MOST_LINES;
    }
    return {reinterpret_cast<const char*>(address - skew), lines};
}

// Writes the objects of `block` and of its parts (and theirs), in that order, into `out`, at
// most `room` of them; answers how many it wrote. Null blocks and empty parts write nothing.
inline std::uint32_t KzCollectStateFetches(const KzBlock* block, KzStateFetch* out,
                                           std::uint32_t room) {
    if (block == nullptr || room == 0) {
        return 0;
    }
    out[0] = KzStateFetchOf(*block);
    std::uint32_t n = 1;
    for (std::uint32_t i = 0; i < block->PartCount() && n < room; ++i) {
        n += KzCollectStateFetches(block->Part(i), out + n, room - n);
    }
    return n;
}

// Fetches every line of `count` objects. An instruction the compiler must keep: gcc 12 dropped
// `__builtin_prefetch` loops like this one from the run loop at -O2 and above.
[[gnu::always_inline]] inline void KzFetchStates(const KzStateFetch* fetches, std::uint32_t count) {
    for (std::uint32_t f = 0; f < count; ++f) {
        const char* const at = fetches[f].at;
        const char* const end = at + fetches[f].lines * KZ_STATE_FETCH_LINE_BYTES;
        for (const char* p = at; p < end; p += KZ_STATE_FETCH_LINE_BYTES) {
            asm volatile("prefetcht0 %0" : : "m"(*p));
        }
    }
}
