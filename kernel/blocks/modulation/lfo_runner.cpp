#include "kernel/blocks/modulation/lfo_runner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "kernel/blocks/common/random.h"
#include "kernel/engine/engine_message.h"

// Converted with saturation: a zero, negative or tiny frequency must not overflow the conversion.
std::uint32_t KzLfoRunner::HoldFrames(float rate, float frequency) {
    const float frames = rate / frequency;
    if (!(frames > 0.0f)) {  // negative, NaN
        return 0;
    }
    if (frames >= 4294967296.0f) {  // also infinity (frequency 0)
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(frames);
}

void KzLfoRunner::Start(const KzEngineContext* ctx) {
    ramp_.SetHost(ctx);
    ramp_.RecomputeIncrement();
    quad_.SetHost(ctx);
    quad_.SetFrequency(1000.0f);
    smoother_.SetHost(ctx);
}

void KzLfoRunner::SetHost(const KzEngineContext* ctx) {
    ramp_.SetHost(ctx);
    quad_.SetHost(ctx);
    smoother_.SetHost(ctx);
}

KzLfo KzLfoRunner::SilentLfo(bool sine) {
    KzLfo lfo;
    lfo.frequency = 1.0f;
    if (sine) {
        lfo.waveform = kSine;
        lfo.stateA = 1.0f;
    }
    return lfo;
}

bool KzLfoRunner::AnyDraws(const KzLfo* lfos, std::uint32_t count) {
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::uint32_t w = lfos[k].waveform;
        if (w == kRandomStep || w == kRandomStepAlt || w == kRandomWalk) {
            return true;
        }
    }
    return false;
}

void KzLfoRunner::Prepare(KzLfo& lfo) const {
    switch (lfo.waveform) {
        case kTriangle:
        case kParabola:
            lfo.stateA = -1.0f;
            lfo.stateB = 0.0f;
            lfo.stateC = 0.0f;
            break;
        case kSine:
            lfo.stateA = 1.0f;
            lfo.stateB = 0.0f;
            lfo.stateC = 0.0f;
            break;
        case kRandomStep:
        case kRandomStepAlt:
            lfo.amplitude = std::fabs(lfo.amplitude);
            lfo.stateC = 2.0f * lfo.amplitude * lfo.amplitude;
            KzSrand(0);
            lfo.stateA = 0.0f;
            lfo.stateB = 0.0f;
            lfo.counter = 0;
            lfo.hold = HoldFrames(Rate(), lfo.frequency);
            break;
        default:  // random walk and silence keep their state
            break;
    }
}

void KzLfoRunner::RunRamp(KzLfo& lfo, float* dst, std::uint32_t frames) {
    if (ramp_.IsUsableFrequency(lfo.frequency)) {
        ramp_.SetFrequency(lfo.frequency);
    }  // otherwise the last LFO's increment stays in force
    ramp_.phase = lfo.stateA;
    // The oscillator and the record's settings in locals, stored once: as members they would go
    // through memory every frame, since dst could alias them as far as the compiler knows.
    KzOscillator::Ramp ramp = ramp_;
    const bool triangle = lfo.waveform == kTriangle;
    const float amplitude = lfo.amplitude;
    const float offset = lfo.offset;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float phase = std::fabs(ramp.Advance());
        const float shape = triangle ? 2.0f * phase - 1.0f : phase * phase;
        dst[i] = shape * amplitude + offset;
    }
    ramp_.phase = ramp.phase;
    lfo.stateA = ramp.phase;
}

KzLfoSineSteps KzLfoRunner::BeginSine(const KzLfo& lfo) {
    if (lfo.frequency >= 0.0f) {
        quad_.SetFrequency(lfo.frequency);
    }
    quad_.cosine = lfo.stateA;
    quad_.sine = lfo.stateB;
    return {.quad = quad_, .amplitude = lfo.amplitude, .offset = lfo.offset};
}

void KzLfoRunner::EndSine(KzLfo& lfo, const KzLfoSineSteps& steps) {
    quad_.cosine = steps.quad.cosine;
    quad_.sine = steps.quad.sine;
    lfo.stateA = steps.quad.cosine;
    lfo.stateB = steps.quad.sine;
}

