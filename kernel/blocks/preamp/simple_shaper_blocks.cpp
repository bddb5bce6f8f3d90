#include "kernel/blocks/preamp/simple_shaper_blocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/lane_bits.h"
#include "kernel/blocks/common/table_rates.h"
#include "kernel/blocks/common/wide_lanes.h"
#include "kernel/blocks/preamp/table_shaper_curves.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

// ---- KzPolynomialShaperBlock ----

namespace {

#if KZ_WIDE_VECTORS_BUILT
// KzPolynomialCoefficients::Apply on eight frames a vector, for AVX-512 processors: the same
// operations and selects per lane; the frames after the last group of eight one at a time.
KZ_WIDE_VECTORS void PolynomialWide(const KzPolynomialCoefficients& p, const float* src, float* dst,
                                    std::uint32_t frames) {
    const KzFloat8 c0 = KzSplat8(p.c[0]);
    const KzFloat8 c1 = KzSplat8(p.c[1]);
    const KzFloat8 c2 = KzSplat8(p.c[2]);
    const KzFloat8 c3 = KzSplat8(p.c[3]);
    const KzFloat8 c4 = KzSplat8(p.c[4]);
    const KzFloat8 zero = KzSplat8(0.0f);
    const KzFloat8 one = KzSplat8(1.0f);
    const KzFloat8 minusOne = KzSplat8(-1.0f);
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const KzFloat8 x = KzLoad8(src + i);
        const KzFloat8 a = x < zero ? -x : x;
        const KzFloat8 y = c0 + x * (c1 + a * (c2 + a * (c3 + a * c4)));
        const KzFloat8 upper = one < y ? one : y;
        KzStore8(dst + i, minusOne > upper ? minusOne : upper);
    }
    for (; i < frames; ++i) {
        dst[i] = p.Apply(src[i]);
    }
}
#endif

}  // namespace

const KzParamTable* KzPolynomialShaperBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 128, .count = 5, .apply = &KzParamCall<&KzPolynomialShaperBlock::SetCoefficient>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED, .valueFirst = false});
    return &kTable;
}

void KzPolynomialShaperBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const KzPolynomialCoefficients p = polynomial_;
#if KZ_WIDE_VECTORS_BUILT
    if (wide_) {
        PolynomialWide(p, src, dst, frames);
        return;
    }
#endif
    KzForEachLane(frames, [=, &p](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        KzStore(dst + i, p.Apply(KzLoad<V>(src + i)));
    });
}

// ---- KzDualSineOscillatorBlock ----

KzDualSineOscillatorBlock::KzDualSineOscillatorBlock(const KzEngineContext* host,
                                                     float* const* inputs, float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    Reset();
}

const KzParamTable* KzDualSineOscillatorBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .count = 2, .apply = &KzParamCall<&KzDualSineOscillatorBlock::SetStep>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzDualSineOscillatorBlock::SetStep(std::uint32_t k, float v) {
    step_[k] = static_cast<float>(static_cast<double>(v) * 6.283185307179586);
}

void KzDualSineOscillatorBlock::Reset() {
    sine_[0].Reset();
    sine_[1].Reset();
}

std::uint32_t KzDualSineOscillatorBlock::Sanitize() {
    std::uint32_t replaced = 0;
    for (std::uint32_t k = 0; k < 2; ++k) {
        replaced += KzSanitizeValue(step_[k], 1.0f) + KzSanitizeValue(sine_[k].s, 0.0f) +
                    KzSanitizeValue(sine_[k].c, 0.0f);
    }
    return replaced;
}

void KzDualSineOscillatorBlock::Process(std::uint32_t frames) {
    const float* control = in[0];
    float* first = out[0];
    float* second = out[1];
    if (control == nullptr || first == nullptr || second == nullptr) {
        return;
    }
    KzCoupledSine a = sine_[0];
    KzCoupledSine b = sine_[1];
    const float k1 = step_[0];
    const float k2 = step_[1];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = control[i];
        first[i] = a.Step(k1, x);
        second[i] = b.Step(k2, x);
    }
    sine_[0] = a;
    sine_[1] = b;
}

const void* KzDualSineOscillatorBlock::PairLoop() const {
    static constexpr char kLoop = 0;
    return &kLoop;
}

