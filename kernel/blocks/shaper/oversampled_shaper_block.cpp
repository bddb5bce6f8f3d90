#include "kernel/blocks/shaper/oversampled_shaper_block.h"

#include <cstring>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/table_rates.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Above this a dB value no longer converts to a finite gain.
constexpr float kLargestGainDb = 770.0f;
// Keeps the bias term and the driven signal off exact zero.
constexpr float kFrontEndOffset = 1e-10f;

}  // namespace

KzOversampledShaperBlock::KzOversampledShaperBlock(const KzEngineContext* host,
                                                   float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    driveSmoother_.frequency = kDriveSmoothing;
    biasLowPass_.frequency = kBiasSmoothing;
    SetHost(host);
    driveSmoother_.Update();
    biasLowPass_.Update();
    dcBlocker_.Update();
    Configure(false);
    Reset();
}

void KzOversampledShaperBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    driveSmoother_.SetHost(ctx);
    biasLowPass_.SetHost(ctx);
    curve_.SetHost(ctx);
    dcBlocker_.SetHost(ctx);
}

const KzParamTable* KzOversampledShaperBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzOversampledShaperBlock::SetCurve>},
        {.id = 2,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::AtMost(kLargestGainDb),
         .apply = &KzParamCall<&KzOversampledShaperBlock::SetDrive>},
        {.id = 3, .apply = &KzParamCall<&KzOversampledShaperBlock::SetBias>},
        {.id = 4, .apply = &KzParamCall<&KzOversampledShaperBlock::SetBiasSmoothing>},
        {.id = 5, .apply = &KzParamCall<&KzOversampledShaperBlock::SetP5>},
        {.id = 6, .apply = &KzParamCall<&KzOversampledShaperBlock::SetP6>},
        {.id = 7, .apply = &KzParamCall<&KzOversampledShaperBlock::SetFollowerSmoothing>},
        {.id = 8,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzOversampledShaperBlock::SetFactor>},
        {.id = 9, .apply = &KzParamCall<&KzOversampledShaperBlock::SetKnee>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false});
    return &kTable;
}

