/*
 * Checks blocks a variant built against blocks made only through the standard type table, either
 * by comparing their dynamic classes or by feeding both the same seeded noise and comparing every
 * output sample bit for bit. MakeOfType binds a twin to the same buffers, Respond feeds it and
 * collects its outputs, and KzActsLike saves and restores each buffer around the two runs.
 */
#include "kernel/engine/tests/support/type_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <typeinfo>
#include <vector>

#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_create_args.h"
#include "kernel/engine/factory/block_type_table.h"

namespace {

std::unique_ptr<KzBlock> MakeOfType(std::uint32_t type, const KzEngineContext* host,
                                    float* const* inputs, float* const* outputs) {
    const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(type);
    // A type missing from the table, or a row without a create function, gives null, which callers
    // report as failure.
    if (row == nullptr || row->create == nullptr) {
        return nullptr;
    }
    KzBlockCreateArgs args;
    args.host = host;
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        // Null arrays leave every port unbound, which is enough when only the class is compared.
        args.inputs[k] = inputs != nullptr ? inputs[k] : nullptr;
        args.outputs[k] = outputs != nullptr ? outputs[k] : nullptr;
    }
    return std::unique_ptr<KzBlock>(row->create(args));
}

// The distinct buffers a block is bound to, inputs first.
std::vector<float*> BuffersOf(const KzBlock& block, bool inputs) {
    std::vector<float*> found;
    for (float* p : inputs ? block.in : block.out) {
        // Null bindings count as already seen, so they are skipped, and a buffer bound to several
        // ports is listed once.
        bool seen = p == nullptr;
        for (float* q : found) {
            seen = seen || q == p;
        }
        if (!seen) {
            found.push_back(p);
        }
    }
    return found;
}

// Runs `blocks` blocks of seeded noise through `block` after a reset; the outputs of each.
std::vector<float> Respond(KzBlock& block, const std::vector<float*>& inputs,
                           const std::vector<float*>& outputs, std::uint32_t blocks) {
    // The fixed seed gives each call the same input sequence, so both blocks hear identical noise.
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> answer;
    block.Reset();
    for (std::uint32_t b = 0; b < blocks; ++b) {
        for (float* o : outputs) {
            // Outputs are prefilled with 5.0 each block, so a sample one block leaves unwritten
            // differs from one the other writes.
            std::fill(o, o + KZ_BLOCK_FRAMES, 5.0f);
        }
        // Inputs are written after outputs, so a buffer bound both ways receives noise.
        for (float* i : inputs) {
            for (std::uint32_t n = 0; n < KZ_BLOCK_FRAMES; ++n) {
                i[n] = noise(rng);
            }
        }
        block.Process(KZ_BLOCK_FRAMES);
        for (float* o : outputs) {
            answer.insert(answer.end(), o, o + KZ_BLOCK_FRAMES);
        }
    }
    return answer;
}

}  // namespace

KzParamWord KzFloatParam(KzParamId id, float value) {
    return {id, KzBitsFromFloat(value)};
}

bool KzIsBlockOfType(const KzBlock* block, std::uint32_t type) {
    static const KzEngineContext kHost;
    const std::unique_ptr<KzBlock> made = MakeOfType(type, &kHost, nullptr, nullptr);
    return block != nullptr && made != nullptr && typeid(*made) == typeid(*block);
}

::testing::AssertionResult KzActsLike(KzBlock* block, std::uint32_t type,
                                      std::initializer_list<KzParamWord> params) {
    if (block == nullptr) {
        return ::testing::AssertionFailure() << "no block";
    }
    // The twin shares the block's host and buffers, so both runs read and write the same memory.
    const std::unique_ptr<KzBlock> twin = MakeOfType(type, block->host, block->in, block->out);
    if (twin == nullptr) {
        return ::testing::AssertionFailure() << "no block of type 0x" << std::hex << type;
    }
    for (const KzParamWord& p : params) {
        twin->SetParam(p.id, &p.word);
    }
    const std::vector<float*> inputs = BuffersOf(*block, true);
    const std::vector<float*> outputs = BuffersOf(*block, false);
    std::vector<std::vector<float>> saved;
    for (const auto* set : {&inputs, &outputs}) {
        for (float* p : *set) {
            saved.emplace_back(p, p + KZ_BLOCK_FRAMES);
        }
    }
    constexpr std::uint32_t kBlocks = 4;
    const std::vector<float> got = Respond(*block, inputs, outputs, kBlocks);
    // The block's outputs were already copied into got, so reusing the buffers for the twin loses
    // nothing.
    const std::vector<float> want = Respond(*twin, inputs, outputs, kBlocks);
    std::size_t k = 0;
    for (const auto* set : {&inputs, &outputs}) {
        for (float* p : *set) {
            std::memcpy(p, saved[k++].data(), KZ_BLOCK_FRAMES * sizeof(float));
        }
    }
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Comparing bytes makes identical NaNs match and tells +0 from -0.
        if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0) {
            return ::testing::AssertionFailure()
                   << "output sample " << i << ": " << got[i] << ", the fresh block's " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}
