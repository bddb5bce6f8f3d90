/*
 * Implements the shared feed-forward gain computer and the four compressor types built on it. Each
 * Process gathers its buffers and hands RunComputer two callbacks: detect(i) supplies the
 * detection sample and apply(i, g, gain, m) writes the output, with detect called before apply
 * within each frame. RunComputer picks the gain law once per call from the slope, and
 * RunComputerWith keeps the smoothers and envelope in locals and stores them back at the end. The
 * setters keep the derived values (slope, log threshold, time coefficients, smoother targets)
 * current, so the per-frame loop reads only precomputed state.
 */
#include "kernel/blocks/dynamics/compressor_blocks.h"

#include <algorithm>
#include <cmath>

#include "kernel/engine/block_params.h"
#include "kernel/engine/db_law.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Kept in double: the division by t x rate in TimeCoefficient is done in double before the
// exponent is narrowed to float.
constexpr double kMinusTwoPi = -6.283185307179586;
// The threshold parameter names a point 1.5 dB below the threshold the computer uses.
constexpr float kThresholdOffsetDb = 1.5f;

// Smoothers of a gain: the target carries the 1e-15 floor so a gain of 0 (a very low dB value)
// glides to a normal value instead of decaying through denormals.
void SetGainTarget(KzParamSmoother& smoother, float gain) {
    smoother.SetTarget(gain + KZ_ANTI_DENORMAL);
}

}  // namespace

// ---- Shared gain computer ----

KzCompressorBlock::KzCompressorBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs, bool sectioned)
    : KzBlock(host, inputs, outputs), sectioned_(sectioned) {
    // Only the sectioned forms hand the host to their sections; the keyed and linked forms never
    // run them.
    if (sectioned_) {
        for (KzBiquadSection& s : sections_) {
            s.SetHost(host);
        }
    }
    envelope_.SetHost(host);
    // The state is set to 1, matching the target, so the first frames apply unity gain without a
    // glide.
    makeup_.Start3ms(host, 1.0f);
    makeup_.state = 1.0f;
    input_.Start3ms(host, 1.0f);
    input_.state = 1.0f;
    // The coefficients are computed now, so the block is usable before its first Update.
    attackCoefficient_ = TimeCoefficient(attackTime_, Rate());
    // With the defaults at 48000 Hz, attack 0.01 s gives exp(-2 pi / 480) = 0.98700 and release 1
    // s gives exp(-2 pi / 48000) = 0.999869.
    releaseCoefficient_ = TimeCoefficient(releaseTime_, Rate());
}

// The rate-dependent coefficients are recomputed by Update, not here.
void KzCompressorBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    if (sectioned_) {
        for (KzBiquadSection& s : sections_) {
            s.SetHost(ctx);
        }
    }
    envelope_.SetHost(ctx);
    makeup_.SetHost(ctx);
    input_.SetHost(ctx);
}

float KzCompressorBlock::TimeCoefficient(float seconds, float rate) {
    // q is negative for a positive time and rate, so the coefficient lies in (0, 1). A time of 0
    // makes q minus infinity and the coefficient 0, so the envelope jumps to each detection value.
    // Example at 48000 Hz, t = 0.01 s: q = -6.2832 / 480 = -0.01309, so the coefficient is
    // 0.98700.
    const double q = kMinusTwoPi / (static_cast<double>(seconds) * static_cast<double>(rate));
    return std::exp(static_cast<float>(q));
}

// The smoothers jump to their targets, so a reset block starts at the set gains with no glide.
void KzCompressorBlock::Reset() {
    envelope_.Reset();
    makeup_.state = makeup_.target;
    input_.state = input_.target;
    if (sectioned_) {
        for (KzBiquadSection& s : sections_) {
            s.Reset();
        }
    }
}

std::uint32_t KzCompressorBlock::Update() {
    if (sectioned_ && host != nullptr) {
        for (KzBiquadSection& s : sections_) {
            s.Update();
        }
    }
    // The coefficients follow the current rate, so times keep their meaning in seconds after a
    // rate change.
    attackCoefficient_ = TimeCoefficient(attackTime_, Rate());
    releaseCoefficient_ = TimeCoefficient(releaseTime_, Rate());
    makeup_.Update();
    input_.Update();
    return 0;
}