bool KzDualSineOscillatorBlock::ProcessPair(KzBlock& other, std::uint32_t frames) {
    if (!KzBlocksPair(*this, other) || KzBlockBusesOverlap(*this, other, frames, 1, 2)) {
        return false;
    }
    auto& partner = static_cast<KzDualSineOscillatorBlock&>(other);
    if (!Bound() || !partner.Bound()) {
        Process(frames);  // a block with an unbound bus does nothing
        partner.Process(frames);
        return true;
    }
    // Each block keeps its own order within a frame (its control read, then its first output,
    // then its second, which may share buses with each other); neither touches a bus of the other.
    const float* controlA = in[0];
    float* firstA = out[0];
    float* secondA = out[1];
    const float* controlB = partner.in[0];
    float* firstB = partner.out[0];
    float* secondB = partner.out[1];
    KzCoupledSine a1 = sine_[0];
    KzCoupledSine a2 = sine_[1];
    KzCoupledSine b1 = partner.sine_[0];
    KzCoupledSine b2 = partner.sine_[1];
    const float ka1 = step_[0];
    const float ka2 = step_[1];
    const float kb1 = partner.step_[0];
    const float kb2 = partner.step_[1];
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float xa = controlA[i];
        const float xb = controlB[i];
        const float ya1 = a1.Step(ka1, xa);
        const float yb1 = b1.Step(kb1, xb);
        const float ya2 = a2.Step(ka2, xa);
        const float yb2 = b2.Step(kb2, xb);
        firstA[i] = ya1;
        secondA[i] = ya2;
        firstB[i] = yb1;
        secondB[i] = yb2;
    }
    sine_[0] = a1;
    sine_[1] = a2;
    partner.sine_[0] = b1;
    partner.sine_[1] = b2;
    return true;
}

// ---- KzBitReducerBlock ----

const KzParamTable* KzBitReducerBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzBitReducerBlock::SetBits>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_UNSUPPORTED,
                                 .nonFinite = KZ_ENGINE_ERR_UNSUPPORTED,
                                 .valueFirst = false});
    return &kTable;
}

std::uint32_t KzBitReducerBlock::SetBits(float v) {
    bits_ = KzBitCountFromFloat(v);
    mask_ = KzBitReducerMask(bits_);
    return KZ_ENGINE_ERR_UNSUPPORTED;  // the block's answer also when it took the value
}

void KzBitReducerBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const std::uint32_t mask = mask_;
    KzForEachLane(frames, [=](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        KzStore(dst + i, KzLaneAndBits(KzLoad<V>(src + i), mask));
    });
}

// ---- KzTableShaperBlock ----

namespace {

// The (point, next point) pairs of four lanes at offsets k (twice their points' indexes) in
// `segments`: the points in `a`, the next points in `b`, one 64-bit load per lane.
void LoadSegmentLanes(const float* segments, KzInt4 k, KzFloat4& a, KzFloat4& b) {
    const auto at = [segments, k](int lane) {
        return segments + static_cast<std::uint32_t>(k[lane]);
    };
#if defined(__SSE__)
    __m128 lo = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(at(0)));
    lo = _mm_loadh_pi(lo, reinterpret_cast<const __m64*>(at(1)));
    __m128 hi = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(at(2)));
    hi = _mm_loadh_pi(hi, reinterpret_cast<const __m64*>(at(3)));
    a = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    b = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
#else
    a = KzFloat4{at(0)[0], at(1)[0], at(2)[0], at(3)[0]};
    b = KzFloat4{at(0)[1], at(1)[1], at(2)[1], at(3)[1]};
#endif
}

// KzReadTableCurve for one sample, or for four: the positions, fractions and blend run on all
// four lanes, each lane's two points come as one pair from `segments` (the curve's points
// beside their next, as KzReadTableCurve picks it), and a lane outside the curve takes
// `first`, the first point, as the scalar read does.
template <typename V>
V ReadTableCurveLanes(const float* curve, const float* segments, V first, V x) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return KzReadTableCurve(curve, x);
    } else {
        const auto inside =
            (x > KzSplat<V>(-1.0f)) & (x < KzSplat<V>(static_cast<float>(KZ_TABLE_CURVE_POINTS)));
        const V position = inside ? x : KzSplat<V>(0.0f);
        const KzInt4 j = __builtin_convertvector(position, KzInt4);  // towards zero, 0 .. 15
        const V f = position - __builtin_convertvector(j, V);
        V a;
        V b;
        LoadSegmentLanes(segments, j + j, a, b);
        return inside ? a + (b - a) * f : first;
    }
}

