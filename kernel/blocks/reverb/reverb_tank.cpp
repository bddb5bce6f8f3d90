#include "kernel/blocks/reverb/reverb_tank.h"

#include <cmath>

#include "kernel/blocks/common/sanitize_span.h"
#include "kernel/engine/engine_message.h"

namespace {

// The prototype's time scale (seconds) and its square.
constexpr float kScale = 5.12e-5f;
constexpr float kScaleSquared = 2.62144e-9f;

bool InTriangle(float a2, float a1) {
    return a2 > -1.0f && a2 < 1.0f && a1 > -1.0f - a2 && a1 < 1.0f + a2;
}

}  // namespace

void KzReverbTank::DesignSections(float rate) {
    a2 = kFallbackA2;
    a1 = kFallbackA1;
    const float a = protoA;
    const float b = protoB;
    if (!InTriangle(a, b)) {
        return;
    }
    const float s = a + b + 1.0f;
    const float m = (b - a - 1.0f) * kScale * kScale * (4.0f * s);
    const float o = std::sqrt(std::fabs(m) + KZ_ANTI_DENORMAL) / (2.0f * s + KZ_ANTI_DENORMAL);
    const float t = -(o * kScale * b) /
                    ((b + 2.0f) * o * o + (b - 2.0f) * kScaleSquared + KZ_ANTI_DENORMAL) *
                    0.6666667f;
    if (!(t > 0.0f)) {
        return;
    }
    const float period = 1.0f / (rate * 0.5f);
    const float c = period * o + o * o * t + period * period * t + KZ_ANTI_DENORMAL;
    const float n2 = (o * o * t - period * o + period * period * t) / c + KZ_ANTI_DENORMAL;
    const float n1 = (2.0f * period * period * t - 2.0f * o * o * t + KZ_ANTI_DENORMAL) / c;
    if (InTriangle(n2, n1)) {
        a2 = n2;
        a1 = n1;
    }
}

void KzReverbTank::SizeLines(const KzEngineContext* host, float rate, bool locked) {
    const auto length = static_cast<std::uint32_t>(rate * 0.5f * kMainLineSeconds);
    if (locked) {
        mainLine.ResizeUnderEngineLock(host, length);
    } else {
        mainLine.Resize(length);
    }
    ResizeAllpass(host, rate, locked);
}

void KzReverbTank::ResizeAllpass(const KzEngineContext* host, float rate, bool locked) {
    // Seconds are limited where they are set; a length of 0 is refused by the line.
    const auto length = static_cast<std::uint32_t>(rate * 0.5f * allpassSeconds);
    if (locked) {
        allpass.ResizeUnderEngineLock(host, length);
    } else {
        allpass.Resize(length);
    }
}

void KzReverbTank::Clear() {
    mainLine.Clear();
    allpass.Clear();
    previous = KZ_ANTI_DENORMAL;
    KzFillSpan(p, KZ_ANTI_DENORMAL);
    KzFillSpan(q, KZ_ANTI_DENORMAL);
}

std::uint32_t KzReverbTank::Sanitize() {
    std::uint32_t replaced = KzSanitizeSpan(p, KZ_ANTI_DENORMAL) +
                             KzSanitizeSpan(q, KZ_ANTI_DENORMAL) +
                             KzSanitizeValue(previous, KZ_ANTI_DENORMAL);
    for (float* v : {&decay, &protoA, &protoB, &delaySeconds, &allpassSeconds, &a2, &a1}) {
        replaced += KzSanitizeValue(*v, 0.0f);
    }
    return replaced + mainLine.Sanitize() + allpass.Sanitize() + delay.Sanitize();
}

double KzReverbTank::LoopGain(float d, float j) {
    return std::fabs(static_cast<double>(d) - j) + std::fabs(static_cast<double>(j));
}

