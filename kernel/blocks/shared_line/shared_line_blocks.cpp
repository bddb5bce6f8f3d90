#include "kernel/blocks/shared_line/shared_line_blocks.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// The line length for `seconds` at the host's rate (0: none that fits).
std::uint32_t LineLength(float rate, float seconds) {
    return KzSharedLineLength(rate, seconds, KZ_SHARED_LINE_MAX_SAMPLES);
}

// Resizes a writer's line for the host rate: while the block is built, under the engine lock.
// Answers 0, or 1 when the line keeps its old ring (no usable length, or no memory).
std::uint32_t SizeLine(KzSharedDelayLine* line, const KzEngineContext* host, float rate,
                       float seconds, bool built) {
    if (line == nullptr) {
        return KZ_ENGINE_OK;
    }
    const std::uint32_t length = LineLength(rate, seconds);
    if (length == 0) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    const std::uint32_t result =
        built ? line->ResizeUnderEngineLock(host, length) : line->Resize(length);
    return result == KZ_ENGINE_OK ? KZ_ENGINE_OK : KZ_ENGINE_ERR_UNSUPPORTED;
}

// Shared-line blocks ignore non-finite values and unknown ids (answer 0).
constexpr KzParamPolicy kIgnoring{.unknown = KZ_ENGINE_OK, .nonFinite = KZ_ENGINE_OK};

}  // namespace

// ---- KzDelayWriterBlock ----

KzDelayWriterBlock::KzDelayWriterBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs, std::uint32_t secondsBits,
                                       KzSharedDelayLine* line)
    : KzBlock(host, inputs, outputs), line_(line) {
    fade_.SetHost(host);
    const float seconds = KzFloatFromBits(secondsBits);
    if (KzIsAcceptableFloatBits(secondsBits) && seconds > 0.0f &&
        seconds <= KZ_SHARED_LINE_MAX_SECONDS) {
        seconds_ = seconds;
    }
    SizeLine(line_, host, Rate(), seconds_, false);
    fade_.SetTarget(1.0f);
    Reset();
}

KzDelayWriterBlock::~KzDelayWriterBlock() {
    delete line_;
}

void KzDelayWriterBlock::Reset() {
    fade_.Reset();
    if (line_ != nullptr) {
        line_->Clear();
    }
}

void KzDelayWriterBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    KzSharedDelayLine* line = line_;
    if (src == nullptr || line == nullptr) {
        return;
    }
    KzParamSmoother fade = fade_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        line->TapFull(src[i] * fade.Step());
    }
    fade_.state = fade.state;
}

std::uint32_t KzDelayWriterBlock::Sanitize() {
    return (line_ != nullptr ? line_->Sanitize() : 0) + fade_.Sanitize();
}

std::uint32_t KzDelayWriterBlock::Update() {
    return SizeLine(line_, host, Rate(), seconds_, true);
}

// ---- KzModulatedTapBlock ----

KzModulatedTapBlock::KzModulatedTapBlock(const KzEngineContext* host, float* const* inputs,
                                         float* const* outputs, const KzSharedDelayLine* line)
    : KzBlock(host, inputs, outputs), line_(line) {
    depth_.SetHost(host);
    base_.SetHost(host);
    depthTarget_ = depthSeconds_ * Rate();
    Reset();  // the base target stays 0 until Update or parameter 64
}

void KzModulatedTapBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    depth_.SetHost(ctx);
    base_.SetHost(ctx);
}

const KzParamTable* KzModulatedTapBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 64,
         .range = KzParamRange::Closed(0.0f, 2.0f),
         .apply = &KzParamCall<&KzModulatedTapBlock::SetBaseSeconds>},
        {.id = 192,
         .range = KzParamRange::Closed(0.0f, 2.0f),
         .apply = &KzParamCall<&KzModulatedTapBlock::SetDepthSeconds>},
        {.id = 320,
         .range = KzParamRange::Closed(0.0f, 10000.0f),
         .apply = &KzParamCall<&KzModulatedTapBlock::SetBaseSmoothing>},
        {.id = 448,
         .range = KzParamRange::Closed(0.0f, 10000.0f),
         .apply = &KzParamCall<&KzModulatedTapBlock::SetDepthSmoothing>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, kIgnoring);
    return &kTable;
}

void KzModulatedTapBlock::SetBaseSeconds(float seconds) {
    baseSeconds_ = seconds;
    base_.SetTarget(seconds * Rate());
}

void KzModulatedTapBlock::SetDepthSeconds(float seconds) {
    depthSeconds_ = seconds;
    depthTarget_ = seconds * Rate() + KZ_ANTI_DENORMAL;
}

void KzModulatedTapBlock::Reset() {
    base_.state = base_.target;
    depth_.Reset();
}

std::uint32_t KzModulatedTapBlock::Update() {
    depth_.Update();
    base_.Update();
    SetBaseSeconds(baseSeconds_);
    SetDepthSeconds(depthSeconds_);
    base_.state = base_.target;
    return KZ_ENGINE_OK;
}

