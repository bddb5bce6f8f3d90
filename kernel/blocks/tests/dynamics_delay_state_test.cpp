// State hygiene of the fader, dynamics and delay blocks:
//  - after a loud signal and 30 seconds of silence no state value and no output is denormal
//    (followers, smoothers and feedback paths settle on the anti-denormal floor);
//  - a block built over dirty memory (the kernel pool is not zeroed) starts with every value it
//    reads initialised.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kernel/blocks/delay/filtered_mod_delay_block.h"
#include "kernel/blocks/delay/short_delay_block.h"
#include "kernel/blocks/delay/smooth_delay_blocks.h"
#include "kernel/blocks/delay/tapped_delay_block.h"
#include "kernel/blocks/delay/windowed_delay_block.h"
#include "kernel/blocks/dynamics/compressor_blocks.h"
#include "kernel/blocks/dynamics/expander_blocks.h"
#include "kernel/blocks/dynamics/lookahead_ducker_block.h"
#include "kernel/blocks/dynamics/peak_limiter_block.h"
#include "kernel/blocks/fader/fader_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/factory/block_type_table.h"

namespace {

using kz_test::BlockRig;
using kz_test::F;

// Kept as a double so the sine's phase, 2·pi·f·t, is formed in double and only the finished sample
// is narrowed to float.
constexpr double kDelayStatePi = 3.141592653589793;

// One parameter write: the id and the raw 32-bit value whose address goes to SetParam, so float
// settings (written through F) and integer settings share one field.
struct Setting {
    KzParamId id;
    std::uint32_t bits;
};

// Each type with settings that open its decaying paths: unmuted faders, active compression,
// enabled expanders, feedback of -6 dB on every delay that has one.
struct TypeSetup {
    // Key looked up in KzStandardBlockTypes(); both tests assert that the lookup finds a row.
    std::uint32_t type;
    std::vector<Setting> settings;
};

// Returns a fresh list on each call, so each test builds its own copy; an empty settings list
// leaves that type at the values its constructor gives.
std::vector<TypeSetup> Setups() {
    return {
        {0x11b, {{3, 0}, {6, 0}, {1, F(0.0f)}, {4, F(0.0f)}}},
        {0x243,
         {{KzMakeParamId(3, 1), F(-30.0f)},
          {KzMakeParamId(3, 2), F(4.0f)},
          {KzMakeParamId(1, 0), 3},
          {KzMakeParamId(3, 5), F(6.0f)}}},
        {0x1001d, {{KzMakeParamId(5, 1), F(-30.0f)}, {KzMakeParamId(5, 2), F(4.0f)}}},
        {0x21f, {{1, F(-30.0f)}, {2, F(4.0f)}, {4, F(0.05f)}}},
        {0x10022, {{1, F(-30.0f)}, {2, F(4.0f)}}},
        {0x20d, {{0, F(-40.0f)}, {1, F(20.0f)}}},
        {0x10025, {{0, F(-40.0f)}}},
        {0x10015, {}},
        {0x241, {{1, F(12.0f)}, {2, F(0.2f)}}},
        {0x106, {{1, F(0.5f)}}},
        {0x217,
         {{KzMakeParamId(3, 1), F(0.0f)},
          {KzMakeParamId(1, 0), 3},
          {KzMakeParamId(4, 1), F(1.0f)},
          {KzMakeParamId(5, 1), F(1.0f)},
          {KzMakeParamId(8, 1), F(0.01f)},
          {KzMakeParamId(8, 2), F(0.002f)},
          {KzMakeParamId(8, 3), F(0.5f)},
          {KzMakeParamId(9, 1), F(0.02f)},
          {KzMakeParamId(9, 3), F(-0.5f)}}},
        {0x23a,
         {{KzMakeParamId(2, 64), F(0.05f)},
          {KzMakeParamId(5, 64), F(0.03f)},
          {KzMakeParamId(3, 2), F(-6.0f)},
          {KzMakeParamId(6, 1), F(0.0f)},
          {KzMakeParamId(7, 2), F(0.0f)}}},
        {0x23b,
         {{KzMakeParamId(2, 64), F(0.05f)},
          {KzMakeParamId(6, 64), F(0.03f)},
          {KzMakeParamId(3, 2), F(-6.0f)},
          {KzMakeParamId(7, 2), F(-6.0f)}}},
        {0x114, {{1, F(0.1f)}, {3, F(-6.0f)}}},
        {0x203, {{1, F(0.01f)}, {8, F(0.2f)}, {9, F(0.005f)}, {10, F(-3.0f)}}},
    };
}

// Zero is not counted, so a path that settles at exactly 0 passes; a NaN is not flagged either,
// since fabs(NaN) < FLT_MIN is false.
bool IsDenormal(float v) {
    return v != 0.0f && std::fabs(v) < FLT_MIN;
}

TEST(DynamicsDelayStateTest, ThirtySecondsOfSilenceAfterALoudSignalLeaveNoDenormalState) {
    constexpr float kRate = 48000.0f;
    // 375 × 128 = 48000 frames; both counts are worked out for blocks of 128 frames at 48 kHz.
    constexpr std::uint32_t kLoudBlocks = 375;                 // 1 s
    // 30 × 48000 / 128 = 11250 calls, with no remainder.
    constexpr std::uint32_t kSilentBlocks = 30 * 48000 / 128;  // 30 s
    for (const TypeSetup& setup : Setups()) {
        BlockRig rig(kRate);
        // Every input and output comes from the rig, so blocks with several buses run all their
        // paths.
        KzBlockCreateArgs args;
        args.host = &rig.ctx;
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            args.inputs[k] = rig.inputs[k];
            args.outputs[k] = rig.outputs[k];
        }
        const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(setup.type);
        ASSERT_NE(row, nullptr);
        ASSERT_NE(row->create, nullptr) << std::hex << setup.type;
        // The unique_ptr owns the block and deletes it at the end of each loop iteration.
        std::unique_ptr<KzBlock> block(row->create(args));
        ASSERT_NE(block, nullptr);
        for (const Setting& s : setup.settings) {
            // ASSERT ends the whole test on the first rejected setting; std::hex stays on the
            // stream, so the id also prints in hex.
            ASSERT_EQ(block->SetParam(s.id, &s.bits), KZ_ENGINE_OK)
                << std::hex << setup.type << " id 0x" << s.id;
        }
        block->SetEnabled(1);
        block->Reset();

        std::uint32_t frame = 0;
        // One second of loud input: buses 0 to 3 get a 0.9 sine at 220 + 110·k Hz (220, 330, 440
        // and 550 Hz), and frame counts absolute time so the phase runs on across calls.
        for (std::uint32_t n = 0; n < kLoudBlocks; ++n) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                    const double t = static_cast<double>(frame + i) / kRate;
                    rig.In(k)[i] = static_cast<float>(
                        0.9 * std::sin(2.0 * kDelayStatePi * (220.0 + 110.0 * k) * t));
                }
            }
            frame += KZ_BLOCK_FRAMES;
            block->Process(KZ_BLOCK_FRAMES);
        }
        // The silent phase zeroes every input, including buses past 3 that the loud phase never
        // wrote, and the inputs are not refilled afterwards.
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            rig.FillInput(k, 0.0f);
        }
        for (std::uint32_t n = 0; n < kSilentBlocks; ++n) {
            block->Process(KZ_BLOCK_FRAMES);
        }

        // Sanitize checks the state; the outputs checked below are those of the last silent call
        // only.
        EXPECT_EQ(block->Sanitize(), 0u) << "type 0x" << std::hex << setup.type;
        for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
            for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
                ASSERT_FALSE(IsDenormal(rig.Out(k)[i]))
                    << "type 0x" << std::hex << setup.type << " output " << k;
            }
        }
    }
}

