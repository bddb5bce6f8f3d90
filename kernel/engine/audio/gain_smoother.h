// The 3 ms one-pole gain smoother with its embedded peak meter, shared by the driver's gain banks
// and stream channels and the ASIO client, and the conversion of a gain in 1/65536 dB into the
// smoother's linear target (KzDbToGain).
//
// Smoothing: y[n] = a y[n-1] + (1 - a) g. The increment field holds (1 - a) g so a sample costs
// one multiply-add; every change of a or g recomputes it. Setters call expf/powf; Process calls
// nothing and allocates nothing.
//
// The setters run in the thread that configures the stream while the USB frame thread may be
// processing: target and increment are stored as one unit and the mute as a value of its own
// (parameter_store.h); processing picks them up at its next block.
#pragma once

#include <cstdint>

#include "kernel/engine/audio/audio_member.h"
#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/engine_types.h"
#include "kernel/engine/parameter_store.h"
#include "shared/kz_result.h"

class KzSmoothingSection : public KzAudioMember {
  public:
    // cutoff = f; coefficient = expf(-2 pi f / rate). KZ_E_NEGATIVE_VALUE for f < 0 (or not a
    // number), nothing changed.
    KzResult SetCutoff(float f);
    // cutoff = k / (2 pi T); coefficient = expf(-(k / T) / rate): all but e^-k of a step is covered
    // in T seconds. KZ_E_NEGATIVE_VALUE for T < 0 (or not a number), nothing changed.
    KzResult SetTime(float seconds, float timeConstants);
    // Target and increment together, as one unit.
    void SetTarget(float g) { KzStoreParameter(aim, KzGlideAim{g, (1.0f - coefficient) * g}); }
    void RecomputeIncrement() { SetTarget(target); }
    // The aim as processing on another processor than the setters' reads it.
    KzGlideAim LoadAim() const { return KzLoadParameter(aim); }

    // Target and increment, as KzParamSmoother's (param_smoother.h).
    union {
        KzGlideAim aim{1.0f, 0.0f};
        struct {
            float target;
            float increment;
        };
    };
    float coefficient = 0.0f;
    float state = KZ_ANTI_DENORMAL;
    float cutoff = 1.0f;
    float rate = 44100.0f;
};

class KzGainSmoother : public KzAudioMember {
  public:
    static constexpr float kTimeSeconds = 0.003f;
    static constexpr float kTimeConstants = 4.0f;

    KzGainSmoother();

    // For each sample: state = coefficient x state + increment; v = (in + KZ_ANTI_DENORMAL) x
    // state; out = v (or out += v when accumulating); the meter takes |v|. A null out, or out ==
    // in, processes in place and ignores accumulate.
    void Process(const float* in, std::uint32_t count, float* out, bool accumulate);

    // Stores the rate and recomputes the coefficient (3 ms over 4 time constants). The state is
    // kept. A rate that is not finite and positive is refused with KZ_E_INVALIDARG, nothing
    // changed.
    KzResult SetSampleRate(float rate);

    // Mute glides to KZ_ANTI_DENORMAL; unmute glides back to the stored gain.
    void SetMute(bool on);

    KzSmoothingSection section;
    KzPeakMeter meter;
    float storedGain = 1.0f;
    std::uint8_t mute = 0;
};

// Range of KzDbToGain with its clamp flag set.
inline constexpr float KZ_DB_GAIN_CLAMP_MIN = -64.0f;
inline constexpr float KZ_DB_GAIN_CLAMP_MAX = 0.0f;
// Range always applied: -300 dB gives 1e-15 (the anti-denormal value, the system's level floor),
// so no value produces a denormal, zero or infinite gain that would poison the smoother state.
inline constexpr float KZ_DB_GAIN_MIN = -300.0f;
inline constexpr float KZ_DB_GAIN_MAX = 300.0f;

// value: gain in units of 1/65536 dB (0x10000 = 1 dB). gain = powf(10, dB / 20) becomes the
// stored gain and, unless muted, the target. Always 0.
KzResult KzDbToGain(KzGainSmoother* smoother, std::int32_t value, bool clamp);
