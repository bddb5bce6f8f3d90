#include "kernel/blocks/filters/controlled_svf_block.h"

#include <cmath>
#include <cstring>

#include "kernel/blocks/common/buses_meet.h"
#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/filters/svf_stability.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

float PerSampleTuning(float frequency, const KzEngineContext* host) {
    return static_cast<float>(kTwoPi * static_cast<double>(frequency) *
                              static_cast<double>(host->invRate));
}

}  // namespace

KzControlledSvfBlock::KzControlledSvfBlock(const KzEngineContext* host, float* const* inputs,
                                           float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Retune(true);
    Reset();
}

float KzControlledSvfBlock::ScaleFor(float d) const {
    return PerSampleTuning(d, host);
}

void KzControlledSvfBlock::Retune(bool withScale) {
    if (host != nullptr) {
        if (withScale) {
            k1_ = PerSampleTuning(depth_, host);
        }
        k0_ = PerSampleTuning(base_, host);
        fmax_ = static_cast<float>(kMaxTuningRate / static_cast<double>(host->rate));
    }
    UpdateLimit();
}

void KzControlledSvfBlock::UpdateLimit() {
    const float stable = KzSvfTuningLimit(damping_);
    limit_ = fmax_ < stable ? fmax_ : stable;
}

void KzControlledSvfBlock::Reset() {
    band_ = 0.0f;
    low_ = 0.0f;
}

void KzControlledSvfBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    const float* m = in[1];
    float* bandOut = out[0];
    float* lowOut = out[1];
    if (x == nullptr || bandOut == nullptr) {
        return;
    }
    if (enabled_ == 0 || on_ == 0 || m == nullptr) {
        if (bandOut != x) {
            std::memmove(bandOut, x, frames * sizeof(float));
        }
        if (lowOut != nullptr && lowOut != x) {
            std::memmove(lowOut, x, frames * sizeof(float));
        }
        return;
    }
    if (RunAtRest(frames)) {
        return;
    }
    // The filter state and settings run in locals and the state is stored once: as members they
    // would go through memory every frame, since the output buses could alias them as far as the
    // compiler knows. Each group of frames first forms its tunings and scaled inputs side by side
    // (they do not depend on the filter), then steps the recursion through them; a frame's reads
    // come before the group's writes, so outputs on its own input buses are fine.
    //
    // The anti-denormal value added to low each frame is the last of six dependent operations on
    // the recursion's longest path. Wherever low is large enough, the addition rounds back to
    // the same value, so a group first steps without it and only checks, beside the recursion,
    // that every addition would have vanished. A group where one would not (silence, a crossing
    // of low through zero) is stepped again from its starting state with the addition in place,
    // and so is the rest of the run: a quiet filter then costs no more than before.
    const float k1 = k1_;
    const float k0 = k0_;
    const float limit = limit_;
    const float gq = gq_;
    const float damping = damping_;
    float band = band_;
    float low = low_;
    bool exact = false;
    KzForEachLane(frames, [&](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        constexpr std::uint32_t kLanes = sizeof(V) / sizeof(float);
        const V f = KzLoad<V>(m + i) * KzSplat<V>(k1) + KzSplat<V>(k0);
        // Limited to 0 .. limit: a negative tuning would turn the damping into gain.
        const V high = f > KzSplat<V>(limit) ? KzSplat<V>(limit) : f;
        float tuning[kLanes];
        float scaled[kLanes];
        KzStore(tuning, f > KzSplat<V>(0.0f) ? high : KzSplat<V>(0.0f));
        KzStore(scaled, KzLoad<V>(x + i) * KzSplat<V>(gq));
        if (!exact) {
            const float bandStart = band;
            const float lowStart = low;
            // What the addition would have changed, summed over the group: 0 only where every
            // addition rounds away (an infinite or NaN low gives a NaN and is stepped).
            float change = 0.0f;
            for (std::uint32_t k = 0; k < kLanes; ++k) {
                bandOut[i + k] = band;
                if (lowOut != nullptr) {
                    lowOut[i + k] = low;
                }
                const float hp = scaled[k] - band * damping - low;
                band = band + tuning[k] * hp;
                low = low + tuning[k] * band;
                change += (low + KZ_ANTI_DENORMAL) - low;
            }
            if (change == 0.0f) {
                return;
            }
            band = bandStart;
            low = lowStart;
            exact = true;
        }
        for (std::uint32_t k = 0; k < kLanes; ++k) {
            bandOut[i + k] = band;
            if (lowOut != nullptr) {
                lowOut[i + k] = low;
            }
            const float hp = scaled[k] - band * damping - low;
            band = band + tuning[k] * hp;
            // The anti-denormal value keeps band on a small normal value in silence.
            low = low + tuning[k] * band + KZ_ANTI_DENORMAL;
        }
    });
    band_ = band;
    low_ = low;
}

