/*
 * Runs four light routing blocks on whole buses: the VCA multiplies input 0 by input 1 plus a
 * stored offset, the splitter copies input 0 to each bound output, the pass-through copies each
 * bus k to output k, and the absolute-value block clears each sample's sign bit. The VCA and
 * absolute-value blocks take an eight-frame AVX-512 loop when their wide_ choice is set in such a
 * build, and otherwise KzForEachLane's lanes. The creators at the end build each block from the
 * type table's arguments.
 */
#include "kernel/blocks/routing/routing_blocks.h"

#include <bit>
#include <cstring>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/lane_bits.h"
#include "kernel/blocks/common/wide_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Copies n samples unless source and destination are the same bus.
void CopyBus(float* dst, const float* src, std::uint32_t frames) {
    // Equal pointers mean the samples are already in place. memmove, not memcpy, keeps the copy
    // defined if two distinct buses overlap.
    if (dst != src) {
        std::memmove(dst, src, frames * sizeof(float));
    }
}

#if KZ_WIDE_VECTORS_BUILT
// Eight frames a vector on AVX-512 processors, whose 256-bit operations cost what 128-bit ones
// do: half the loads, operations and stores of the four-frame loop, the same operations per
// sample. The frames after the last group of eight run one at a time in the same function, so
// that a call of these light blocks takes no more than its loop.
using Bits8 = std::uint32_t __attribute__((vector_size(32)));

KZ_WIDE_VECTORS void VcaWide(const float* signal, const float* control, float offset, float* dst,
                             std::uint32_t frames) {
    std::uint32_t i = 0;
    // For example, frames = 20 gives two groups of eight (0 to 15), and frames 16 to 19 go to the
    // scalar loop below.
    for (; i + 8 <= frames; i += 8) {
        KzFloat8 c;
        KzFloat8 x;
        // Loads and stores through __builtin_memcpy need no alignment of the bus pointers.
        __builtin_memcpy(&c, control + i, sizeof c);
        __builtin_memcpy(&x, signal + i, sizeof x);
        // The scalar offset is added to all eight lanes, so each lane computes (control + offset)
        // * signal, as the scalar tail does.
        const KzFloat8 y = (c + offset) * x;
        __builtin_memcpy(dst + i, &y, sizeof y);
    }
    for (; i < frames; ++i) {
        dst[i] = (control[i] + offset) * signal[i];
    }
}

KZ_WIDE_VECTORS void AbsoluteValueWide(const float* src, float* dst, std::uint32_t frames) {
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        Bits8 x;
        __builtin_memcpy(&x, src + i, sizeof x);
        // Clearing bit 31, the IEEE-754 sign bit, gives the magnitude for every value: -0 becomes
        // +0 and a NaN keeps its payload.
        x &= 0x7FFFFFFFu;
        __builtin_memcpy(dst + i, &x, sizeof x);
    }
    for (; i < frames; ++i) {
        dst[i] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(src[i]) & 0x7FFFFFFFu);
    }
}
#endif

}  // namespace

// ---- KzVcaBlock ----

KzVcaBlock::KzVcaBlock(const KzEngineContext* host, float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {}

const KzParamTable* KzVcaBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamStore<&KzVcaBlock::offset_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzVcaBlock::Process(std::uint32_t frames) {
    const float* signal = in[0];
    const float* control = in[1];
    float* dst = out[0];
    // If any bus is unbound, the call writes nothing, so dst keeps whatever it held.
    if (signal == nullptr || control == nullptr || dst == nullptr) {
        return;
    }
    const float offset = offset_;
#if KZ_WIDE_VECTORS_BUILT
    // wide_ comes from KzWideVectorChoice; the wide loop does the same per-sample arithmetic, so
    // either path gives the same results.
    if (wide_) {
        VcaWide(signal, control, offset, dst, frames);
        return;
    }
#endif
    // The lambda takes only its vector type V from lane and processes the frames starting at i.
    KzForEachLane(frames, [=](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        const V gain = KzLoad<V>(control + i) + KzSplat<V>(offset);
        KzStore(dst + i, gain * KzLoad<V>(signal + i));
    });
}

std::uint32_t KzVcaBlock::Sanitize() {
    // An offset that fails the finite-float rule becomes 0; the count of replaced values is
    // returned.
    return KzSanitizeValue(offset_, 0.0f);
}

// ---- KzSplitterBlock ----

KzSplitterBlock::KzSplitterBlock(const KzEngineContext* host, float* const* inputs,
                                 float* const* outputs)
    : KzBlock(host, inputs, outputs) {}

void KzSplitterBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    if (src == nullptr) {
        return;
    }
    // Every bound output gets its own copy; an output that is input 0 itself is skipped by
    // CopyBus.
    for (float* dst : out) {
        if (dst != nullptr) {
            CopyBus(dst, src, frames);
        }
    }
}

// ---- KzPassThroughBlock ----

KzPassThroughBlock::KzPassThroughBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs)
    : KzBlock(host, inputs, outputs) {}

const KzParamTable* KzPassThroughBlock::Params() const {
    // Every parameter is accepted and ignored.
    static constexpr KzParamTable kTable{.policy = {.unknown = KZ_ENGINE_OK, .valueFirst = false}};
    return &kTable;
}

void KzPassThroughBlock::Process(std::uint32_t frames) {
    // Buses are paired by index only, so an input without a matching output is dropped.
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        if (in[k] != nullptr && out[k] != nullptr) {
            CopyBus(out[k], in[k], frames);
        }
    }
}

// ---- KzAbsoluteValueBlock ----

KzAbsoluteValueBlock::KzAbsoluteValueBlock(float* input, float* output) {
    // This block is built without a host, so only slot 0 of each bus array is set.
    in[0] = input;
    out[0] = output;
}

void KzAbsoluteValueBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
#if KZ_WIDE_VECTORS_BUILT
    if (wide_) {
        AbsoluteValueWide(src, dst, frames);
        return;
    }
#endif
    KzForEachLane(frames, [=](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        KzStore(dst + i, KzLaneAndBits(KzLoad<V>(src + i), 0x7FFFFFFFu));
    });
}

// ---- Creators (block type table) ----

KzBlock* KzCreateVcaBlock(const KzBlockCreateArgs& args) {  // 0x233
    return KzNewBlock<KzVcaBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateSplitterBlock(const KzBlockCreateArgs& args) {  // 0x10e
    return KzNewBlock<KzSplitterBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreatePassThroughBlock(const KzBlockCreateArgs& args) {  // 0x1001c
    return KzNewBlock<KzPassThroughBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateAbsoluteValueBlock(const KzBlockCreateArgs& args) {  // 0x116
    // Only the first input and first output of the arguments reach this block; the host is not
    // passed.
    return KzNewBlock<KzAbsoluteValueBlock>(args.inputs[0], args.outputs[0]);
}
