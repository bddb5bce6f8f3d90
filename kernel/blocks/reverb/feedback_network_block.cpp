#include "kernel/blocks/reverb/feedback_network_block.h"

#include <cmath>

#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

KzFeedbackNetworkBlock::KzFeedbackNetworkBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    decay_.SetHost(host);
    decay_.SetTarget(kDefaultDecayGain);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].SetHost(host);
        times_[i].SetHost(host);
    }
    RecomputeTimes();
    for (std::uint32_t i = 0; i < kLines; ++i) {
        // Sized once: a time target must fit a float's whole range before the conversion.
        const float t = times_[i].target;
        const std::uint32_t length =
            t >= 0.0f && t < 16777216.0f ? static_cast<std::uint32_t>(t) + 1 : 0;
        lines_[i].Resize(length);
        damping_[i].SetFrequency(kDampingFrequency);
    }
    Update();
    Reset();
}

void KzFeedbackNetworkBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    decay_.SetHost(ctx);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].SetHost(ctx);
        times_[i].SetHost(ctx);
    }
}

bool KzFeedbackNetworkBlock::HasLines() const {
    for (const KzReadWriteDelayLine& line : lines_) {
        if (!line.HasStorage()) {
            return false;
        }
    }
    return true;
}

void KzFeedbackNetworkBlock::RecomputeTimes() {
    const auto halfRate = static_cast<float>(static_cast<double>(Rate()) * 0.5);
    float t = (size_ / kSpeedOfSound + KZ_ANTI_DENORMAL) * halfRate;
    for (KzParamSmoother& s : times_) {
        s.SetTarget(t);
        t *= kTimeRatio;
    }
}

void KzFeedbackNetworkBlock::Reset() {
    carry_ = {};
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].state = KZ_ANTI_DENORMAL;
        lines_[i].Clear();
        times_[i].state = times_[i].target;
    }
    decay_.state = decay_.target;
}

std::uint32_t KzFeedbackNetworkBlock::Update() {
    for (std::uint32_t i = 0; i < kLines; ++i) {
        damping_[i].Update();
        times_[i].SetFrequency(kSmoothing);
    }
    decay_.SetFrequency(kSmoothing);
    RecomputeTimes();
    return 0;
}

std::uint32_t KzFeedbackNetworkBlock::Sanitize() {
    std::uint32_t replaced = KzSanitizeValue(outputGain_, 0.0f) + KzSanitizeValue(size_, 0.0f);
    for (std::uint32_t i = 0; i < kLines; ++i) {
        replaced += lines_[i].Sanitize() + damping_[i].Sanitize() + times_[i].Sanitize();
    }
    return replaced + decay_.Sanitize();
}

const KzParamTable* KzFeedbackNetworkBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetDecayAmount>},
        {.id = 2, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetDamping>},
        {.id = 3, .apply = &KzParamCall<&KzFeedbackNetworkBlock::SetSize>},
        {.id = 4,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamStore<&KzFeedbackNetworkBlock::outputGain_>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE});
    return &kTable;
}

std::uint32_t KzFeedbackNetworkBlock::SetDecayAmount(float v) {
    const float gain = 1.0f - v + KZ_ANTI_DENORMAL;
    if (!(std::fabs(static_cast<double>(gain)) < kMaxDecayGain)) {
        return KZ_ENGINE_ERR_BAD_VALUE;  // the loop would ring for ever or grow
    }
    decay_.SetTarget(gain);
    return KZ_ENGINE_OK;
}

void KzFeedbackNetworkBlock::SetDamping(float v) {
    for (KzGainParamSmoother& d : damping_) {
        d.SetFrequency(2.0f * v);  // a negative frequency is refused by the filter
    }
}

void KzFeedbackNetworkBlock::SetSize(float v) {
    size_ = v;
    RecomputeTimes();
}