void KzReverbTank::Run(const float* h, const float* j, float* out, std::uint32_t m) {
    float* const line = mainLine.Ring();
    const std::uint32_t length = mainLine.Length();
    const float lengthAsFloat = static_cast<float>(length);
    const std::uint32_t start = mainLine.Position();
    float* const diffuser = allpass.Ring();
    const std::uint32_t diffuserLength = allpass.Length();
    std::uint32_t diffuserPosition = allpass.Position();
    const float g = allpass.gain;
    const float c2 = a2;
    const float c1 = a1;
    const float gain = decay;

    // The whole delays first (the smoother does not depend on the loop). A frame that reads a
    // sample written fewer than kSections frames before it needs the previous frame's cascade
    // finished; otherwise the cascade can run as a wavefront (below).
    std::uint32_t back[kMaxFrames];
    bool wavefront = HasLines() && length >= kSections && m <= kMaxFrames;
    float d = delay.state;
    {
        const float dCoefficient = delay.coefficient;
        const float dIncrement = delay.increment;
        for (std::uint32_t k = 0; wavefront && k < m; ++k) {
            d = d * dCoefficient + dIncrement;
            std::uint32_t b = d >= 1.0f && d < lengthAsFloat ? static_cast<std::uint32_t>(d) : 0u;
            if (b >= length) {
                b = 0;
            }
            if (b != 0 && b < kSections) {
                wavefront = false;
            }
            back[k] = b;
        }
    }
    if (!wavefront) {
        for (std::uint32_t k = 0; k < m; ++k) {
            out[k] = Step(h[k], j[k]);
        }
        return;
    }
    delay.state = d;

    // As ReadBack then AllpassFull for frame k: a whole delay in [1, length) reads
    // y0 + (y1 - y0) x 0 (kept, so that an infinite neighbour still gives NaN as before); a
    // delay of 0 reads the oldest sample.
    const auto input = [&](std::uint32_t k) {
        std::uint32_t position = start + k;
        if (position >= length) {
            position -= length;
        }
        const std::uint32_t b = back[k];
        float r;
        if (b == 0) {
            r = line[position];
        } else {
            const std::uint32_t i = position >= b ? position - b : position + length - b;
            const std::uint32_t i1 = i == 0 ? length - 1 : i - 1;
            const float y0 = line[i];
            r = (line[i1] - y0) * 0.0f + y0;
        }
        const float a = diffuser[diffuserPosition];
        const float v = (r + KZ_ANTI_DENORMAL) - a * g;
        diffuser[diffuserPosition] = v;
        if (++diffuserPosition == diffuserLength) {
            diffuserPosition = 0;
        }
        return (v * g + a) + KZ_ANTI_DENORMAL;
    };

    // Wavefront: at step t section s works on frame t - s, so the sections of one step are
    // independent. Frame f reads the line at step f and writes it at step f + kSections - 1;
    // with every delay at least kSections (or the oldest sample of a line at least that long)
    // each read finds what the frame-by-frame order would have written, and nothing later.
    float pl[kSections];
    float ql[kSections];
    float in[kSections];
    for (std::uint32_t s = 0; s < kSections; ++s) {
        pl[s] = p[s];
        ql[s] = q[s];
        in[s] = 0.0f;
    }
    float prev = previous;
    std::uint32_t position = start;
    // Frame f leaves the cascade: the damping stage, the write into the main line.
    const auto leave = [&](std::uint32_t f, float x) {
        const float o = (gain - j[f]) * x + j[f] * prev;
        prev = x;
        line[position] = o + h[f] + KZ_ANTI_DENORMAL;
        if (++position == length) {
            position = 0;
        }
        out[f] = o;
    };
    // Steps where only sections lo..hi hold a frame (filling and draining the wavefront).
    const auto partialStep = [&](std::uint32_t t) {
        if (t < m) {
            in[0] = input(t);
        }
        const std::uint32_t lo = t >= m ? t - m + 1 : 0;
        const std::uint32_t hi = t < kSections - 1 ? t : kSections - 1;
        float y[kSections];
        for (std::uint32_t s = lo; s <= hi; ++s) {
            const float x = in[s];
            y[s] = c2 * x + ql[s];
            ql[s] = c1 * (x - y[s]) + pl[s];
            pl[s] = x - c2 * y[s];
        }
        // Each section's output is the next section's input at the next step.
        for (std::uint32_t s = hi < kSections - 1 ? hi + 1 : hi; s > lo; --s) {
            in[s] = y[s - 1];
        }
        if (hi == kSections - 1) {
            leave(t - (kSections - 1), y[kSections - 1]);
        }
    };
    const std::uint32_t steps = m + kSections - 1;
    std::uint32_t t = 0;
    for (; t < kSections - 1 && t < steps; ++t) {
        partialStep(t);
    }
    // Every section busy: fixed bounds, so the sections run side by side.
    for (; t < m; ++t) {
        in[0] = input(t);
        float y[kSections];
        for (std::uint32_t s = 0; s < kSections; ++s) {
            const float x = in[s];
            y[s] = c2 * x + ql[s];
            ql[s] = c1 * (x - y[s]) + pl[s];
            pl[s] = x - c2 * y[s];
        }
        for (std::uint32_t s = 1; s < kSections; ++s) {
            in[s] = y[s - 1];
        }
        leave(t - (kSections - 1), y[kSections - 1]);
    }
    for (; t < steps; ++t) {
        partialStep(t);
    }
    for (std::uint32_t s = 0; s < kSections; ++s) {
        p[s] = pl[s];
        q[s] = ql[s];
    }
    previous = prev;
    mainLine.SetPosition(position);
    allpass.SetPosition(diffuserPosition);
}