std::uint32_t KzCompressorBlock::Sanitize() {
    // Adds up what each sanitizer reports over the computer's fields and its three smoothers, plus
    // the four sections in the sectioned forms.
    std::uint32_t count = KzSanitizeValue(slope_, 0.0f) + KzSanitizeValue(threshold_, 0.0f) +
                          KzSanitizeValue(logThreshold_, 0.0f) +
                          KzSanitizeValue(makeupGain_, 0.0f) + KzSanitizeValue(inputGain_, 0.0f) +
                          KzSanitizeValue(attackTime_, 0.0f) + KzSanitizeValue(releaseTime_, 0.0f) +
                          KzSanitizeValue(attackCoefficient_, 0.0f) +
                          KzSanitizeValue(releaseCoefficient_, 0.0f);
    count += envelope_.Sanitize() + makeup_.Sanitize() + input_.Sanitize();
    if (sectioned_) {
        for (KzBiquadSection& s : sections_) {
            count += s.Sanitize();
        }
    }
    return count;
}

template <typename Detect, typename Apply>
void KzCompressorBlock::RunComputer(std::uint32_t n, Detect detect, Apply apply) {
    // A ratio of 1 (slope 0) never reduces the gain, whatever the threshold.
    if (slope_ == 0.0f) {
        // With kReduces false the threshold test and the pow drop out of the loop.
        RunComputerWith<false>(n, detect, apply);
    } else {
        RunComputerWith<true>(n, detect, apply);
    }
}

template <bool kReduces, typename Detect, typename Apply>
void KzCompressorBlock::RunComputerWith(std::uint32_t n, Detect detect, Apply apply) {
    // With no frames nothing is stepped and no state is written back.
    if (n == 0) {
        return;
    }
    // These are working copies of both smoothers and the envelope; they are written back once,
    // after the loop.
    KzSmootherGlide input(input_);
    KzSmootherGlide makeup(makeup_);
    float envelope = envelope_.state;
    float coefficient = envelope_.coefficient;
    const float attack = attackCoefficient_;
    const float release = releaseCoefficient_;
    const float threshold = threshold_;
    const float logThreshold = logThreshold_;
    const float slope = slope_;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The input gain also scales the detection, so raising it pushes the signal further over
        // the threshold.
        const float g = input.Step();
        // The 1e-15 floor lets the envelope settle on a normal value in silence.
        const float r = std::fabs(g * detect(i)) + KZ_ANTI_DENORMAL;
        // Rising level uses the attack coefficient and falling level the release. This one-pole
        // follower moves 1 - coefficient of the way to r each frame, about 1.3 % per frame for an
        // attack coefficient of 0.987.
        coefficient = envelope > r ? release : attack;
        envelope = (envelope - r) * coefficient + r;
        float gain = 1.0f;
        // This is (envelope / threshold) ^ slope computed in logs. Example: ratio 4 gives a slope
        // of -0.75; an envelope 20 dB over the threshold gives 10^(1 x -0.75) = 0.178, that is -15
        // dB, leaving the output 5 dB over.
        if (kReduces && envelope > threshold) {
            gain = std::pow(10.0f, (std::log10(envelope) - logThreshold) * slope);
        }
        // The makeup smoother steps every frame, whether or not the gain is reduced.
        const float m = makeup.Step();
        apply(i, g, gain, m);
    }
    input_.state = input.state;
    makeup_.state = makeup.state;
    envelope_.state = envelope;
    // The last coefficient used is kept in the holder alongside the envelope state.
    envelope_.coefficient = coefficient;
}

constexpr std::array<KzParamRow, KzCompressorBlock::kComputerParams>
KzCompressorBlock::ComputerRows(KzParamRange ratio) {
    // The attack row has count 2 and so covers ids 3 and 4; SetTime receives k = 0 for attack and
    // k = 1 for release.
    return {{
        {.id = kThreshold, .apply = &KzParamCall<&KzCompressorBlock::SetThreshold>},
        {.id = kRatio, .range = ratio, .apply = &KzParamCall<&KzCompressorBlock::SetRatio>},
        // A negative time would give a coefficient above 1: the envelope would run away.
        {.id = kAttack,
         .count = 2,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzCompressorBlock::SetTime>},
        {.id = kMakeup,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzCompressorBlock::SetMakeup>},
        {.id = kInputGain,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamCall<&KzCompressorBlock::SetInputGain>},
    }};
}

