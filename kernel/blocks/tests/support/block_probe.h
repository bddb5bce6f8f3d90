// Helpers for measuring blocks in tests: create a block of a type id through the type table
// bound to a rig, check tables of parameter answers, and measure a block's steady-state gain for
// a sine the way the engine runs it (128-frame processing calls).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <span>

#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/factory/block_type_table.h"

namespace kz_test {

// A block of `type` built by its type-table row from `args` (as the factory builds it); null for
// a type without a creator.
inline std::unique_ptr<KzBlock> CreateFromTable(std::uint32_t type, const KzBlockCreateArgs& args) {
    const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(type);
    if (row == nullptr || row->create == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<KzBlock>(row->create(args));
}

// A block of `type` bound to the rig's host context and buses.
inline std::unique_ptr<KzBlock> CreateOnRig(std::uint32_t type, BlockRig& rig) {
    KzBlockCreateArgs args;
    args.host = &rig.ctx;
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        args.inputs[k] = rig.inputs[k];
        args.outputs[k] = rig.outputs[k];
    }
    return CreateFromTable(type, args);
}

// The bits of a float parameter value.
constexpr std::uint32_t F(float v) {
    return KzBitsFromFloat(v);
}

// One row of a parameter-answer table: setting parameter `id` of a fresh block of `type` (on a
// 44100 Hz rig) to the bits `value` answers `expected`.
struct ParamAnswer {
    std::uint32_t type;
    std::uint32_t id;
    std::uint32_t value;
    std::uint32_t expected;
};

// Checks every row of a parameter-answer table, each on a freshly created block.
inline void ExpectAnswers(std::span<const ParamAnswer> answers) {
    for (const ParamAnswer& a : answers) {
        BlockRig rig(44100.0f);
        std::unique_ptr<KzBlock> block = CreateOnRig(a.type, rig);
        ASSERT_NE(block, nullptr) << std::hex << "type 0x" << a.type;
        EXPECT_EQ(block->SetParam(a.id, &a.value), a.expected)
            << std::hex << "type 0x" << a.type << " id 0x" << a.id << " value 0x" << a.value;
    }
}

// Amplitude of output `outBus` for a unit sine at f on input `inBus`, after `settle` seconds,
// by projection onto sin and cos over a whole number of periods (about 0.6 s).
inline double BlockSineGain(KzBlock& block, BlockRig& rig, double f, std::uint32_t inBus = 0,
                            std::uint32_t outBus = 0, double settle = 0.3) {
    const double rate = rig.ctx.rate;
    const double w = 2.0 * 3.141592653589793 * f / rate;
    const auto settleFrames =
        static_cast<std::uint64_t>(settle * rate) / KZ_BLOCK_FRAMES * KZ_BLOCK_FRAMES;
    const double periods = std::floor(0.6 * f) > 1.0 ? std::floor(0.6 * f) : 1.0;
    const auto measureFrames = static_cast<std::uint64_t>(std::llround(periods * rate / f));
    double a = 0.0;
    double b = 0.0;
    for (std::uint64_t start = 0; start < settleFrames + measureFrames; start += KZ_BLOCK_FRAMES) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            rig.In(inBus)[i] = static_cast<float>(std::sin(w * static_cast<double>(start + i)));
        }
        block.Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            const std::uint64_t n = start + i;
            if (n >= settleFrames && n < settleFrames + measureFrames) {
                const double t = w * static_cast<double>(n);
                a += rig.Out(outBus)[i] * std::sin(t);
                b += rig.Out(outBus)[i] * std::cos(t);
            }
        }
    }
    return 2.0 * std::hypot(a, b) / static_cast<double>(measureFrames);
}

// e^{-j w} for frequency f at rate fs.
inline std::complex<double> UnitDelay(double f, double rate) {
    return std::polar(1.0, -2.0 * 3.141592653589793 * f / rate);
}

}  // namespace kz_test
