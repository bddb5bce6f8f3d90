// Construction of the equaliser, tone, state-variable, allpass, one-pole, phaser, envelope, shaper,
// preamp, half-band, sparse FIR, shared-line, reverb and modulated-delay blocks: kernel pool memory
// is not zeroed, so every field a block reads must be set when it is built. Blocks are created
// through the type table on memory pre-filled with different garbage patterns (this test binary
// replaces the global allocation functions) and must then produce the same output bit for bit.
// Blocks built without host context or buses must not crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/factory/block_type_table.h"

// The replacements below pair malloc with free consistently; GCC still flags free in a
// replaced operator delete once both are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// Byte that fresh allocations are filled with.
unsigned char g_fill = 0;

void* FilledAllocation(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p != nullptr) {
        std::memset(p, g_fill, size);
    }
    return p;
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = FilledAllocation(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return FilledAllocation(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

using kz_test::BlockRig;
using kz_test::CreateOnRig;

constexpr std::uint32_t kTypes[] = {0x100, 0x101, 0x102, 0x103, 0x104, 0x10c, 0x110, 0x111, 0x117,
                                    0x200, 0x201, 0x202, 0x20e, 0x20f, 0x22c, 0x22e, 0x22f, 0x230,
                                    0x231, 0x232, 0x234, 0x235, 0x238, 0x239, 0x244, 0x247, 0x10003,
                                    0x1000e, 0x1000f, 0x10020, 0x10023, 0x10024, 0x10026,
                                    // Reverbs and modulated delays.
                                    0x204, 0x205, 0x221, 0x228, 0x21a, 0x240, 0x10019};

// Runs a freshly built block for a few calls on noise (with steady controls on inputs 1 to 4)
// and returns what outputs 0 to 2 held after each call.
std::vector<float> RunFresh(std::uint32_t type, unsigned char fill) {
    BlockRig rig(48000.0f);
    g_fill = fill;
    auto block = CreateOnRig(type, rig);
    g_fill = 0;
    EXPECT_NE(block, nullptr);
    if (block == nullptr) {
        return {};
    }
    block->SetEnabled(1);
    if (type == 0x20f || type == 0x10024) {
        const std::uint32_t gain = KzBitsFromFloat(1.0f);
        block->SetParam(5, &gain);
    }
    for (std::uint32_t k = 1; k <= 4; ++k) {
        rig.FillInput(k, 0.1f * static_cast<float>(k));
    }
    std::vector<float> trace;
    std::uint32_t seed = 7;
    for (int call = 0; call < 8; ++call) {
        if (call == 4) {
            block->Update();  // also after a rate update
        }
        for (std::uint32_t k = 0; k < 3; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                seed = seed * 1664525u + 1013904223u;
                rig.In(k)[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
            }
        }
        block->Process(KZ_BLOCK_FRAMES);
        for (std::uint32_t k = 0; k < 3; ++k) {
            trace.insert(trace.end(), rig.Out(k), rig.Out(k) + KZ_BLOCK_FRAMES);
        }
    }
    return trace;
}

TEST(FilterEnvelopeConstructionTest, OutputDoesNotDependOnWhatTheMemoryHeldBefore) {
    for (const std::uint32_t type : kTypes) {
        const std::vector<float> zeroed = RunFresh(type, 0x00);
        for (const unsigned char fill : {0xFF, 0x5A, 0x80}) {
            const std::vector<float> other = RunFresh(type, fill);
            ASSERT_EQ(zeroed.size(), other.size());
            ASSERT_EQ(std::memcmp(zeroed.data(), other.data(), zeroed.size() * sizeof(float)), 0)
                << std::hex << "type " << type << " fill " << static_cast<int>(fill);
        }
    }
}

TEST(FilterEnvelopeConstructionTest, BlocksWithoutHostOrBusesDoNothingHarmful) {
    for (const std::uint32_t type : kTypes) {
        for (const bool withHost : {false, true}) {
            BlockRig rig(44100.0f);
            KzBlockCreateArgs args;
            args.host = withHost ? &rig.ctx : nullptr;
            const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(type);
            ASSERT_NE(row, nullptr);
            ASSERT_NE(row->create, nullptr) << std::hex << type;
            std::unique_ptr<KzBlock> block(row->create(args));
            ASSERT_NE(block, nullptr);
            block->SetEnabled(1);
            block->Update();
            block->Reset();
            const std::uint32_t value = KzBitsFromFloat(100.0f);
            for (std::uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 0x0402u, 0x0802u}) {
                block->SetParam(id, &value);
            }
            block->Process(KZ_BLOCK_FRAMES);
            EXPECT_EQ(block->Sanitize(), 0u) << std::hex << type;
            EXPECT_EQ(block->ReadData(nullptr, 0), 0u);
        }
    }
}

}  // namespace