TEST(DynamicsDelayStateTest, BlocksBuiltWithoutBusesOrHostDoNothingAndDoNotCrash) {
    // Each type is tried once with no host and once with the rig's host, and both times with every
    // bus unbound.
    for (bool withHost : {false, true}) {
        for (const TypeSetup& setup : Setups()) {
            BlockRig rig;
            KzBlockCreateArgs args;  // every bus unbound
            args.host = withHost ? &rig.ctx : nullptr;
            const KzBlockTypeEntry* row = KzStandardBlockTypes().Find(setup.type);
            ASSERT_NE(row, nullptr);
            std::unique_ptr<KzBlock> block(row->create(args));
            ASSERT_NE(block, nullptr) << std::hex << setup.type;
            for (const Setting& s : setup.settings) {
                // Return codes are not checked here: only no crash and a zero Sanitize count are
                // required.
                block->SetParam(s.id, &s.bits);
            }
            block->SetEnabled(1);
            block->Reset();
            block->Update();
            // A full block and a one-frame call, both with nothing bound.
            block->Process(KZ_BLOCK_FRAMES);
            block->Process(1);
            EXPECT_EQ(block->Sanitize(), 0u) << std::hex << setup.type;
            // Buses and host given later are then used.
            block->BindBuses(rig.inputs, rig.outputs);
            block->SetHost(&rig.ctx);
            block->Update();
            // Only input 0 is filled before the first call on the late-bound buses.
            rig.FillInput(0, 0.5f);
            block->Process(KZ_BLOCK_FRAMES);
            EXPECT_EQ(block->Sanitize(), 0u) << std::hex << setup.type;
        }
    }
}

