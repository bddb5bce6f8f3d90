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

// Joins each of `count` fetches into the one before it where it starts on that one's lines or
// the line after them (a chain's children, made one after another, mostly lie so): one loop a
// run of objects in place of one an object, whose ends the processor mispredicts. Answers how
// many fetches are left, first to last in the same order; no line is left out.
inline std::uint32_t KzJoinStateFetches(KzStateFetch* fetches, std::uint32_t count) {
    std::uint32_t n = 0;
    for (std::uint32_t f = 0; f < count; ++f) {
        if (n != 0) {
            KzStateFetch& last = fetches[n - 1];
            const char* const end = last.at + last.lines * KZ_STATE_FETCH_LINE_BYTES;
            const char* const next = fetches[f].at;
            if (next >= last.at && next <= end + KZ_STATE_FETCH_LINE_BYTES) {
                const char* const nextEnd = next + fetches[f].lines * KZ_STATE_FETCH_LINE_BYTES;
                const char* const joinedEnd = nextEnd > end ? nextEnd : end;
                last.lines =
                    static_cast<std::uint32_t>((joinedEnd - last.at) / KZ_STATE_FETCH_LINE_BYTES);
                continue;
            }
        }
        fetches[n++] = fetches[f];
    }
    return n;
}

// Fetches every line of `count` objects into the second-level cache, four lines a turn (up to
// three past an object's end: a fetch touches nothing and faults on no address). Not into the
// first: fetched two steps ahead, a pair of chains' objects would push the running block's own
// lines out of it, and a patch whose state is still in the second level paid for every fetch
// (about 1.5% of variant 9's heaviest patch alone with them taken to the first level, against
// 0 to 1% here). An instruction the compiler must keep: gcc 12 dropped `__builtin_prefetch`
// loops like this one from the run loop at -O2 and above.
[[gnu::always_inline]] inline void KzFetchStates(const KzStateFetch* fetches, std::uint32_t count) {
    constexpr std::uint32_t kLine = KZ_STATE_FETCH_LINE_BYTES;
    for (std::uint32_t f = 0; f < count; ++f) {
        const char* p = fetches[f].at;
        const char* const end = p + fetches[f].lines * kLine;
        for (; p < end; p += 4 * kLine) {
            asm volatile("prefetcht1 %0" : : "m"(p[0]));
            asm volatile("prefetcht1 %0" : : "m"(p[kLine]));
            asm volatile("prefetcht1 %0" : : "m"(p[2 * kLine]));
            asm volatile("prefetcht1 %0" : : "m"(p[3 * kLine]));
        }
    }
}
