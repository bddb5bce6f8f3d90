#include "kernel/blocks/envelope/envelope_follower_block.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/lane_bits.h"
#include "kernel/blocks/envelope/lane_checks.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

constexpr double kFollowerMinusTwoPi = -6.283185307179586;

// Whether `out` starts inside the `frames` floats at `in` (at its start included).
bool WritesAhead(const float* out, const float* in, std::uint32_t frames) {
    const auto o = reinterpret_cast<std::uintptr_t>(out);
    const auto b = reinterpret_cast<std::uintptr_t>(in);
    return o >= b && o < b + std::uintptr_t{frames} * sizeof(float);
}

}  // namespace

// The group loop's settings and state in locals, stored once.
struct KzEnvelopeFollowerBlock::GroupState {
    GroupState(const KzEnvelopeFollowerBlock& block, const float* input, const float* controlBus,
               float* output)
        : x(input),
          control(controlBus),
          y(output),
          c(block.average_.coefficient),
          targetScale(1.0f - c),
          decay(block.decayFactor_),
          sensitivity(block.sensitivityFactor_),
          avg(block.average_.state),
          env(block.envelope_) {}
    void Store(KzEnvelopeFollowerBlock& block) const {
        block.average_.state = avg;
        block.envelope_ = env;
    }
    // Frames i to i + 3.
    [[gnu::always_inline]] void Group(std::uint32_t i) {
        // The magnitudes, the average's inputs and the jumps do not depend on either recursion.
        const KzFloat4 m = KzLaneAndBits(KzLoad<KzFloat4>(x + i), 0x7fffffffu);
        const KzFloat4 target =
            KzSplat<KzFloat4>(targetScale) * (m + KzSplat<KzFloat4>(KZ_ANTI_DENORMAL));
        KzFloat4 before;
        for (std::uint32_t j = 0; j < 4; ++j) {
            before[j] = avg;
            avg = c * avg + target[j];
        }
        const KzInt4 transient = m > KzSplat<KzFloat4>(kTransientRatio) * before;
        KzFloat4 shown;
        if (KzNoLaneHolds(transient)) {
            // An envelope its decay maps onto itself (the floor the addition holds it at) stays
            // there until the next transient.
            if (KzSameBits(env * decay + KZ_ANTI_DENORMAL, env)) {
                KzStore(y + i, KzLoad<KzFloat4>(control + i) + KzSplat<KzFloat4>(env));
                return;
            }
            for (std::uint32_t j = 0; j < 4; ++j) {
                shown[j] = env;
                env = env * decay + KZ_ANTI_DENORMAL;
            }
        } else {
            // A lane without a transient holds NaN, which the maximum passes over.
            const KzFloat4 jump =
                m * KzSplat<KzFloat4>(sensitivity) + KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
            const KzFloat4 candidate =
                transient ? jump : KzSplat<KzFloat4>(std::numeric_limits<float>::quiet_NaN());
            for (std::uint32_t j = 0; j < 4; ++j) {
                shown[j] = env;
                const float decayed = env * decay + KZ_ANTI_DENORMAL;
                env = KzScalarMax(candidate[j], decayed);
            }
        }
        KzStore(y + i, KzLoad<KzFloat4>(control + i) + shown);
    }

    const float* const x;
    const float* const control;
    float* const y;
    const float c;
    const float targetScale;
    const float decay;
    const float sensitivity;
    float avg;
    float env;
};

KzEnvelopeFollowerBlock::KzEnvelopeFollowerBlock(const KzEngineContext* host, float* const* inputs,
                                                 float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    average_.SetHost(host);
    average_.SetFrequency(kAverageCorner);
    RecomputeDecay();
}

void KzEnvelopeFollowerBlock::RecomputeDecay() {
    if (host == nullptr) {
        return;
    }
    // expf(-2 pi / (t fs)) with the quotient in double; t = 0 gives -inf and a factor of 0.
    const double arg =
        kFollowerMinusTwoPi / (static_cast<double>(decayTime_) * static_cast<double>(host->rate));
    decayFactor_ = std::exp(static_cast<float>(arg));
}

void KzEnvelopeFollowerBlock::RecomputeSensitivity() {
    if (host == nullptr) {
        return;
    }
    sensitivityFactor_ = static_cast<float>(static_cast<double>(sensitivity_) * kSensitivityRate /
                                            static_cast<double>(host->rate));
}

void KzEnvelopeFollowerBlock::Reset() {
    average_.Reset();
    envelope_ = KZ_ANTI_DENORMAL;
}