// Builds T over memory filled with 0xFF bytes (NaN floats, all-ones integers), as an allocation
// from a pool that is not zeroed would hand it over.
template <typename T>
void CheckBuiltOnDirtyMemory(const char* name) {
    BlockRig rig(48000.0f);
    // Stack bytes aligned for T, filled with 0xFF before T is built in them.
    alignas(T) unsigned char storage[sizeof(T)];
    std::memset(storage, 0xFF, sizeof(storage));
    // Placement new runs only T's constructor over the 0xFF bytes; any field it skips keeps the
    // all-ones pattern, which the checks below can see.
    T* block = new (storage) T(&rig.ctx, rig.inputs, rig.outputs);
    // Checked before any Process call, so a nonzero count comes from construction alone.
    EXPECT_EQ(block->Sanitize(), 0u) << name;
    block->SetEnabled(1);
    // Inputs 0 to 3 carry distinct nonzero levels.
    rig.FillInput(0, 0.25f);
    rig.FillInput(1, -0.25f);
    rig.FillInput(2, 0.5f);
    rig.FillInput(3, 0.5f);
    // Four calls, so values one call leaves behind are read by the next.
    for (int n = 0; n < 4; ++n) {
        block->Process(KZ_BLOCK_FRAMES);
    }
    // Every output of the last call must be finite; a NaN from an uninitialised field would show
    // up here.
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            ASSERT_TRUE(std::isfinite(rig.Out(k)[i])) << name << " output " << k;
        }
    }
    EXPECT_EQ(block->Sanitize(), 0u) << name;
    // Placement new is paired with an explicit destructor call; the bytes are on the stack and are
    // not freed.
    block->~T();
}

// Each concrete type is built directly with its constructor, not through the type table, so the
// constructor itself is what gets tested.
TEST(DynamicsDelayStateTest, EveryFieldIsInitialisedWhenBuilt) {
    CheckBuiltOnDirtyMemory<KzFaderBlock>("fader");
    CheckBuiltOnDirtyMemory<KzSidechainCompressorBlock>("sidechain compressor");
    CheckBuiltOnDirtyMemory<KzSidechainCompressorVariantBlock>("sidechain compressor variant");
    CheckBuiltOnDirtyMemory<KzKeyedCompressorBlock>("keyed compressor");
    CheckBuiltOnDirtyMemory<KzLinkedCompressorBlock>("linked compressor");
    CheckBuiltOnDirtyMemory<KzExpanderBlock>("expander");
    CheckBuiltOnDirtyMemory<KzExpanderVariantBlock>("expander variant");
    CheckBuiltOnDirtyMemory<KzPeakLimiterBlock>("peak limiter");
    CheckBuiltOnDirtyMemory<KzLookaheadDuckerBlock>("ducker");
    CheckBuiltOnDirtyMemory<KzShortDelayBlock>("short delay");
    CheckBuiltOnDirtyMemory<KzFilteredModDelayBlock>("filtered modulated delay");
    CheckBuiltOnDirtyMemory<KzSmoothDelayBlock>("smooth delay");
    CheckBuiltOnDirtyMemory<KzSmoothDelayVariantBlock>("smooth delay variant");
    CheckBuiltOnDirtyMemory<KzWindowedDelayBlock>("windowed delay");
    CheckBuiltOnDirtyMemory<KzTappedDelayBlock>("tapped delay");
}

}  // namespace