std::uint32_t KzOversampledShaperBlock::SetFactor(std::uint32_t factor) {
    if (!KzIsOversamplingFactor(factor)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    factor_ = factor;
    return Configure(true);
}

std::uint32_t KzOversampledShaperBlock::SetKnee(float db) {
    KzKnee knee;
    if (!KzKnee::FromDb(db, knee)) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    curve_.SetKnee(knee);
    return KZ_ENGINE_OK;
}

std::uint32_t KzOversampledShaperBlock::Configure(bool built) {
    std::uint32_t rateIndex = 0;
    const std::uint32_t answer =
        KzTableRateIndex(Rate(), rateIndex) ? KZ_ENGINE_OK : KZ_ENGINE_ERR_UNSUPPORTED;
    KzOversamplingSetup setup;
    if (!KzFindOversamplingSetup(factor_, Rate(), setup)) {
        return answer;  // no table at this rate: the running configuration stays
    }
    KzEngineLockGuard lock(built ? host : nullptr, 0);
    oversampler_.SetSetup(setup);
    latency_ = setup.latency;
    latencyLine_.Clear();
    return answer;
}

void KzOversampledShaperBlock::Reset() {
    driveSmoother_.Reset();
    biasLowPass_.Reset();
    curve_.Reset();
    latencyLine_.Clear();
    dcBlocker_.Reset();
    oversampler_.Reset();
}

std::uint32_t KzOversampledShaperBlock::Update() {
    driveSmoother_.Update();
    biasLowPass_.Update();
    curve_.Update();
    dcBlocker_.Update();
    return Configure(true);
}

std::uint32_t KzOversampledShaperBlock::Sanitize() {
    return driveSmoother_.Sanitize() + biasLowPass_.Sanitize() + latencyLine_.Sanitize() +
           dcBlocker_.Sanitize() + KzSanitizeValue(drive_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(bias_, KZ_ANTI_DENORMAL) + curve_.Sanitize() + oversampler_.Sanitize();
}

namespace {

// The drive for each frame: the smoother's glide, or its settled value when a step would leave
// it where it is (every later step then gives the same bits).
void DriveCurve(KzGainParamSmoother& drive, float target, float* e, std::uint32_t n) {
    float state = drive.state;
    if (KzSameBits((state - target) * drive.coefficient + target, state)) {
        for (std::uint32_t i = 0; i < n; ++i) {
            e[i] = state;
        }
        return;
    }
    const float c = drive.coefficient;
    for (std::uint32_t i = 0; i < n; ++i) {
        state = (state - target) * c + target;
        e[i] = state;
    }
    drive.state = state;
}

// f = e x + 1e-10 into `driven`, and the bias term h = (beta f + 1e-10) f limited to +-e into
// `bias`, four frames at a time; where Wide, eight at a time first (each lane's operations the
// same).
template <bool Wide>
void DrivenAndBias(const float* x, const float* e, float beta, float* driven, float* bias,
                   std::uint32_t n) {
    // (beta in every lane, made once before each loop: made inside, the eight-lane one was
    // built again on every pass.)
    const auto frames = [=](auto betas, std::uint32_t i) {
        using V = decltype(betas);
        const V offset = KzSplat<V>(kFrontEndOffset);
        V ev;
        V xv;
        // (Loaded in place: a function that hands a 256-bit vector back would be built for SSE2.)
        std::memcpy(&ev, e + i, sizeof ev);
        std::memcpy(&xv, x + i, sizeof xv);
        const V f = ev * xv + offset;
        const V h = (betas * f + offset) * f;
        const V limit = h > KzSplat<V>(0.0f) ? ev : -ev;
        const V limited = ((h > ev) | (h < -ev)) ? limit : h;
        std::memcpy(driven + i, &f, sizeof f);
        std::memcpy(bias + i, &limited, sizeof limited);
    };
    std::uint32_t i = 0;
    if constexpr (Wide) {
        using Lanes8 = float __attribute__((vector_size(8 * sizeof(float))));
        const Lanes8 betas = KzSplat<Lanes8>(beta);
        for (; i + 8 <= n; i += 8) {
            frames(betas, i);
        }
    }
    const KzFloat4 betas = KzSplat<KzFloat4>(beta);
    for (; i + 4 <= n; i += 4) {
        frames(betas, i);
    }
    for (; i < n; ++i) {
        frames(beta, i);
    }
}

// dry[i] = the line's integer tap at `delay` for each frame of x, as TapInteger frame by frame
// would give, with the ring and write position left as it would leave them; a pure delay, so
// it is copied as a block. x and dry may be the same buffer.
void TapIntegerBlock(KzDelayLine& line, const float* x, float* dry, std::uint32_t delay,
                     std::uint32_t n) {
    const std::uint32_t length = line.Length();
    if (length == 0 || length > KzOversampledShaperBlock::kMaxLatency) {
        for (std::uint32_t i = 0; i < n; ++i) {
            dry[i] = line.TapInteger(x[i], delay);
        }
        return;
    }
    // d = 0 and d >= length read the oldest sample: a delay of the whole ring.
    const std::uint32_t d = delay == 0 || delay >= length ? length : delay;
    float* ring = line.Ring();
    const std::uint32_t position = line.Position();
    const std::uint32_t fromRing = d < n ? d : n;
    float head[KzOversampledShaperBlock::kMaxLatency];
    for (std::uint32_t i = 0; i < fromRing; ++i) {
        head[i] = ring[(position + length - d + i) % length];
    }
    const std::uint32_t kept = length < n ? length : n;
    for (std::uint32_t i = n - kept; i < n; ++i) {
        ring[(position + i) % length] = x[i];
    }
    std::memmove(dry + fromRing, x, (n - fromRing) * sizeof(float));
    std::memcpy(dry, head, fromRing * sizeof(float));
    line.SetPosition((position + n) % length);
}

// The front end of n frames: the drive, the driven signal into `base` and the bias term into
// `bias`, and output 1 into `dry`.
template <bool Wide>
void FrontEndSteps(KzGainParamSmoother& drive, float target, float beta, KzDelayLine& line,
                   std::uint32_t latency, const float* src, float* base, float* dry, float* bias,
                   std::uint32_t n) {
    float e[KZ_BLOCK_FRAMES];
    DriveCurve(drive, target, e, n);
    DrivenAndBias<Wide>(src, e, beta, base, bias, n);
    TapIntegerBlock(line, src, dry, latency, n);
}

// Built for processors with 32 vector registers (and their 256-bit vectors), everything inlined.
KZ_WIDE_VECTORS __attribute__((flatten)) void FrontEndWide(KzGainParamSmoother& drive, float target,
                                                           float beta, KzDelayLine& line,
                                                           std::uint32_t latency, const float* src,
                                                           float* base, float* dry, float* bias,
                                                           std::uint32_t n) {
    FrontEndSteps<true>(drive, target, beta, line, latency, src, base, dry, bias, n);
}

}  // namespace

void KzOversampledShaperBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* shaped = out[0];
    float* dry = out[1];
    if (src == nullptr || shaped == nullptr || dry == nullptr) {
        return;
    }
    ProcessFrames(src, shaped, dry, frames);
}

void KzOversampledShaperBlock::ProcessFrames(const float* src, float* shaped, float* dry,
                                             std::uint32_t frames) {
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    UpsampleFrames(src, dry, n);
    oversampler_.Downsample(n, shaped, dcBlocker_);
}

void KzOversampledShaperBlock::UpsampleFrames(const float* src, float* dry, std::uint32_t frames) {
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    float* base = oversampler_.Base();
    float bias[KZ_BLOCK_FRAMES];
    if (oversampler_.WideVectors()) {
        FrontEndWide(driveSmoother_, drive_, bias_, latencyLine_, latency_, src, base, dry, bias,
                     n);
    } else {
        FrontEndSteps<false>(driveSmoother_, drive_, bias_, latencyLine_, latency_, src, base, dry,
                             bias, n);
    }

    // The bias low-pass finishes the base frames, and the curve shapes the oversampled
    // samples, inside the interpolator's loop.
    oversampler_.Upsample(n, bias, biasLowPass_.coefficient, biasLowPass_.state, curve_);
}

void KzOversampledShaperBlock::UpsampleFramesBeside(KzOversampledShaperBlock& other,
                                                    const float* src, float* dry,
                                                    const float* otherSrc, float* otherDry,
                                                    std::uint32_t frames) {
    if (!oversampler_.WideVectors() || !other.oversampler_.WideVectors()) {
        UpsampleFrames(src, dry, frames);
        other.UpsampleFrames(otherSrc, otherDry, frames);
        return;
    }
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    float bias[KZ_BLOCK_FRAMES];
    float otherBias[KZ_BLOCK_FRAMES];
    FrontEndWide(driveSmoother_, drive_, bias_, latencyLine_, latency_, src, oversampler_.Base(),
                 dry, bias, n);
    FrontEndWide(other.driveSmoother_, other.drive_, other.bias_, other.latencyLine_,
                 other.latency_, otherSrc, other.oversampler_.Base(), otherDry, otherBias, n);
    oversampler_.UpsampleBeside(
        other.oversampler_, n, bias, biasLowPass_.coefficient, biasLowPass_.state, curve_,
        otherBias, other.biasLowPass_.coefficient, other.biasLowPass_.state, other.curve_);
}

// ---- Creator (block type table) ----

KzBlock* KzCreateOversampledShaperBlock(const KzBlockCreateArgs& args) {  // 0x103
    return KzNewBlock<KzOversampledShaperBlock>(args.host, args.inputs, args.outputs);
}