bool KzControlledSvfBlock::RunAtRest(std::uint32_t frames) {
    const float* x = in[0];
    const float* m = in[1];
    float* bandOut = out[0];
    float* lowOut = out[1];
    if (frames == 0 || x == nullptr || m == nullptr || bandOut == nullptr || enabled_ == 0 ||
        on_ == 0) {
        return false;
    }
    // Frame i's writes then reach no sample that a later frame reads or writes.
    const auto sameOrApart = [frames](const float* a, const float* b) {
        return a == b || !KzBusesMeet(a, b, frames);
    };
    if (!sameOrApart(bandOut, x) || !sameOrApart(bandOut, m) || !sameOrApart(lowOut, x) ||
        !sameOrApart(lowOut, m) || !sameOrApart(bandOut, lowOut)) {
        return false;
    }
    const KzSvfLoop loop = Loop();
    const float band = band_;
    const float low = low_;
    // A sounding filter refuses here, on its first and last frames.
    if (!(KzSvfKeyAt(loop, frames - 1, band) == KzSvfKeyAt(loop, 0, band)) ||
        !KzSvfStepHolds(loop, 0, band, low) || !KzSvfFramesAlike(loop, frames, band)) {
        return false;
    }
    // Band first: where both outputs share a bus, each frame leaves low there.
    for (std::uint32_t i = 0; i < frames; ++i) {
        bandOut[i] = band;
    }
    if (lowOut != nullptr) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            lowOut[i] = low;
        }
    }
    return true;
}

bool KzControlledSvfBlock::FiltersWithAllBuses() const {
    return enabled_ != 0 && on_ != 0 && in[0] != nullptr && in[1] != nullptr && out[0] != nullptr &&
           out[1] != nullptr;
}

std::uint32_t KzControlledSvfBlock::Sanitize() {
    const std::uint32_t replaced = KzSanitizeValue(base_, 0.0f) + KzSanitizeValue(depth_, 0.0f) +
                                   KzSanitizeValue(k1_, 0.0f) + KzSanitizeValue(k0_, 0.0f) +
                                   KzSanitizeValue(fmax_, 0.0f) + KzSanitizeValue(band_, 0.0f) +
                                   KzSanitizeValue(low_, 0.0f) + KzSanitizeValue(g_, 0.0f) +
                                   KzSanitizeValue(gq_, 0.0f) + KzSanitizeValue(damping_, 0.0f);
    if (replaced != 0) {
        UpdateLimit();
    }
    return replaced;
}

const KzParamTable* KzControlledSvfBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzControlledSvfBlock::SetInputGain>},
        {.id = 2, .apply = &KzParamCall<&KzControlledSvfBlock::SetQ>},
        {.id = 3, .apply = &KzParamCall<&KzControlledSvfBlock::SetDepth>},
        {.id = 4, .apply = &KzParamCall<&KzControlledSvfBlock::SetBase>},
        {.id = 5, .kind = KzParamKind::kSwitch, .apply = &KzParamStore<&KzControlledSvfBlock::on_>},
    };
    // Other ids change nothing and answer 0.
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_OK});
    return &kTable;
}

void KzControlledSvfBlock::SetInputGain(float gain) {
    g_ = gain;
    gq_ = g_ * damping_;
}

std::uint32_t KzControlledSvfBlock::SetQ(float q) {
    if (!KzSvfDampingFromQ(q, damping_)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    gq_ = damping_ * g_;
    UpdateLimit();
    return KZ_ENGINE_OK;
}

void KzControlledSvfBlock::SetDepth(float d) {
    depth_ = d;
    if (host != nullptr) {
        k1_ = ScaleFor(d);
    }
}

void KzControlledSvfBlock::SetBase(float f) {
    base_ = f;
    if (host != nullptr) {
        k0_ = PerSampleTuning(f, host);
    }
}

std::uint32_t KzControlledSvfBlock::SetEnabled(std::uint8_t onFlag) {
    enabled_ = onFlag;
    return KZ_ENGINE_OK;
}

std::uint32_t KzControlledSvfBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    Retune(true);
    return KZ_ENGINE_OK;
}

// ---- KzScaledControlSvfBlock ----

float KzScaledControlSvfBlock::ScaleFor(float d) const {
    return static_cast<float>(kTwoPi * static_cast<double>(d));
}

std::uint32_t KzScaledControlSvfBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    Retune(false);  // k1 does not depend on the rate here
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateControlledSvfBlock(const KzBlockCreateArgs& args) {  // 0x22f
    return KzNewBlock<KzControlledSvfBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateScaledControlSvfBlock(const KzBlockCreateArgs& args) {  // 0x22e
    return KzNewBlock<KzScaledControlSvfBlock>(args.host, args.inputs, args.outputs);
}