#if KZ_WIDE_VECTORS_BUILT
// ReadTableCurveLanes and the mix on eight frames a vector, for AVX-512 processors: the curve's
// sixteen points stay in two registers, and each lane's point and next point are picked from
// them by its index (a permute each) where the four-frame loop loads every lane's pair from
// memory. The frames after the last group of eight run one at a time as the scalar read does.
KZ_WIDE_VECTORS void TableShaperWide(const float* curve, float mix, float gain, const float* src,
                                     float* dst, std::uint32_t frames) {
    static_assert(KZ_TABLE_CURVE_POINTS == 16, "two registers of eight points");
    using Index8 = std::int32_t __attribute__((vector_size(32)));
    const __m256 low = _mm256_loadu_ps(curve);
    const __m256 high = _mm256_loadu_ps(curve + 8);
    const float first = curve[0];
    std::uint32_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        KzFloat8 x;
        __builtin_memcpy(&x, src + i, sizeof x);
        const Index8 inside = (x > -1.0f) & (x < static_cast<float>(KZ_TABLE_CURVE_POINTS));
        const KzFloat8 position = inside ? x : KzFloat8{};
        const Index8 j = __builtin_convertvector(position, Index8);  // towards zero, 0 .. 15
        const KzFloat8 f = position - __builtin_convertvector(j, KzFloat8);
        const auto a = reinterpret_cast<KzFloat8>(
            _mm256_permutex2var_ps(low, reinterpret_cast<__m256i>(j), high));
        const auto b = reinterpret_cast<KzFloat8>(
            _mm256_permutex2var_ps(low, reinterpret_cast<__m256i>((j + 1) & 15), high));
        const KzFloat8 v = inside ? a + (b - a) * f : KzFloat8{} + first;
        const KzFloat8 y = (first + (v - first) * mix) * gain;
        __builtin_memcpy(dst + i, &y, sizeof y);
    }
    for (; i < frames; ++i) {
        dst[i] = (first + (KzReadTableCurve(curve, src[i]) - first) * mix) * gain;
    }
}
#endif

}  // namespace

KzTableShaperBlock::KzTableShaperBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs)
    : KzBlock(host, inputs, outputs),
      curve_(KzFindTableShaperCurve(0, 1)),
      curveWord_(KzBitsFromFloat(1.0f)) {
    LoadSegments();
}

void KzTableShaperBlock::LoadSegments() {
    for (std::uint32_t j = 0; j < KZ_TABLE_CURVE_POINTS; ++j) {
        segments_[2 * j] = curve_[j];
        segments_[2 * j + 1] = curve_[j + 1 < KZ_TABLE_CURVE_POINTS ? j + 1 : 0];
    }
}

const KzParamTable* KzTableShaperBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .kind = KzParamKind::kInteger,
         .apply = &KzParamCall<&KzTableShaperBlock::SelectCurve>},
        {.id = 2,
         .range = KzParamRange::Closed(0.0f, 1.0f),
         .refused = KZ_ENGINE_OK,
         .apply = &KzParamCall<&KzTableShaperBlock::SetMix>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.nonFinite = KZ_ENGINE_OK, .valueFirst = false});
    return &kTable;
}

std::uint32_t KzTableShaperBlock::SelectCurve(std::uint32_t word) {
    std::uint32_t rateIndex = 0;
    if (!KzTableRateIndex(Rate(), rateIndex)) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    // The value is a float truncated to the curve number; NaN and infinities are no number.
    const float v = KzFloatFromBits(word);
    if (!(v >= 1.0f && v < static_cast<float>(KZ_TABLE_CURVES_PER_RATE + 1))) {
        return KZ_ENGINE_ERR_BAD_VALUE;
    }
    curve_ = KzFindTableShaperCurve(rateIndex, static_cast<std::uint32_t>(v));
    curveWord_ = word;
    LoadSegments();
    return KZ_ENGINE_OK;
}

void KzTableShaperBlock::Process(std::uint32_t frames) {
    const float* src = in[0];
    float* dst = out[0];
    if (src == nullptr || dst == nullptr) {
        return;
    }
    const float* t = curve_;
    const float* segments = segments_;
    const float first = t[0];
    const float mix = mix_;
    const float gain = gain_;
#if KZ_WIDE_VECTORS_BUILT
    if (wide_) {
        TableShaperWide(t, mix, gain, src, dst, frames);
        return;
    }
#endif
    KzForEachLane(frames, [=](auto lane, std::uint32_t i) {
        using V = decltype(lane);
        const V f = KzSplat<V>(first);
        const V v = ReadTableCurveLanes(t, segments, f, KzLoad<V>(src + i));
        KzStore(dst + i, (f + (v - f) * KzSplat<V>(mix)) * KzSplat<V>(gain));
    });
}

// ---- Creators (block type table) ----

KzBlock* KzCreatePolynomialShaperBlock(const KzBlockCreateArgs& args) {  // 0x117
    return KzNewBlock<KzPolynomialShaperBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateDualSineOscillatorBlock(const KzBlockCreateArgs& args) {  // 0x234
    return KzNewBlock<KzDualSineOscillatorBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateBitReducerBlock(const KzBlockCreateArgs& args) {  // 0x238
    return KzNewBlock<KzBitReducerBlock>(args.host, args.inputs, args.outputs);
}

KzBlock* KzCreateTableShaperBlock(const KzBlockCreateArgs& args) {  // 0x232
    return KzNewBlock<KzTableShaperBlock>(args.host, args.inputs, args.outputs);
}
