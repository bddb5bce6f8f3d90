#include "kernel/blocks/delay/tapped_delay_block.h"

#include "kernel/blocks/common/block_support.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Construction offsets of the four taps of each group, in seconds at the full rate.
constexpr double kDefaultOffsetSeconds[KzTappedDelayBlock::kTaps] = {0.1, 0.12, 0.14, 0.16};

// A time (>= 0) whose product with 24000 truncates to 0 becomes the minimum time. Compared as a
// float, so that a long pre-delay is never converted to an integer it does not fit.
float AtLeastMinimumTime(float v) {
    return v * 24000.0f < 1.0f ? KzTappedDelayBlock::kMinimumTime : v;
}

}  // namespace

KzTappedDelayBlock::KzTappedDelayBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs) {
    KzAttachBlock(*this, host, inputs, outputs);
    for (std::uint32_t k = 0; k < kTaps; ++k) {
        const auto offset =
            static_cast<std::int32_t>(static_cast<double>(Rate()) * kDefaultOffsetSeconds[k]);
        offsets[0][k] = offset;
        offsets[1][k] = offset;
    }
    preDelay.SetHost(host);
    preDelay.SetFrequency(kSmoothing);
    preDelay.SetTarget(KZ_ANTI_DENORMAL);  // 0 until set; the floor keeps the glide normal
    Reset();
}

void KzTappedDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    preDelay.SetHost(ctx);
}

std::int32_t KzTappedDelayBlock::OffsetFor(float seconds) const {
    return static_cast<std::int32_t>(Rate() * seconds * 0.5f + 0.5f);
}

void KzTappedDelayBlock::Reset() {
    carry = 0;
    line.Clear();
    preDelay.state = preDelay.target;
}

std::uint32_t KzTappedDelayBlock::Update() {
    for (std::uint32_t g = 0; g < 2; ++g) {
        for (std::uint32_t k = 0; k < kTaps; ++k) {
            const float t = tapTimes[g][k];
            if (t >= 0.0f && t <= 1.0f) {
                offsets[g][k] = OffsetFor(t);
            }
        }
    }
    preDelay.SetFrequency(kSmoothing);
    if (preDelayTime >= 0.0f) {
        preDelay.SetTarget(Rate() * preDelayTime * 0.5f + 0.5f);
    }
    return 0;
}

std::uint32_t KzTappedDelayBlock::Sanitize() {
    return KzSanitizeValue(outputGain, 0.0f) + line.Sanitize() + preDelay.Sanitize();
}

std::uint32_t KzTappedDelayBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    float v = 0.0f;
    if (!ReadFloatParam(value, v)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    const std::uint32_t index = id & 0x3Fu;
    if (index >= 1 && index <= 2 * kTaps) {
        if (v < 0.0f || v > 1.0f) {
            return KZ_ENGINE_ERR_BAD_VALUE;
        }
        v = AtLeastMinimumTime(v);
        const std::uint32_t group = (index - 1) / kTaps;
        const std::uint32_t tap = (index - 1) % kTaps;
        tapTimes[group][tap] = v;
        offsets[group][tap] = OffsetFor(v);
        return KZ_ENGINE_OK;
    }
    switch (index) {
        case 9:
            if (v < 0.0f) {
                return KZ_ENGINE_ERR_BAD_VALUE;
            }
            v = AtLeastMinimumTime(v);
            preDelayTime = v;
            preDelay.SetTarget(Rate() * v * 0.5f + 0.5f);
            return KZ_ENGINE_OK;
        case 10:
            outputGain = KzGainFromDbNoFloor(v);
            return KZ_ENGINE_OK;
        default:
            return KZ_ENGINE_ERR_BAD_VALUE;
    }
}

std::uint32_t KzTappedDelayBlock::HalfRateFrames(std::uint32_t n) const {
    std::uint32_t m = n >> 1;
    if (carry + (n & 1u) > 1) {
        ++m;
    }
    return m;
}

void KzTappedDelayBlock::Process(std::uint32_t frames) {
    const std::uint32_t m = HalfRateFrames(frames);
    carry += frames & 1u;
    if (carry > 1) {
        carry = 0;
    }
    const float* src = in[0];
    float* taps = out[0];
    float* scaled = out[1];
    if (src == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < m; ++i) {
        line.Write(src[i]);
        // Pre-delays of the line length or more all read the oldest sample; limiting first keeps
        // the conversion to an integer defined for any stored time.
        const float p = preDelay.Step();
        wholePreDelay = p < static_cast<float>(kLineLength)
                            ? static_cast<std::int32_t>(p)
                            : static_cast<std::int32_t>(kLineLength);
        if (i >= kFramesPerBus) {
            continue;  // beyond what a bus holds
        }
        float frame[kChannels];
        for (std::uint32_t k = 0; k < kTaps; ++k) {
            for (std::uint32_t g = 0; g < 2; ++g) {
                const std::int64_t d = static_cast<std::int64_t>(wholePreDelay) + offsets[g][k];
                // d = 1 is the sample just written; 0 or less and the line length or more read
                // the oldest sample.
                const auto back = d > 0 && d < kLineLength ? static_cast<std::uint32_t>(d) : 0u;
                frame[2 * k + g] = line.ReadBack(back);
            }
        }
        for (std::uint32_t j = 0; j < kChannels; ++j) {
            if (taps != nullptr) {
                taps[kChannels * i + j] = frame[j];
            }
            if (scaled != nullptr) {
                scaled[kChannels * i + j] = frame[j] * outputGain;
            }
        }
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateTappedDelayBlock(const KzBlockCreateArgs& args) {  // 0x203
    return KzNewBlock<KzTappedDelayBlock>(args.host, args.inputs, args.outputs);
}
