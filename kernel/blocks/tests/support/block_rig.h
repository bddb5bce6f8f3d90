// A small bench for driving one block in tests: a host context at a chosen
// rate, sixteen bus buffers, and the pointer sets that bind a block to them.
#pragma once

#include <array>
#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/engine_types.h"

namespace kz_test {

struct BlockRig {
    explicit BlockRig(float rate = 44100.0f) {
        SetRate(rate);
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            inputs[k] = bus[k].data();
            outputs[k] = bus[KZ_BLOCK_BUSES + k].data();
        }
    }

    // A new host rate (a block follows it on Update).
    void SetRate(float rate) {
        ctx.rate = rate;
        ctx.invRate = 1.0f / rate;
    }

    // Input bus k and output bus k.
    float* In(std::uint32_t k) { return bus[k].data(); }
    float* Out(std::uint32_t k) { return bus[KZ_BLOCK_BUSES + k].data(); }

    void FillInput(std::uint32_t k, float v) { bus[k].fill(v); }
    void FillOutputs(float v) {
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            bus[KZ_BLOCK_BUSES + k].fill(v);
        }
    }

    KzEngineContext ctx;
    std::array<std::array<float, KZ_BLOCK_FRAMES>, 2 * KZ_BLOCK_BUSES> bus{};
    float* inputs[KZ_BLOCK_BUSES] = {};
    float* outputs[KZ_BLOCK_BUSES] = {};
};

// SetParam with a float value.
inline std::uint32_t SetFloat(KzBlock& block, KzParamId id, float v) {
    const std::uint32_t bits = KzBitsFromFloat(v);
    return block.SetParam(id, &bits);
}

// SetParam with a raw 32-bit value (integer parameters, or float bit patterns).
inline std::uint32_t SetBits(KzBlock& block, KzParamId id, std::uint32_t bits) {
    return block.SetParam(id, &bits);
}

inline constexpr std::uint32_t kInfBits = 0x7F800000u;
inline constexpr std::uint32_t kNanBits = 0x7FC00000u;
inline constexpr std::uint32_t kDenormalBits = 0x00000001u;

}  // namespace kz_test