void KzModulatedTapBlock::Process(std::uint32_t frames) {
    const float* modulation = in[0];
    float* dst = out[0];
    const KzSharedDelayLine* line = line_;
    if (modulation == nullptr || dst == nullptr) {
        return;
    }
    if (line == nullptr) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            dst[i] = KZ_ANTI_DENORMAL;
        }
        return;
    }
    KzGainParamSmoother depth = depth_;
    KzParamSmoother base = base_;
    const float depthTarget = depthTarget_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float d = depth.Step(depthTarget);
        const float b = base.Step();
        dst[i] = line->Read(KzTapDelay(b, d, modulation[i], i));
    }
    depth_.state = depth.state;
    base_.state = base.state;
}

std::uint32_t KzModulatedTapBlock::Sanitize() {
    return KzSanitizeValue(depthTarget_, KZ_ANTI_DENORMAL) + KzSanitizeValue(depthSeconds_, 0.0f) +
           KzSanitizeValue(baseSeconds_, 0.0f) + depth_.Sanitize() + base_.Sanitize();
}

// ---- KzCombFilterBlock ----

KzCombFilterBlock::KzCombFilterBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs, KzSharedDelayLine* line)
    : KzBlock(host, inputs, outputs), line_(line) {
    SizeLine(line_, host, Rate(), kLineSeconds, false);
    fade_.Start3ms(host, 1.0f);
    Design();
    Reset();
}

KzCombFilterBlock::~KzCombFilterBlock() {
    delete line_;
}

void KzCombFilterBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    fade_.SetHost(ctx);
}

const KzParamTable* KzCombFilterBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .kind = KzParamKind::kDecibel,
         .range = KzParamRange::Closed(-120.0f, 12.0f),
         .apply = &KzParamCall<&KzCombFilterBlock::SetInputGain>},
        {.id = 2,
         .range = KzParamRange::Closed(-120.0f, 12.0f),
         .apply = &KzParamCall<&KzCombFilterBlock::SetFeedbackDb>},
        {.id = 3,
         .range = KzParamRange::Closed(0.0f, 10000.0f),
         .apply = &KzParamCall<&KzCombFilterBlock::SetFilterFrequency>},
        {.id = 4,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzCombFilterBlock::SetMode>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, kIgnoring);
    return &kTable;
}

void KzCombFilterBlock::Design() {
    feedback_ = KzCombFeedback::Design(feedbackDb_, frequency_, mode_, 1.0f / Rate());
}

void KzCombFilterBlock::SetFeedbackDb(float db) {
    feedbackDb_ = db;
    Design();
}

void KzCombFilterBlock::SetFilterFrequency(float f) {
    frequency_ = f;
    Design();
}

std::uint32_t KzCombFilterBlock::SetMode(std::uint32_t mode) {
    if (mode > 1) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    mode_ = mode;
    Design();
    return KZ_ENGINE_OK;
}

void KzCombFilterBlock::Reset() {
    state_ = KZ_ANTI_DENORMAL;
    fade_.Reset();
    if (line_ != nullptr) {
        line_->Clear();
    }
}

std::uint32_t KzCombFilterBlock::Update() {
    const std::uint32_t sized = SizeLine(line_, host, Rate(), kLineSeconds, true);
    Design();
    fade_.SetGlide3ms();
    return sized;
}

void KzCombFilterBlock::Process(std::uint32_t frames) {
    const float* dry = in[0];
    const float* back = in[1];
    KzSharedDelayLine* line = line_;
    if (dry == nullptr || back == nullptr || line == nullptr) {
        return;
    }
    const KzCombFeedback feedback = feedback_;
    const float inputGain = inputGain_;
    float state = state_;
    KzParamSmoother fade = fade_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float v = inputGain * dry[i] + feedback.Step(state, back[i]);
        line->TapFull(fade.Step() * v);
    }
    state_ = state;
    fade_.state = fade.state;
}

std::uint32_t KzCombFilterBlock::Sanitize() {
    return KzSanitizeValue(feedback_.inputGain, 0.0f) + KzSanitizeValue(inputGain_, 0.0f) +
           KzSanitizeValue(feedback_.pole, 0.0f) + KzSanitizeValue(feedbackDb_, 0.0f) +
           KzSanitizeValue(frequency_, 0.0f) + KzSanitizeValue(state_, KZ_ANTI_DENORMAL) +
           fade_.Sanitize() + (line_ != nullptr ? line_->Sanitize() : 0);
}

// ---- Creators (block type table) ----

KzBlock* KzCreateDelayWriterBlock(const KzBlockCreateArgs& args) {  // 0x111
    return KzNewBlock<KzDelayWriterBlock>(args.host, args.inputs, args.outputs, args.parameters[0],
                                          args.line);
}

KzBlock* KzCreateModulatedTapBlock(const KzBlockCreateArgs& args) {  // 0x231
    return KzNewBlock<KzModulatedTapBlock>(args.host, args.inputs, args.outputs, args.line);
}

KzBlock* KzCreateCombFilterBlock(const KzBlockCreateArgs& args) {  // 0x244
    return KzNewBlock<KzCombFilterBlock>(args.host, args.inputs, args.outputs, args.line);
}