const KzParamTable* KzCompressorBlock::Params() const {
    // The keyed and linked forms: ids 1 to 6, a ratio of at least 1.
    static constexpr auto kRows = ComputerRows(KzParamRange::AtLeast(1.0f));
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzCompressorBlock::SetThreshold(float db) {
    // Example: -20 dB becomes -18.5 dB, a linear threshold of about 0.119 with log10 -0.925.
    // Caching the log leaves the loop one log10 per frame.
    threshold_ = KzGainFromDbNoFloor(db + kThresholdOffsetDb);
    logThreshold_ = std::log10(threshold_);
}

void KzCompressorBlock::SetTime(std::uint32_t k, float seconds) {
    (k == 0 ? attackTime_ : releaseTime_) = seconds;
    // Update recomputes both coefficients and also updates the sections and smoothers, so changing
    // one time reruns all of it.
    Update();
}

void KzCompressorBlock::SetMakeup(float gain) {
    makeupGain_ = gain;
    SetGainTarget(makeup_, makeupGain_);
}

void KzCompressorBlock::SetInputGain(float gain) {
    inputGain_ = gain;
    SetGainTarget(input_, inputGain_);
}

// ---- 0x243 ----

KzSidechainCompressorBlock::KzSidechainCompressorBlock(const KzEngineContext* host,
                                                       float* const* inputs, float* const* outputs)
    : KzCompressorBlock(host, inputs, outputs, true) {}

void KzSidechainCompressorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    // Unlike the keyed and linked forms, this one also needs a host.
    if (src == nullptr || dst == nullptr || host == nullptr) {
        return;
    }
    for (KzBiquadSection& s : sections_) {
        // Design runs on every call, before the words are copied into locals, so a section change
        // made before the call applies to it.
        s.Design();
    }
    // The sections' coefficients and state in locals for the call, stored back once.
    KzSecondOrderWords a = sections_[0].Words();
    KzSecondOrderWords b = sections_[1].Words();
    KzSecondOrderWords c = sections_[2].Words();
    KzSecondOrderWords d = sections_[3].Words();
    // A then B once per frame: the result serves detection and audio.
    float filtered = 0.0f;
    // detect runs A and B on the frame and keeps the result in filtered; apply runs right after
    // within the same frame, so it uses that same sample without filtering it twice.
    RunComputer(
        frames,
        [&](std::uint32_t i) {
            filtered = b.Step(a.Step(src[i]));
            return filtered;
        },
        [&](std::uint32_t i, float g, float gain, float m) {
            // g, gain and m are applied before C and D, so the output filters see the gain-reduced
            // signal.
            dst[i] = d.Step(c.Step(g * filtered * gain * m));
        });
    sections_[0].StoreState(a);
    sections_[1].StoreState(b);
    sections_[2].StoreState(c);
    sections_[3].StoreState(d);
}

const KzParamTable* KzSidechainCompressorBlock::Params() const {
    // kComputer keeps the table's default answer for unknown indexes, while the 0x1001d computer
    // table answers unsupported.
    static constexpr auto kComputerRows = ComputerRows(KzParamRange::Above(1.0f));
    static constexpr KzParamTable kComputer = KzParamTableFrom(kComputerRows);
    static constexpr KzParamRow kRows[] = {
        KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_OK>),
        KzParamSectionRow(1, &KzParamForward<&KzSidechainCompressorBlock::sections_>).Count(2),
        KzParamSectionRow(3, &KzParamSubTable<&kComputer>),
        KzParamSectionRow(4, &KzParamCall<&KzSidechainCompressorBlock::SetOutputSectionParam>)
            .Count(2),
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false});
    return &kTable;
}

std::uint32_t KzSidechainCompressorBlock::SetOutputSectionParam(const KzParamArg& arg) {
    // arg.index is 0 for section 4 and 1 for section 5, so C is sections_[2] and D is
    // sections_[3]; the id and raw value pass through unchanged.
    return sections_[2 + arg.index].SetParam(arg.id, arg.raw);
}

// ---- 0x1001d ----

KzSidechainCompressorVariantBlock::KzSidechainCompressorVariantBlock(const KzEngineContext* host,
                                                                     float* const* inputs,
                                                                     float* const* outputs)
    : KzCompressorBlock(host, inputs, outputs, true) {}

void KzSidechainCompressorVariantBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr || host == nullptr) {
        return;
    }
    for (KzBiquadSection& s : sections_) {
        s.Design();
    }
    // The sections' coefficients and state in locals for the call, stored back once.
    KzSecondOrderWords a = sections_[0].Words();
    KzSecondOrderWords b = sections_[1].Words();
    KzSecondOrderWords c = sections_[2].Words();
    KzSecondOrderWords d = sections_[3].Words();
    // A to D filter the detection only; the audio is in0 itself.
    RunComputer(
        frames, [&](std::uint32_t i) { return d.Step(c.Step(b.Step(a.Step(src[i])))); },
        [&](std::uint32_t i, float g, float gain, float m) { dst[i] = g * src[i] * gain * m; });
    sections_[0].StoreState(a);
    sections_[1].StoreState(b);
    sections_[2].StoreState(c);
    sections_[3].StoreState(d);
}

