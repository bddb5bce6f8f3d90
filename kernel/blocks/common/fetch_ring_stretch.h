// Fetching the stretches of a delay line a call will read and write into the cache at the
// call's start. A patch's many long lines together outgrow the cache, and between two calls of
// one block the host and the other blocks run: the stretch is then out of the cache, and a loop
// that reads it sample after sample waits on one line at a time. Fetched together, the lines
// arrive at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/blocks/common/fetch_stretch.h"
#include "kernel/engine/block.h"
#include "kernel/engine/delay_line.h"

// Reads a value and drops it: the read's memory comes into the caches, and unlike a prefetch,
// the read is never dropped.
[[gnu::always_inline]] inline void KzTouch(const float& value) {
    const float v = value;
    asm volatile("" : : "x"(v));
}

// `count` samples of a ring from index `from` on, wrapping at its end.
struct KzRingStretch {
    std::uint32_t from = 0;
    std::uint32_t count = 0;
};

// Most samples a stretch takes: what three blocks of reads cover. A call that reads farther
// apart (a fast and deep modulation) has the stretch from its farthest read on fetched; with at
// least 4 x KZ_BLOCK_FRAMES samples in a ring (below that KzFetchStretch leaves it alone), every
// address KzFetchStretch fetches for such a stretch lies in the ring.
inline constexpr std::uint32_t KZ_FETCH_MOST_SAMPLES = 3 * KZ_BLOCK_FRAMES;

// The stretch a call reads when its first read lies `firstBack` samples behind index `position`
// of a ring of `length` samples and its last `lastBack` behind it (a later frame's read counted
// from the same index: its delay less its frame), each read taking its sample and the one before.
// Reads in between are taken to lie between the two, as a slowly moving delay's do. Delays are
// limited to [0, length - 1] as floats; a NaN delay or an empty ring gives an empty stretch.
inline KzRingStretch KzReadStretch(std::uint32_t length, std::uint32_t position, float firstBack,
                                   float lastBack) {
    if (length == 0 || position >= length || firstBack != firstBack || lastBack != lastBack) {
        return {};
    }
    const float top = static_cast<float>(length - 1);
    float farthest = firstBack > lastBack ? firstBack : lastBack;
    float nearest = firstBack > lastBack ? lastBack : firstBack;
    farthest = farthest < 0.0f ? 0.0f : (farthest > top ? top : farthest);
    nearest = nearest < 0.0f ? 0.0f : (nearest > top ? top : nearest);
    // From the sample before the farthest read's to the nearest read's own (1 to length back).
    const std::uint32_t farBack = static_cast<std::uint32_t>(farthest) + 1;
    const std::uint32_t nearBack = static_cast<std::uint32_t>(nearest);
    std::uint32_t count = farBack - nearBack + 1;
    if (count > KZ_FETCH_MOST_SAMPLES) {
        count = KZ_FETCH_MOST_SAMPLES;
    }
    if (count > length) {
        count = length;
    }
    std::uint32_t from = position + (length - farBack);
    if (from >= length) {
        from -= length;
    }
    return {from, count};
}

// The stretch a call of `frames` frames writes from index `position` on (at most
// KZ_FETCH_MOST_SAMPLES of it); empty for an empty ring or a position outside it.
inline KzRingStretch KzWriteStretch(std::uint32_t length, std::uint32_t position,
                                    std::uint32_t frames) {
    if (position >= length) {
        return {};
    }
    std::uint32_t count = frames < KZ_FETCH_MOST_SAMPLES ? frames : KZ_FETCH_MOST_SAMPLES;
    if (count > length) {
        count = length;
    }
    return {position, count};
}

// The ring index of a stretch's last sample (the stretch not empty, its start in the ring).
inline std::uint32_t KzStretchLast(std::uint32_t length, KzRingStretch stretch) {
    const std::uint32_t room = length - stretch.from;
    return stretch.count <= room ? stretch.from + stretch.count - 1 : stretch.count - room - 1;
}