void KzLfoRunner::RunSine(KzLfo& lfo, float* dst, std::uint32_t frames) {
    // The oscillator and the record's settings in locals, stored once: as members they would go
    // through memory every frame, since dst could alias them as far as the compiler knows.
    KzLfoSineSteps sine = BeginSine(lfo);
    for (std::uint32_t i = 0; i < frames; ++i) {
        dst[i] = sine.Step();
    }
    EndSine(lfo, sine);
}

void KzLfoRunner::LoadSmoother(const KzLfo& lfo) {
    smoother_.state = lfo.stateB;
    smoother_.SetTarget(lfo.stateA);
    smoother_.SetFrequency(lfo.cutoff);  // a negative cutoff keeps the previous coefficient
}

void KzLfoRunner::RunRandomSteps(KzLfo& lfo, float* dst, std::uint32_t frames) {
    LoadSmoother(lfo);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint32_t c = lfo.counter;
        lfo.counter = c + 1;
        if (c > lfo.hold) {
            lfo.counter = 0;
            const double r = static_cast<double>(KzRand()) / 32767.0;
            smoother_.SetTarget(static_cast<float>((r - 0.5) * 2.0));
        }
        dst[i] = smoother_.Step() * lfo.amplitude + lfo.offset;
    }
    lfo.stateA = smoother_.target;
    lfo.stateB = smoother_.state;
}

void KzLfoRunner::RunRandomWalk(KzLfo& lfo, float* dst, std::uint32_t frames) {
    LoadSmoother(lfo);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint32_t c = lfo.counter;
        lfo.counter = c + 1;
        if (c > lfo.hold) {
            lfo.counter = 0;
            const float y = (static_cast<float>(KzRand()) * (1.0f / 32768.0f) - 0.5f) * 2.0f;
            float q = std::fabs((lfo.stateC * lfo.stateC + y * y) * 0.5f);
            if (q >= 1.0f) {
                q = 0.99f;
            }
            lfo.stateC = y;
            // Both uniform values at exactly 0 give q = 0, where the Gaussian scale
            // sqrt(-2 ln q / q) is infinite and the step would be NaN: take no step then.
            if (q > 0.0f) {
                const double ratio = -2.0 * static_cast<double>(std::log(q)) / q;
                const float z = std::sqrt(static_cast<float>(ratio));
                const float next = z * y * lfo.amplitude + lfo.offset + smoother_.target;
                smoother_.SetTarget(std::min(std::max(next, -1.0f), 1.0f));
            }
        }
        dst[i] = smoother_.Step();  // amplitude and offset shape the steps, not the output
    }
    lfo.stateA = smoother_.target;
    lfo.stateB = smoother_.state;
}

void KzLfoRunner::Run(KzLfo& lfo, float* dst, std::uint32_t frames) {
    switch (lfo.waveform) {
        case kTriangle:
        case kParabola:
            RunRamp(lfo, dst, frames);
            break;
        case kSine:
            RunSine(lfo, dst, frames);
            break;
        case kRandomStep:
        case kRandomStepAlt:
            RunRandomSteps(lfo, dst, frames);
            break;
        case kRandomWalk:
            RunRandomWalk(lfo, dst, frames);
            break;
        case kSilent:
            std::memset(dst, 0, frames * sizeof(float));
            break;
        default:  // waveforms above 6 leave the slot as it was
            break;
    }
}

std::uint32_t KzLfoRunner::Sanitize(KzLfo* lfos, std::uint32_t count) {
    std::uint32_t replaced = ramp_.Sanitize() + quad_.Sanitize() + smoother_.Sanitize();
    for (std::uint32_t k = 0; k < count; ++k) {
        KzLfo& lfo = lfos[k];
        for (float* v : {&lfo.frequency, &lfo.amplitude, &lfo.offset, &lfo.stateA, &lfo.stateB,
                         &lfo.stateC, &lfo.cutoff}) {
            replaced += KzSanitizeValue(*v, 0.0f);
        }
    }
    return replaced;
}