const KzParamTable* KzSidechainCompressorVariantBlock::Params() const {
    static constexpr auto kComputerRows = ComputerRows(KzParamRange::Above(1.0f));
    static constexpr KzParamTable kComputer =
        KzParamTableFrom(kComputerRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED});
    static constexpr KzParamRow kRows[] = {
        KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_OK>),
        KzParamSectionRow(1, &KzParamForward<&KzSidechainCompressorVariantBlock::sections_>)
            .Count(4),
        KzParamSectionRow(5, &KzParamSubTable<&kComputer>),
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false});
    return &kTable;
}

// ---- 0x21f ----

KzKeyedCompressorBlock::KzKeyedCompressorBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzCompressorBlock(host, inputs, outputs, false) {
    if (in[1] == nullptr) {
        // Process repeats this fallback, so a null in[1] still detects on in0.
        in[1] = in[0];  // no key: detect on the processed input
    }
}

void KzKeyedCompressorBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    const float* key = in[1] != nullptr ? in[1] : in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    // The key is scaled by g for detection, so the gain reduction follows the key's level, not
    // in0's.
    RunComputer(
        frames, [key](std::uint32_t i) { return key[i]; },
        [src, dst](std::uint32_t i, float g, float gain, float m) {
            dst[i] = g * src[i] * gain * m;
        });
}

// ---- 0x10022 ----

KzLinkedCompressorBlock::KzLinkedCompressorBlock(const KzEngineContext* host, float* const* inputs,
                                                 float* const* outputs)
    : KzCompressorBlock(host, inputs, outputs, false) {
    if (in[1] == nullptr) {
        // With no second input, detection is |in0| alone and out1 receives processed in0.
        in[1] = in[0];
    }
}

void KzLinkedCompressorBlock::Process(std::uint32_t frames) {
    const float* in0 = in[0];
    const float* in1 = in[1] != nullptr ? in[1] : in[0];
    const float* in2 = in[2];
    float* out0 = out[0];
    float* out1 = out[1];
    float* out2 = out[2];
    if (in0 == nullptr) {
        return;
    }
    auto detect = [in0, in1](std::uint32_t i) {
        // Only the first two channels are detected; in2 never affects the gain.
        return std::max(std::fabs(in0[i]), std::fabs(in1[i]));
    };
    // Outputs are written after every read of the frame: in place is safe.
    if (out0 != nullptr && out1 != nullptr && out2 != nullptr && in2 != nullptr) {
        // Every buffer is bound, so the loop runs with no per-frame checks.
        RunComputer(frames, detect, [=](std::uint32_t i, float g, float gain, float m) {
            const float x0 = in0[i];
            const float x1 = in1[i];
            const float x2 = in2[i];
            out0[i] = g * x0 * gain * m;
            out1[i] = g * x1 * gain * m;
            out2[i] = g * x2 * gain * m;
        });
        return;
    }
    // Some buffer is unbound. Each output is written only when bound, out2 also needs in2, and a
    // missing in2 reads as 0.
    RunComputer(frames, detect, [=](std::uint32_t i, float g, float gain, float m) {
        const float x0 = in0[i];
        const float x1 = in1[i];
        const float x2 = in2 != nullptr ? in2[i] : 0.0f;
        if (out0 != nullptr) {
            out0[i] = g * x0 * gain * m;
        }
        if (out1 != nullptr) {
            out1[i] = g * x1 * gain * m;
        }
        if (out2 != nullptr && in2 != nullptr) {
            out2[i] = g * x2 * gain * m;
        }
    });
}

// ---- Creators (block type table) ----

KzBlock* KzCreateSidechainCompressorBlock(const KzBlockCreateArgs& args) {  // 0x243
    // Each creator passes the host and bus arrays to its block's constructor through KzNewBlock.
    return KzNewBlock<KzSidechainCompressorBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateSidechainCompressorVariantBlock(const KzBlockCreateArgs& args) {  // 0x1001d
    return KzNewBlock<KzSidechainCompressorVariantBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateKeyedCompressorBlock(const KzBlockCreateArgs& args) {  // 0x21f
    return KzNewBlock<KzKeyedCompressorBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateLinkedCompressorBlock(const KzBlockCreateArgs& args) {  // 0x10022
    return KzNewBlock<KzLinkedCompressorBlock>(args.host, args.inputs, args.outputs);
}
