/*
 * Two engine blocks built on KzEnvelopeDetector, plus the creator functions that build them from
 * creation arguments. The control block runs the detector over input 0 and writes each envelope,
 * capped at 1.0, to output 0. Two control blocks can share one frame loop through ProcessPair. The
 * gain block steps the detector and a biquad section on each sample and adds the filtered signal,
 * scaled by the envelope capped at the maximum gain, to the dry input. Each constructor binds the
 * host before computing coefficients and then clears the running state with Reset.
 */
#include "kernel/blocks/envelope/envelope_control_block.h"

#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzEnvelopeControlBlock ----

KzEnvelopeControlBlock::KzEnvelopeControlBlock(const KzEngineContext* host, float* const* inputs,
                                               float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    // The host must be set before Update, since the detector reads the rate from it to turn its
    // frequencies into coefficients.
    detector_.SetHost(host);
    detector_.Update();
    Reset();
}

void KzEnvelopeControlBlock::Reset() {
    detector_.Reset();
}

void KzEnvelopeControlBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    // With either bus unbound, nothing is written and the detector state does not advance.
    if (x == nullptr || y == nullptr) {
        return;
    }
    detector_.Run(x, frames, LimitedInto(y));
}

// The address of this function-local static is unique to this class, so it identifies this class's
// paired loop.
const void* KzEnvelopeControlBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzEnvelopeControlBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    // Returning false means nothing has run yet and both blocks' states are untouched.
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 1, 1)) {
        return false;
    }
    auto& partner = static_cast<KzEnvelopeControlBlock&>(other);
    // If any bus is unbound, RunPair cannot run, so each block falls back to its own Process and a
    // fully bound block still produces output.
    if (in[0] == nullptr || out[0] == nullptr || partner.in[0] == nullptr ||
        partner.out[0] == nullptr) {
        Process(frames);  // a block with an unbound bus does nothing
        partner.Process(frames);
        return true;
    }
    // Each block reads a group of its frames before it writes them (its output may be its input
    // bus, as in Process); neither touches a bus of the other.
    KzEnvelopeDetector::RunPair(detector_, in[0], LimitedInto(out[0]), partner.detector_,
                                partner.in[0], LimitedInto(partner.out[0]), frames);
    return true;
}

std::uint32_t KzEnvelopeControlBlock::Sanitize() {
    return detector_.Sanitize();
}

const KzParamTable* KzEnvelopeControlBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 0,
         .count = KZ_PARAM_FROM_HERE,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzEnvelopeControlBlock::detector_>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

std::uint32_t KzEnvelopeControlBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    detector_.Update();
    return KZ_ENGINE_OK;
}

// ---- KzEnvelopeGainBlock ----

KzEnvelopeGainBlock::KzEnvelopeGainBlock(const KzEngineContext* host, float* const* inputs,
                                         float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    // The block's own Update is used here so the section is set up along with the detector; its
    // return value for a missing host is ignored.
    detector_.SetHost(host);
    section_.SetHost(host);
    Update();
    Reset();
}

void KzEnvelopeGainBlock::Reset() {
    detector_.Reset();
    section_.Reset();
}

void KzEnvelopeGainBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    float* y = out[0];
    // Unlike the control block, this one also needs the host, since the section depends on it.
    if (x == nullptr || y == nullptr || host == nullptr) {
        return;
    }
    section_.Design();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float xi = x[i];
        // The detector and the section both see the offset sample, while the dry term adds xi
        // unchanged.
        const float u = xi + KZ_ANTI_DENORMAL;
        const float env = detector_.Step(u);
        const float filtered = section_.ProcessSample(u);
        // With maximumGain_ 2, an envelope of 0.5 gives y = x + 0.5 * filtered, and an envelope of
        // 3 is capped to give x + 2 * filtered.
        y[i] = xi + filtered * (env < maximumGain_ ? env : maximumGain_);
    }
}

std::uint32_t KzEnvelopeGainBlock::Sanitize() {
    return detector_.Sanitize() + KzSanitizeValue(maximumGain_, 1.0f) + section_.Sanitize();
}

const KzParamTable* KzEnvelopeGainBlock::Params() const {
    // Section 1: the detector's indexes 1 to 5 and the maximum gain in dB (6).
    static constexpr KzParamRow kDetectorRows[] = {
        {.id = 1,
         .count = 5,
         .kind = KzParamKind::kRaw,
         .apply = &KzParamForward<&KzEnvelopeGainBlock::detector_>},
        {.id = 6,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamStore<&KzEnvelopeGainBlock::maximumGain_>},
    };
    static constexpr KzParamTable kDetectorTable = KzParamTableFrom(kDetectorRows);
    // Section 0 answers 1, section 2 is the biquad section, other sections answer 3.
    static constexpr KzParamRow kRows[] = {
        KzParamSectionRow(0, &KzParamAnswer<KZ_ENGINE_ERR_UNSUPPORTED>),
        KzParamSectionRow(1, &KzParamSubTable<&kDetectorTable>),
        KzParamSectionRow(2, &KzParamForward<&KzEnvelopeGainBlock::section_>),
    };
    // An id is (section << 10) | index, so 0x406 is section 1, index 6 (the maximum gain), and
    // 0x801 is passed on to section_.
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows, {.valueFirst = false});
    return &kTable;
}

std::uint32_t KzEnvelopeGainBlock::Update() {
    // The detector is updated even without a host, which restores its dB offset and leaves its
    // coefficients alone.
    detector_.Update();
    if (host == nullptr) {
        return 1;
    }
    section_.Update();
    return KZ_ENGINE_OK;
}

// ---- Creators (block type table) ----

KzBlock* KzCreateEnvelopeControlBlock(const KzBlockCreateArgs& args) {  // 0x110
    // Each creator passes the host and bus arrays from the creation arguments to its block's
    // constructor.
    return KzNewBlock<KzEnvelopeControlBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateEnvelopeGainBlock(const KzBlockCreateArgs& args) {  // 0x10020
    return KzNewBlock<KzEnvelopeGainBlock>(args.host, args.inputs, args.outputs);
}