void KzEnvelopeFollowerBlock::Process(std::uint32_t frames) {
    const float* x = in[0];
    const float* control = in[1];
    float* y = out[0];
    if (x == nullptr || control == nullptr || y == nullptr) {
        return;
    }
    // Each frame's output is written before that frame's input is read, so an output that
    // starts at or inside an input's frames (the input bus itself, say) feeds the frames after
    // it: such wirings step frame by frame. Output on the control bus itself is fine, each of
    // its frames read once before it is written.
    if (WritesAhead(y, x, frames) || (y != control && WritesAhead(y, control, frames))) {
        ProcessFrames(x, control, y, frames);
        return;
    }
    GroupState s(*this, x, control, y);
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        s.Group(i);
    }
    s.Store(*this);
    ProcessFrames(x + i, control + i, y + i, frames - i);
}

bool KzEnvelopeFollowerBlock::InGroups() const {
    // Process's test of the wiring over a whole buffer: where this holds, it holds for every
    // count of frames.
    const float* x = in[0];
    const float* control = in[1];
    float* y = out[0];
    return !WritesAhead(y, x, KZ_BLOCK_FRAMES) &&
           (y == control || !WritesAhead(y, control, KZ_BLOCK_FRAMES));
}

const void* KzEnvelopeFollowerBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzEnvelopeFollowerBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 2, 1)) {
        return false;
    }
    auto& partner = static_cast<KzEnvelopeFollowerBlock&>(other);
    if (!Bound() || !partner.Bound() || !InGroups() || !partner.InGroups()) {
        Process(frames);  // unbound (nothing to do) or stepping frame by frame
        partner.Process(frames);
        return true;
    }
    // A group of four of one block's frames, then of the other's: each block's recursions in
    // its own order; neither touches a bus of the other.
    GroupState a(*this, in[0], in[1], out[0]);
    GroupState b(partner, partner.in[0], partner.in[1], partner.out[0]);
    std::uint32_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        a.Group(i);
        b.Group(i);
    }
    a.Store(*this);
    b.Store(partner);
    ProcessFrames(in[0] + i, in[1] + i, out[0] + i, frames - i);
    partner.ProcessFrames(partner.in[0] + i, partner.in[1] + i, partner.out[0] + i, frames - i);
    return true;
}

// The frame loop: each frame's output, then its input's transient test and both recursions.
void KzEnvelopeFollowerBlock::ProcessFrames(const float* x, const float* control, float* y,
                                            std::uint32_t frames) {
    const float c = average_.coefficient;
    const float decay = decayFactor_;
    const float sensitivity = sensitivityFactor_;
    float avg = average_.state;
    float env = envelope_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        y[i] = control[i] + env;
        env = env * decay + KZ_ANTI_DENORMAL;
        const float m = std::fabs(x[i]);
        if (m > kTransientRatio * avg) {
            const float jump = m * sensitivity + KZ_ANTI_DENORMAL;
            env = jump > env ? jump : env;
        }
        avg = KzOnePoleBlend(avg, m + KZ_ANTI_DENORMAL, c);
    }
    average_.state = avg;
    envelope_ = env;
}

std::uint32_t KzEnvelopeFollowerBlock::Sanitize() {
    return KzSanitizeValue(sensitivityFactor_, 0.0f) + KzSanitizeValue(decayFactor_, 0.0f) +
           KzSanitizeValue(envelope_, KZ_ANTI_DENORMAL) +
           KzSanitizeValue(decayTime_, kDefaultDecayTime) + average_.Sanitize();
}

const KzParamTable* KzEnvelopeFollowerBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzEnvelopeFollowerBlock::SetSensitivity>},
        // A negative decay time would put the decay factor above 1.
        {.id = 2,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzEnvelopeFollowerBlock::SetDecayTime>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzEnvelopeFollowerBlock::SetSensitivity(float v) {
    sensitivity_ = v;
    RecomputeSensitivity();
}

void KzEnvelopeFollowerBlock::SetDecayTime(float seconds) {
    decayTime_ = seconds;
    RecomputeDecay();
}

std::uint32_t KzEnvelopeFollowerBlock::Update() {
    if (host == nullptr) {
        return 1;
    }
    average_.Update();
    RecomputeDecay();
    RecomputeSensitivity();
    return KZ_ENGINE_OK;
}

KzBlock* KzCreateEnvelopeFollowerBlock(const KzBlockCreateArgs& args) {  // 0x235
    return KzNewBlock<KzEnvelopeFollowerBlock>(args.host, args.inputs, args.outputs);
}
