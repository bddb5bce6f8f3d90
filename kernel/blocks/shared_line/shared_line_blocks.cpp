#include "kernel/blocks/shared_line/shared_line_blocks.h"

#include <cstring>
#if KZ_WIDE_VECTORS_BUILT
#include <immintrin.h>
#endif

#include "kernel/blocks/common/fetch_ring_stretch.h"
#include "kernel/blocks/common/float_lanes.h"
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

// Appends src[i] x gain for each of `frames` frames to a line with storage, as TapFull frame by
// frame would.
void AppendScaled(KzSharedDelayLine& line, const float* src, float gain, std::uint32_t frames) {
    float* ring = line.Ring();
    const std::uint32_t length = line.Length();
    std::uint32_t position = line.Position();
    for (std::uint32_t i = 0; i < frames;) {
        const std::uint32_t room = length - position;
        const std::uint32_t run = frames - i < room ? frames - i : room;
        float* to = ring + position;
        const float* from = src + i;
        for (std::uint32_t k = 0; k < run; ++k) {
            to[k] = from[k] * gain;
        }
        i += run;
        position = run == room ? 0 : position + run;
    }
    line.SetPosition(position);
}

// The tap's reads once its base and depth have come to rest: each frame's read then depends on
// nothing the frame before it computed.
void ReadAtRest(const KzSharedDelayLine& line, const float* modulation, float* dst, float base,
                float depth, std::uint32_t frames) {
    const float* ring = line.Ring();
    const std::uint32_t length = line.Length();
    const std::uint32_t position = line.Position();
    for (std::uint32_t i = 0; i < frames; ++i) {
        dst[i] = KzDelayLine::ReadFractionalIn(ring, length, position,
                                               KzTapDelay(base, depth, modulation[i], i));
    }
}

#if KZ_WIDE_VECTORS_BUILT
// ReadAtRest eight frames a vector, the two samples of each read gathered; each lane's arithmetic
// is ReadFractionalIn's (a read at or past the length answers the sample at the write position).
KZ_WIDE_VECTORS void ReadAtRestWide(const KzSharedDelayLine& line, const float* modulation,
                                    float* dst, float base, float depth, std::uint32_t frames) {
    using Floats = float __attribute__((vector_size(32)));
    using Ints = std::int32_t __attribute__((vector_size(32)));
    const float* ring = line.Ring();
    const std::uint32_t length = line.Length();
    const std::uint32_t position = line.Position();
    // The ring holds at most KZ_SHARED_LINE_MAX_SAMPLES: its indexes and length fit the lanes,
    // and every delay below the length converts to an integer exactly.
    const Floats lengthF = Floats{} + static_cast<float>(length);
    const Ints lengthI = Ints{} + static_cast<std::int32_t>(length);
    const Ints positionI = Ints{} + static_cast<std::int32_t>(position);
    const Floats one = Floats{} + 1.0f;
    Floats frame = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        Floats m;
        std::memcpy(&m, modulation + i, sizeof m);
        Floats delay = (base + depth * m) - frame;
        delay = delay >= one ? delay : one;
        const Ints inside = delay < lengthF;
        delay = inside ? delay : one;
        const Ints d = __builtin_convertvector(delay, Ints);
        const Floats frac = delay - __builtin_convertvector(d, Floats);
        Ints at = positionI - d;
        at += (at < 0) & lengthI;
        const Ints before = at == 0 ? lengthI - 1 : at - 1;
        const Floats y0 =
            (Floats)_mm256_mmask_i32gather_ps(_mm256_setzero_ps(), 0xFF, (__m256i)at, ring, 4);
        const Floats y1 =
            (Floats)_mm256_mmask_i32gather_ps(_mm256_setzero_ps(), 0xFF, (__m256i)before, ring, 4);
        Floats read = (y1 - y0) * frac + y0;
        if (_mm256_movemask_ps((__m256)inside) != 0xFF) {
            // The sample at the write position, read only where a delay reaches past the line:
            // the line written a whole line's length ago is the one least likely in the cache.
            read = inside ? read : Floats{} + ring[position];
        }
        std::memcpy(dst + i, &read, sizeof read);
        frame += 8.0f;
    }
    for (; i < frames; ++i) {
        dst[i] = KzDelayLine::ReadFractionalIn(ring, length, position,
                                               KzTapDelay(base, depth, modulation[i], i));
    }
}
#endif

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
    KzSmootherGlide fade(fade_);
    if (line->HasStorage() &&
        KzSameBits(fade.state * fade.coefficient + fade.increment, fade.state)) {
        // The fade has come to rest (every later step gives the same bits): a scaled copy into
        // the ring, a stretch up to its end at a time, with no recursion to wait on.
        AppendScaled(*line, src, fade.state, frames);
        return;
    }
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
    // The stretch the line's writer writes next, fetched ahead: a chain's tap runs before the
    // blocks that feed its writer, and that stretch was last written a whole line ago. (Its own
    // reads gain nothing from a fetch just before them: their loads are already all in flight.)
    KzFetchRingStretch(line->Ring(), line->Length(),
                       KzWriteStretch(line->Length(), line->Position(), frames));
    if (line->HasStorage() &&
        KzSameBits((depth.state - depthTarget) * depth.coefficient + depthTarget, depth.state) &&
        KzSameBits(base.state * base.coefficient + base.increment, base.state)) {
#if KZ_WIDE_VECTORS_BUILT
        if (wide_) {
            ReadAtRestWide(*line, modulation, dst, base.state, depth.state, frames);
            return;
        }
#endif
        ReadAtRest(*line, modulation, dst, base.state, depth.state, frames);
        return;
    }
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
