// The allpass diffusers' loop as it ran before their stages ran side by side: a stage at a time
// over the whole run, staged in a local buffer, four samples at a time between wraps of its line.
// Kept as the reference of the diffusers' identity test.
#pragma once

#include <algorithm>
#include <cstdint>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/reverb/allpass_diffuser_blocks.h"

struct KzDiffuserStagesReference {
    using Block = KzAllpassDiffuserBlock;

    static std::uint32_t RunStage(float* ring, std::uint32_t length, std::uint32_t position,
                                  float gain, float* x, std::uint32_t n) {
        std::uint32_t k = 0;
        while (k < n) {
            const std::uint32_t run = std::min(n - k, length - position);
            float* r = ring + position;
            float* y = x + k;
            KzForEachLane(run, [r, y, gain](auto lane, std::uint32_t i) {
                using V = decltype(lane);
                const V g = KzSplat<V>(gain);
                const V a = KzLoad<V>(r + i);
                const V v = KzLoad<V>(y + i) - a * g;
                KzStore(r + i, v);
                KzStore(y + i, v * g + a);
            });
            k += run;
            position += run;
            if (position == length) {
                position = 0;
            }
        }
        return position;
    }

    static void Diffuse(Block& b, const float* src, float* dst, std::uint32_t n) {
        float x[KZ_BLOCK_FRAMES];
        for (std::uint32_t done = 0; done < n; done += KZ_BLOCK_FRAMES) {
            const std::uint32_t count = std::min(n - done, KZ_BLOCK_FRAMES);
            std::copy_n(src + done, count, x);
            for (KzAllpassDelayLine& line : b.lines_) {
                if (!line.HasStorage()) {
                    std::fill_n(x, count, KZ_ANTI_DENORMAL);
                    continue;
                }
                line.SetPosition(
                    RunStage(line.Ring(), line.Length(), line.Position(), line.gain, x, count));
            }
            std::copy_n(x, count, dst + done);
        }
    }

    static void Run(Block& b, std::uint32_t n) {
        if (b.in[0] != nullptr && b.out[0] != nullptr) {
            Diffuse(b, b.in[0], b.out[0], n);
        }
    }
    static void ProcessHalfRate(KzBlock& base, std::uint32_t frames) {
        Block& b = static_cast<Block&>(base);
        Run(b, b.carry_.Take(frames));
    }
    static void ProcessFullRate(KzBlock& base, std::uint32_t frames) {
        Run(static_cast<Block&>(base), frames);
    }

    // Direct access for the test's settings.
    static KzAllpassDelayLine& Line(KzBlock& base, std::uint32_t k) {
        return static_cast<Block&>(base).lines_[k];
    }
    static std::uint32_t Carry(KzBlock& base) { return static_cast<Block&>(base).carry_.carry; }
};
