// The four-voice modulated delay's wide loop steps the in-loop sines' first chunk of the next call
// beside its last chunk's chain and the next call takes those steps where its sines start from the
// same words. Against the chunked loop it came from (kernel/blocks/tests/support/
// multi_voice_delay_reference.h), over calls that mostly hold their settings so that the steps are
// taken, and between them: a sine's frequency changed (the sine restarts), its amplitude and
// offset changed (the steps stand, the new amplitude and offset apply),
// an LFO leaving the loop and coming back, a negative frequency (the sines run before the loop), a
// near read (the last chunk runs frame by frame and steps nothing ahead), resets, calls on the SSE2
// loop, calls of no frames and calls shorter than a chunk or not a whole number of chunks, glides
// moving and at rest. After every call every output bus and the state left behind match bit for
// bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>

#include "kernel/blocks/common/wide_vectors.h"
#include "kernel/blocks/modulation/lfo_runner.h"
#include "kernel/blocks/modulation/multi_voice_mod_delay_block.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/blocks/tests/support/loop_state.h"
#include "kernel/blocks/tests/support/multi_voice_delay_reference.h"
#include "kernel/engine/tests/support/identity_signals.h"

namespace voice_delay_sines_ahead {

using Block = KzMultiVoiceModDelayBlock;

// What changes before a call; most calls change nothing.
struct Change {
    bool frequency, amplitude, leaveLoop, negative, near, reset, sse2, settle;
};

Change ChangeBefore(std::uint32_t call) {
    return {call % 7 == 3,  call % 5 == 2,   call % 13 == 6, call % 17 == 8,
            call % 19 == 9, call % 23 == 11, call % 9 == 4,  call % 3 != 0};
}

// Sets a parameter only where its word changes: setting an LFO's waveform or frequency restarts
// its sine, and the steps taken ahead are taken only where the sines run on from call to call.
class Settings {
  public:
    explicit Settings(KzBlock& block) : block_(block) {}

    void Apply(std::uint32_t call, const Change& change);

  private:
    void SetBits(std::uint32_t id, std::uint32_t bits) {
        const auto at = words_.find(id);
        if (at == words_.end() || at->second != bits) {
            words_[id] = bits;
            kz_test::SetBits(block_, id, bits);
        }
    }
    void SetFloat(std::uint32_t id, float value) { SetBits(id, KzBitsFromFloat(value)); }

    KzBlock& block_;
    std::map<std::uint32_t, std::uint32_t> words_;
};

constexpr std::uint32_t kCalls = 420;

// Mostly whole blocks; now and then none, less than a chunk, or chunks and a part.
std::uint32_t FramesOfCall(std::uint32_t call) {
    constexpr std::uint32_t kPattern[16] = {128, 128, 128, 128, 100, 128, 32,  128,
                                            31,  128, 0,   128, 77,  128, 128, 64};
    return kPattern[call % 16];
}

void Settings::Apply(std::uint32_t call, const Change& change) {
    // LFO 3's frequency moves in steps that hold for several calls.
    const std::uint32_t era = call / 7;
    // LFO 3 rests at 0 Hz every third era (its words stay put): a new frequency then changes its
    // increment alone, and its leaving the loop and coming back its cosine alone.
    const bool still = era % 3 == 1;
    for (std::uint32_t k = 0; k < Block::kLfos; ++k) {
        const bool leaves = change.leaveLoop && k == (still ? 3u : 1u);
        SetBits(KzMakeParamId(1, 0x10 | k), leaves ? KzLfoRunner::kTriangle : KzLfoRunner::kSine);
        float hz = k == 3 ? (still ? 0.0f : 2.3f + 0.37f * static_cast<float>(era % 5))
                          : 0.9f + 1.3f * static_cast<float>(k);
        if (change.frequency && k == call % 4) {
            hz += 2.1f;
        }
        if (change.negative && k == 2) {
            hz = -1.0f;
        }
        SetFloat(KzMakeParamId(1, 0x20 | k), hz);
        const float amplitude = (change.amplitude && k == call % 4) ? 0.35f : 0.8f;
        SetFloat(KzMakeParamId(1, 0x40 | k), amplitude);
        SetFloat(KzMakeParamId(1, 0x50 | k), change.amplitude ? 0.05f : 0.0f);
        SetFloat(KzMakeParamId(2, k), -3.0f - static_cast<float>(k));
    }
    for (std::uint32_t v = 0; v < Block::kVoices; ++v) {
        // 0.01 s is 120 samples at 12 kHz: every chunk far, unless voice 0 reads at once.
        const bool near = change.near && v == 0;
        SetFloat(KzMakeParamId(3 + v, 64), near ? 0.0f : 0.01f + 0.0009f * v);
        SetFloat(KzMakeParamId(3 + v, 192), 0.002f);
        SetFloat(KzMakeParamId(3 + v, 320), near ? 10000.0f : 18.0f);
        SetFloat(KzMakeParamId(3 + v, 448), 18.0f);
        SetFloat(KzMakeParamId(7, v), -4.0f - static_cast<float>(v));
    }
    SetBits(KzMakeParamId(8, 0), KZ_BIQUAD_LOWPASS2);
    SetFloat(KzMakeParamId(8, 2), 3000.0f);
    SetFloat(KzMakeParamId(12, 2), -6.0f);
}

TEST(VoiceDelaySinesAhead, MatchesChunkedLoop) {
    if (!KzWideVectorsAvailable()) {
        GTEST_SKIP() << "this processor lacks AVX-512F/VL: only the SSE2 loops run here";
    }
    kz_test::BlockRig newRig(12000.0f);
    kz_test::BlockRig oldRig(12000.0f);
    std::unique_ptr<KzBlock> fresh = kz_test::CreateOnRig(0x21a, newRig);
    std::unique_ptr<KzBlock> reference = kz_test::CreateOnRig(0x21a, oldRig);
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(reference, nullptr);
    Block& wide = static_cast<Block&>(*fresh);
    Settings freshSettings(*fresh);
    Settings referenceSettings(*reference);
    std::uint32_t frame = 0;
    for (std::uint32_t call = 0; call < kCalls; ++call) {
        const Change change = ChangeBefore(call);
        freshSettings.Apply(call, change);
        referenceSettings.Apply(call, change);
        if (change.reset) {
            fresh->Reset();
            reference->Reset();
        }
        if (change.settle) {
            ASSERT_TRUE(KzMultiVoiceModDelayChunkReference::SettleGlides(*fresh));
            ASSERT_TRUE(KzMultiVoiceModDelayChunkReference::SettleGlides(*reference));
        }
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            newRig.inputs[0][i] = oldRig.inputs[0][i] =
                kz_test::IdentitySignalAt(kz_test::IdentitySignal::kNoise, frame + i, 0);
        }
        const std::uint32_t frames = FramesOfCall(call);
        frame += frames;
        wide.AllowWideVectors(!change.sse2);
        KzMultiVoiceModDelayChunkReference::ExpectSameCall(*fresh, newRig, *reference, oldRig,
                                                           frames);
        ASSERT_FALSE(HasFailure()) << "call " << call << " (" << frames << " frames)";
    }
}

}  // namespace voice_delay_sines_ahead
