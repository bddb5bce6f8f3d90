#include "kernel/blocks/reverb/allpass_diffuser_blocks.h"

#include <algorithm>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/new_block_with_lines.h"
#include "kernel/blocks/common/wide_lanes.h"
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

// The four stages as a run of frames meets them: each stage's ring at its write position (null
// for a stage without a line, which answers 1e-15) and its gain.
struct StageRun {
    float* at[KzAllpassDiffuserBlock::kStages];
    float gain[KzAllpassDiffuserBlock::kStages];
};

// Frames i .. i + lanes - 1 (V a float or a vector of them) through the four stages in order: per
// stage a = the sample written `length` steps ago, v = x - a g is written in its place, x becomes
// v g + a. Only builtins and operators, so that the eight-lane form is built inline in the loop
// for AVX-512 processors alone.
template <typename V>
[[gnu::always_inline]] inline void DiffuseLanes(const StageRun& s, const float* src, float* dst,
                                                std::uint32_t i) {
    V x;
    __builtin_memcpy(&x, src + i, sizeof x);
    for (std::uint32_t k = 0; k < KzAllpassDiffuserBlock::kStages; ++k) {
        if (s.at[k] == nullptr) {
            x = V{} + KZ_ANTI_DENORMAL;
            continue;
        }
        const V g = V{} + s.gain[k];
        V a;
        __builtin_memcpy(&a, s.at[k] + i, sizeof a);
        const V v = x - a * g;
        __builtin_memcpy(s.at[k] + i, &v, sizeof v);
        x = v * g + a;
    }
    __builtin_memcpy(dst + i, &x, sizeof x);
}

// All stages over frames where no ring wraps: every sample a stage reads there was written
// before the run, so its frames are independent lanes. Wide lanes first where they are wider than
// four, then four, then one.
template <typename Wide>
[[gnu::always_inline]] inline void DiffuseRun(const StageRun& s, const float* src, float* dst,
                                              std::uint32_t n) {
    std::uint32_t i = 0;
    if constexpr (sizeof(Wide) > sizeof(KzFloat4)) {
        for (; i + sizeof(Wide) / sizeof(float) <= n; i += sizeof(Wide) / sizeof(float)) {
            DiffuseLanes<Wide>(s, src, dst, i);
        }
    }
    for (; i + 4 <= n; i += 4) {
        DiffuseLanes<KzFloat4>(s, src, dst, i);
    }
    for (; i < n; ++i) {
        DiffuseLanes<float>(s, src, dst, i);
    }
}

}  // namespace

template <typename Wide>
[[gnu::always_inline]] inline void KzAllpassDiffuserBlock::DiffuseStages(const float* src,
                                                                         float* dst,
                                                                         std::uint32_t n) {
    // Each sample meets the four stages in order, as one sample at a time through all four
    // would; the frames are cut where any ring wraps.
    std::uint32_t position[kStages];
    for (std::uint32_t k = 0; k < kStages; ++k) {
        position[k] = lines_[k].Position();
    }
    for (std::uint32_t done = 0; done < n;) {
        std::uint32_t run = n - done;
        StageRun s{};
        for (std::uint32_t k = 0; k < kStages; ++k) {
            KzAllpassDelayLine& line = lines_[k];
            s.gain[k] = line.gain;
            if (line.HasStorage()) {
                run = std::min(run, line.Length() - position[k]);
                s.at[k] = line.Ring() + position[k];
            }
        }
        DiffuseRun<Wide>(s, src + done, dst + done, run);
        for (std::uint32_t k = 0; k < kStages; ++k) {
            position[k] += run;
            if (position[k] == lines_[k].Length()) {
                position[k] = 0;
            }
        }
        done += run;
    }
    for (std::uint32_t k = 0; k < kStages; ++k) {
        if (lines_[k].HasStorage()) {
            lines_[k].SetPosition(position[k]);
        }
    }
}

#if KZ_WIDE_VECTORS_BUILT
KZ_WIDE_VECTORS void KzAllpassDiffuserBlock::DiffuseWide(const float* src, float* dst,
                                                         std::uint32_t n) {
    DiffuseStages<KzFloat8>(src, dst, n);
}
#endif

void KzAllpassDiffuserBlock::Diffuse(const float* src, float* dst, std::uint32_t n) {
#if KZ_WIDE_VECTORS_BUILT
    if (wide_) {
        DiffuseWide(src, dst, n);
        return;
    }
#endif
    DiffuseStages<KzFloat4>(src, dst, n);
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