// Fetches a stretch of a ring; nothing for an empty one. Changes nothing the block computes.
// A prefetch whose page is not in the address cache may be dropped (on this host most were): the
// stretch's first and last samples are read as well, which brings their pages in (a stretch
// spans two pages at most), and the call's later reads of it then find their pages.
[[gnu::always_inline]] inline void KzFetchRingStretch(const float* ring, std::uint32_t length,
                                                      KzRingStretch stretch) {
    if (ring == nullptr || stretch.count == 0 || length < 4 * KZ_BLOCK_FRAMES ||
        stretch.from >= length) {
        return;  // as KzFetchStretch: a short line stays in the cache
    }
    KzFetchStretch(ring, length, stretch.from, stretch.count);
    KzTouch(ring[stretch.from]);
    KzTouch(ring[KzStretchLast(length, stretch)]);
}

// A stretch of a ring as at most two runs of indexes: `head` samples from its start on, then
// `wrapped` from index 0 on where it runs past the ring's end. A stretch longer than the ring
// takes the ring once; an empty ring, an empty stretch or a start outside the ring take nothing.
struct KzStretchRuns {
    std::uint32_t head = 0;
    std::uint32_t wrapped = 0;
};

inline KzStretchRuns KzRunsOfStretch(std::uint32_t length, KzRingStretch stretch) {
    if (stretch.from >= length) {
        return {};
    }
    const std::uint32_t count = stretch.count < length ? stretch.count : length;
    const std::uint32_t room = length - stretch.from;
    return count <= room ? KzStretchRuns{count, 0} : KzStretchRuns{room, count - room};
}

// Fetches the cache lines `count` floats from `p` on lie in, one fetch a line.
[[gnu::always_inline]] inline void KzFetchFloatLines(const float* p, std::uint32_t count) {
    const char* const at = reinterpret_cast<const char*>(p);
    const std::size_t skew = reinterpret_cast<std::uintptr_t>(at) & 63;
    const std::size_t bytes = skew + std::size_t{count} * sizeof(float);
    for (std::size_t k = 0; k < bytes; k += 64) {
        __builtin_prefetch(at - skew + k, 1);
    }
}

// Fetches the lines of a stretch of a ring and nothing around it (KzFetchRingStretch's 16
// samples before and after are not taken), whatever the ring's length; nothing for an empty
// one. Where a call's reads and writes are known to the sample, this costs the fewest fetches
// where the lines are already in the cache. Changes nothing the block computes.
// (Kept inline always: a function holding nothing but prefetches is one the compiler may drop
// whole, as having no effect.)
[[gnu::always_inline]] inline void KzFetchStretchLines(const float* ring, std::uint32_t length,
                                                       KzRingStretch stretch) {
    if (ring == nullptr) {
        return;
    }
    const KzStretchRuns runs = KzRunsOfStretch(length, stretch);
    KzFetchFloatLines(ring + stretch.from, runs.head);
    KzFetchFloatLines(ring, runs.wrapped);
}

// Fetches a line's stretches for a call of `frames` frames that writes a sample each frame and,
// before each write, reads at a delay from `least` to `most` samples behind that frame's write
// position (as the line's reads count them).
[[gnu::always_inline]] inline void KzFetchLineCall(const KzDelayLine& line, float least, float most,
                                                   std::uint32_t frames) {
    const std::uint32_t length = line.Length();
    const std::uint32_t position = line.Position();
    const float later = frames != 0 ? static_cast<float>(frames - 1) : 0.0f;
    KzFetchRingStretch(line.Ring(), length, KzWriteStretch(length, position, frames));
    KzFetchRingStretch(line.Ring(), length, KzReadStretch(length, position, most, least - later));
}

// Fetches the `bytes` bytes from `p` on (a block's own state, say). Changes nothing.
[[gnu::always_inline]] inline void KzFetchBytes(const void* p, std::size_t bytes) {
    const char* const from = static_cast<const char*>(p);
    for (std::size_t at = 0; at < bytes; at += 64) {
        __builtin_prefetch(from + at, 1);
    }
}