void KzFeedbackNetworkBlock::Process(std::uint32_t frames) {
    const std::uint32_t m = carry_.Take(frames);
    const float* inject = in[0];
    const float* add = in[1];
    float* out0 = out[0];
    float* out1 = out[1];
    if (out0 == nullptr || out1 == nullptr) {
        return;
    }
    const float g = outputGain_;
    // Smoothers, damping poles and line cursors run in locals and are stored once: as members
    // they would go through memory every frame, since the output buses could alias them as far
    // as the compiler knows.
    KzSmootherGlide decay(decay_);
    float timeCoefficient[kLines];
    float timeIncrement[kLines];
    float time[kLines];
    float dampCoefficient[kLines];
    float damp[kLines];
    for (std::uint32_t i = 0; i < kLines; ++i) {
        timeCoefficient[i] = times_[i].coefficient;
        timeIncrement[i] = times_[i].increment;
        time[i] = times_[i].state;
        dampCoefficient[i] = damping_[i].coefficient;
        damp[i] = damping_[i].state;
    }
    KzDelayLineCursor lines[kLines] = {KzDelayLineCursor(lines_[0]), KzDelayLineCursor(lines_[1]),
                                       KzDelayLineCursor(lines_[2]), KzDelayLineCursor(lines_[3]),
                                       KzDelayLineCursor(lines_[4]), KzDelayLineCursor(lines_[5]),
                                       KzDelayLineCursor(lines_[6]), KzDelayLineCursor(lines_[7])};
    for (std::uint32_t k = 0; k < m; ++k) {
        float z[kLines];
        for (std::uint32_t i = 0; i < kLines; ++i) {
            time[i] = time[i] * timeCoefficient[i] + timeIncrement[i];
        }
        for (std::uint32_t i = 0; i < kLines; ++i) {
            // The read raises times below 1 (and NaN) to 1 and reads the oldest sample at or
            // beyond the line's length.
            z[i] = lines[i].Read(time[i]);
        }
        const float y = decay.Step();
        for (std::uint32_t i = 0; i < kLines; ++i) {
            const float x = y * z[i] + KZ_ANTI_DENORMAL;
            damp[i] = (damp[i] - x) * dampCoefficient[i] + x;
            z[i] = damp[i];
        }
        // The eight-channel inputs hold kFramesPerBus frames; later frames read silence.
        float a[kLines] = {};
        float w[kLines];
        if (k < kFramesPerBus) {
            for (std::uint32_t j = 0; j < kLines; ++j) {
                a[j] = add != nullptr ? add[kLines * k + j] : 0.0f;
                w[j] = z[j] + (inject != nullptr ? inject[kLines * k + j] : 0.0f);
            }
        } else {
            for (std::uint32_t j = 0; j < kLines; ++j) {
                w[j] = z[j] + 0.0f;
            }
        }
        out0[k] = g * z[0] + a[0] + g * z[2] + a[2] + g * z[4] + a[4] + g * z[6] + a[6];
        out1[k] = g * z[1] + a[1] + g * z[3] + a[3] + g * z[5] + a[5] + g * z[7] + a[7];
        // Fast Walsh-Hadamard transform: line i receives sum_j (-1)^popcount(i & j) w_j.
        for (std::uint32_t half = 1; half < kLines; half <<= 1) {
            for (std::uint32_t i = 0; i < kLines; i += half << 1) {
                for (std::uint32_t j = i; j < i + half; ++j) {
                    const float p = w[j];
                    const float q = w[j + half];
                    w[j] = p + q;
                    w[j + half] = p - q;
                }
            }
        }
        for (std::uint32_t i = 0; i < kLines; ++i) {
            lines[i].Write(w[i]);
        }
    }
    decay_.state = decay.state;
    for (std::uint32_t i = 0; i < kLines; ++i) {
        times_[i].state = time[i];
        damping_[i].state = damp[i];
        lines[i].Store();
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateFeedbackNetworkBlock(const KzBlockCreateArgs& args) {  // 0x204
    return KzNewBlockWithLines<KzFeedbackNetworkBlock>(args.host, args.inputs, args.outputs);
}
