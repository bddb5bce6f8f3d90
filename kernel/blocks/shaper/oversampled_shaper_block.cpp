#include "kernel/blocks/shaper/oversampled_shaper_block.h"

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

void KzOversampledShaperBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* shaped = out[0];
    float* dry = out[1];
    if (src == nullptr || shaped == nullptr || dry == nullptr) {
        return;
    }
    const std::uint32_t n = frames < KZ_BLOCK_FRAMES ? frames : KZ_BLOCK_FRAMES;
    const float target = drive_;
    const float beta = bias_;
    const std::uint32_t latency = latency_;
    KzGainParamSmoother drive = driveSmoother_;
    KzGainParamSmoother biasLowPass = biasLowPass_;
    float* base = oversampler_.Base();
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x = src[i];
        const float e = drive.Step(target);
        const float f = e * x + kFrontEndOffset;
        float h = (beta * f + kFrontEndOffset) * f;
        if (h > e || h < -e) {
            h = h > 0.0f ? e : -e;
        }
        base[i] = f + biasLowPass.Step(h);
        dry[i] = latencyLine_.TapInteger(x, latency);
    }
    driveSmoother_.state = drive.state;
    biasLowPass_.state = biasLowPass.state;

    const std::uint32_t factor = oversampler_.Factor();
    float* oversampled = oversampler_.Upsample(n);
    curve_.Run(oversampled, factor * n, factor);
    oversampler_.Downsample(n, shaped);
    dcBlocker_.Run(shaped, n);
}

// ---- Creator (block type table) ----

KzBlock* KzCreateOversampledShaperBlock(const KzBlockCreateArgs& args) {  // 0x103
    return KzNewBlock<KzOversampledShaperBlock>(args.host, args.inputs, args.outputs);
}
