#include "kernel/blocks/delay/tapped_delay_block.h"

#include "kernel/engine/block_params.h"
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
                                       float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (std::uint32_t k = 0; k < kTaps; ++k) {
        const auto offset =
            static_cast<std::int32_t>(static_cast<double>(Rate()) * kDefaultOffsetSeconds[k]);
        offsets_[0][k] = offset;
        offsets_[1][k] = offset;
    }
    preDelay_.SetHost(host);
    preDelay_.SetFrequency(kSmoothing);
    preDelay_.SetTarget(KZ_ANTI_DENORMAL);  // 0 until set; the floor keeps the glide normal
    Reset();
}

void KzTappedDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    preDelay_.SetHost(ctx);
}

std::int32_t KzTappedDelayBlock::OffsetFor(float seconds) const {
    return static_cast<std::int32_t>(Rate() * seconds * 0.5f + 0.5f);
}

void KzTappedDelayBlock::Reset() {
    carry_ = 0;
    line_.Clear();
    preDelay_.state = preDelay_.target;
}

std::uint32_t KzTappedDelayBlock::Update() {
    for (std::uint32_t g = 0; g < 2; ++g) {
        for (std::uint32_t k = 0; k < kTaps; ++k) {
            const float t = tapTimes_[g][k];
            if (t >= 0.0f && t <= 1.0f) {
                offsets_[g][k] = OffsetFor(t);
            }
        }
    }
    preDelay_.SetFrequency(kSmoothing);
    if (preDelayTime_ >= 0.0f) {
        preDelay_.SetTarget(Rate() * preDelayTime_ * 0.5f + 0.5f);
    }
    return 0;
}

std::uint32_t KzTappedDelayBlock::Sanitize() {
    return KzSanitizeValue(outputGain_, 0.0f) + line_.Sanitize() + preDelay_.Sanitize();
}

const KzParamTable* KzTappedDelayBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .count = 2 * kTaps,
         .range = KzParamRange::Closed(0.0f, 1.0f),
         .apply = &KzParamCall<&KzTappedDelayBlock::SetTapTime>},
        {.id = 9,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzTappedDelayBlock::SetPreDelay>},
        {.id = 10,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamStore<&KzTappedDelayBlock::outputGain_>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE, .idMask = 0x3Fu});
    return &kTable;
}

void KzTappedDelayBlock::SetTapTime(std::uint32_t k, float seconds) {
    const float v = AtLeastMinimumTime(seconds);
    tapTimes_[k / kTaps][k % kTaps] = v;
    offsets_[k / kTaps][k % kTaps] = OffsetFor(v);
}

void KzTappedDelayBlock::SetPreDelay(float seconds) {
    const float v = AtLeastMinimumTime(seconds);
    preDelayTime_ = v;
    preDelay_.SetTarget(Rate() * v * 0.5f + 0.5f);
}

std::uint32_t KzTappedDelayBlock::HalfRateFrames(std::uint32_t n) const {
    std::uint32_t m = n >> 1;
    if (carry_ + (n & 1u) > 1) {
        ++m;
    }
    return m;
}

void KzTappedDelayBlock::Process(std::uint32_t frames) {
    const std::uint32_t m = HalfRateFrames(frames);
    carry_ += frames & 1u;
    if (carry_ > 1) {
        carry_ = 0;
    }
    const float* src = in[0];
    float* taps = out[0];
    float* scaled = out[1];
    if (src == nullptr) {
        return;
    }
    // The smoother and the whole pre-delay run in locals and are stored once: as members they
    // would go through memory every frame, since the output buses could alias them as far as the
    // compiler knows.
    KzParamSmoother preDelay = preDelay_;
    std::int32_t wholePreDelay = wholePreDelay_;
    for (std::uint32_t i = 0; i < m; ++i) {
        line_.Write(src[i]);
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
                const std::int64_t d = static_cast<std::int64_t>(wholePreDelay) + offsets_[g][k];
                // d = 1 is the sample just written; 0 or less and the line length or more read
                // the oldest sample.
                const auto back = d > 0 && d < kLineLength ? static_cast<std::uint32_t>(d) : 0u;
                frame[2 * k + g] = line_.ReadBack(back);
            }
        }
        for (std::uint32_t j = 0; j < kChannels; ++j) {
            if (taps != nullptr) {
                taps[kChannels * i + j] = frame[j];
            }
            if (scaled != nullptr) {
                scaled[kChannels * i + j] = frame[j] * outputGain_;
            }
        }
    }
    preDelay_.state = preDelay.state;
    wholePreDelay_ = wholePreDelay;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateTappedDelayBlock(const KzBlockCreateArgs& args) {  // 0x203
    return KzNewBlock<KzTappedDelayBlock>(args.host, args.inputs, args.outputs);
}
