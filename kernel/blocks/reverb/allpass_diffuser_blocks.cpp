#include "kernel/blocks/reverb/allpass_diffuser_blocks.h"

#include <algorithm>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Ids 68-127 and 196-255 belong to stages the diffuser does not have: accepted as unsupported.
constexpr KzParamRow kUnsupportedStageRows[] = {
    {.id = 68, .count = 60, .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>},
    {.id = 196, .count = 60, .apply = &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>},
};

}  // namespace

KzAllpassDiffuserBlock::KzAllpassDiffuserBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    // Both types start with the half-rate rule; the variant's own applies from its first
    // Update or time setting on.
    for (std::uint32_t k = 0; k < kStages; ++k) {
        ApplyHalfRateTime(k, kDefaultTime);
    }
    built_ = true;
    Reset();
}

bool KzAllpassDiffuserBlock::HasLines() const {
    for (const KzAllpassDelayLine& line : lines_) {
        if (!line.HasStorage()) {
            return false;
        }
    }
    return true;
}

void KzAllpassDiffuserBlock::ResizeLine(std::uint32_t k, std::uint32_t length) {
    if (built_) {
        lines_[k].ResizeUnderEngineLock(host, length);
    } else {
        lines_[k].Resize(length);
    }
}

void KzAllpassDiffuserBlock::ApplyHalfRateTime(std::uint32_t k, float seconds) {
    // trunc(t x 24000) is 0 exactly when the product lies below 1 (compared as a float, so that
    // no long time is converted outside the integer's range).
    if (!(seconds * 24000.0f >= 1.0f)) {
        times_[k] = 0.0f;  // too short for one half-rate sample: the line keeps its length
        return;
    }
    times_[k] = seconds;
    // A time too long for any ring keeps the line, as memory that cannot be had does.
    ResizeLine(k, KzDelayLengthFromSamples(Rate() * seconds * 0.5f + 0.5f));
}

void KzAllpassDiffuserVariantBlock::ApplyTime(std::uint32_t k, float seconds) {
    times_[k] = seconds;
    ResizeLine(k, KzDelayLengthFromSamples(seconds * Rate()));
}

void KzAllpassDiffuserBlock::SetGain(std::uint32_t k, float g) {
    lines_[k].gain = g + KZ_ANTI_DENORMAL;
}

void KzAllpassDiffuserBlock::Reset() {
    carry_ = {};
    for (KzAllpassDelayLine& line : lines_) {
        line.Clear();
    }
}

std::uint32_t KzAllpassDiffuserBlock::Update() {
    for (std::uint32_t k = 0; k < kStages; ++k) {
        ApplyTime(k, times_[k]);
    }
    return 0;
}

std::uint32_t KzAllpassDiffuserBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t k = 0; k < kStages; ++k) {
        replaced += KzSanitizeValue(times_[k], kDefaultTime);
        lines_[k].Sanitize();
    }
    return replaced;
}

const KzParamTable* KzAllpassDiffuserBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 64,
         .count = kStages,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzAllpassDiffuserBlock::SetTime>},
        {.id = 192,
         .count = kStages,
         .range = KzParamRange::Closed(-1.0f, 1.0f),
         .apply = &KzParamCall<&KzAllpassDiffuserBlock::SetGain>},
        kUnsupportedStageRows[0],
        kUnsupportedStageRows[1],
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE});
    return &kTable;
}

const KzParamTable* KzAllpassDiffuserVariantBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 64,
         .count = kStages,
         .range = KzParamRange::Closed(kMinTime, kMaxTime),
         .apply = &KzParamCall<&KzAllpassDiffuserVariantBlock::SetTime>},
        {.id = 192,
         .count = kStages,
         .range = KzParamRange::Closed(-1.0f, 1.0f),
         .apply = &KzParamCall<&KzAllpassDiffuserVariantBlock::SetGain>},
        kUnsupportedStageRows[0],
        kUnsupportedStageRows[1],
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE});
    return &kTable;
}

namespace {

// One Schroeder allpass stage over x[0 .. n): a = the sample written `length` steps ago,
// v = x - a g is written in its place, x becomes v g + a. Between two wraps of the write
// position the samples read were all written before this run of them, so the run is four
// independent samples at a time. Answers the new write position.
std::uint32_t RunAllpassStage(float* ring, std::uint32_t length, std::uint32_t position, float gain,
                              float* x, std::uint32_t n) {
    std::uint32_t k = 0;
    while (k < n) {
        const std::uint32_t run = std::min(n - k, length - position);
        float* r = ring + position;
        float* y = x + k;
        KzForEachLane(run, [r, y, gain](auto lane, std::uint32_t i) {
            using V = decltype(lane);
            const V g = KzSplat<V>(gain);
            const V a = KzLoad<V>(r + i);
            const V v = KzLoad<V>(y + i) - a * g;
            KzStore(r + i, v);
            KzStore(y + i, v * g + a);
        });
        k += run;
        position += run;
        if (position == length) {
            position = 0;
        }
    }
    return position;
}

}  // namespace

void KzAllpassDiffuserBlock::Diffuse(const float* src, float* dst, std::uint32_t n) {
    // Staged in a local buffer, a bus at a time: dst may be src, and a stage without a line
    // answers 1e-15.
    float x[KZ_BLOCK_FRAMES];
    for (std::uint32_t done = 0; done < n; done += KZ_BLOCK_FRAMES) {
        const std::uint32_t count = std::min(n - done, KZ_BLOCK_FRAMES);
        std::copy_n(src + done, count, x);
        for (KzAllpassDelayLine& line : lines_) {
            if (!line.HasStorage()) {
                std::fill_n(x, count, KZ_ANTI_DENORMAL);
                continue;
            }
            line.SetPosition(
                RunAllpassStage(line.Ring(), line.Length(), line.Position(), line.gain, x, count));
        }
        std::copy_n(x, count, dst + done);
    }
}

void KzAllpassDiffuserBlock::Process(std::uint32_t frames) {
    const std::uint32_t m = carry_.Take(frames);
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    Diffuse(src, dst, m);
}

void KzAllpassDiffuserVariantBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    Diffuse(src, dst, frames);
}

// ---- Creators (block type table) ----

KzBlock* KzCreateAllpassDiffuserBlock(const KzBlockCreateArgs& args) {  // 0x205
    return KzNewBlockWithLines<KzAllpassDiffuserBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateAllpassDiffuserVariantBlock(const KzBlockCreateArgs& args) {  // 0x228
    return KzNewBlockWithLines<KzAllpassDiffuserVariantBlock>(args.host, args.inputs, args.outputs);
}
