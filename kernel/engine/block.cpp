/*
 * Routes SetParam through the block's table and does the address arithmetic behind bus checks.
 * KzBlockBusesOverlap runs WritesInto both ways over SpansOverlap, and MoveBuffer maps each bus
 * pointer through Moved.
 */
#include "kernel/engine/block.h"

#include <cstdint>

#include "kernel/engine/block_params.h"

std::uint32_t KzBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    const KzParamTable* const table = Params();
    // A block without a table gets the unsupported answer, and nothing changes.
    if (table == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    return table->Apply(*this, id, value, host);
}

namespace {

bool SpansOverlap(const float* p, const float* q, std::uint32_t frames) {
    if (p == nullptr || q == nullptr) {
        return false;
    }
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(q);
    const std::uintptr_t bytes = std::uintptr_t{frames} * sizeof(float);
    // These are half-open byte ranges of equal length. With frames 4 (16 bytes), p at 1000 and q
    // at 1016 gives 1016 < 1016, which is false, so adjacent spans do not overlap. A null pointer
    // never overlaps.
    return a < b + bytes && b < a + bytes;
}

// One of the first `outputs` outputs of `writer` over one of the first `inputs` inputs or
// `outputs` outputs of `other`.
bool WritesInto(const KzBlock& writer, const KzBlock& other, std::uint32_t frames,
                std::uint32_t inputs, std::uint32_t outputs) {
    // An outputs count above KZ_BLOCK_BUSES is held to the array size. Inside, inputs bounds which
    // of other's inputs count, and outputs bounds which of its outputs count.
    for (std::uint32_t o = 0; o < outputs && o < KZ_BLOCK_BUSES; ++o) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_BUSES; ++i) {
            if ((i < inputs && SpansOverlap(writer.out[o], other.in[i], frames)) ||
                (i < outputs && SpansOverlap(writer.out[o], other.out[i], frames))) {
                return true;
            }
        }
    }
    return false;
}

// p moved from the buffer at `from` to the same place at `to`, when it lies in that buffer.
float* Moved(float* p, const float* from, float* to) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto start = reinterpret_cast<std::uintptr_t>(from);
    // Only a pointer inside the KZ_BLOCK_FRAMES floats at from moves: from + 10 becomes to + 10,
    // while one at from + 128 stays.
    if (p == nullptr || from == nullptr || at < start ||
        at >= start + std::uintptr_t{KZ_BLOCK_FRAMES} * sizeof(float)) {
        return p;
    }
    return to + (p - from);
}

}  // namespace

void KzBlock::MoveBuffer(const float* from, float* to) {
    float* inputs[KZ_BLOCK_BUSES];
    float* outputs[KZ_BLOCK_BUSES];
    bool moved = false;
    for (std::uint32_t i = 0; i < KZ_BLOCK_BUSES; ++i) {
        inputs[i] = Moved(in[i], from, to);
        outputs[i] = Moved(out[i], from, to);
        moved = moved || inputs[i] != in[i] || outputs[i] != out[i];
    }
    // BindBuses runs only when some pointer changed, and it gets the full set with the unmoved
    // pointers kept.
    if (moved) {
        BindBuses(inputs, outputs);
    }
}

bool KzBlockBusesOverlap(const KzBlock& a, const KzBlock& b, std::uint32_t frames,
                         std::uint32_t inputs, std::uint32_t outputs) {
    return WritesInto(a, b, frames, inputs, outputs) || WritesInto(b, a, frames, inputs, outputs);
}
