#include "kernel/engine/templates/block_graph_templates.h"

#include <initializer_list>
#include <iterator>

#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variants/effect_codes.h"

namespace {

// One row: type, input and output bus ids (unlisted positions unbound), the two descriptor
// parameters as floats, shared delay line 0.
constexpr KzBlockDescriptor Row(std::uint32_t type, std::initializer_list<std::uint32_t> inputs,
                                std::initializer_list<std::uint32_t> outputs, float first = 0.0f,
                                float second = 0.0f) {
    KzBlockDescriptor d{type, {}, {}, {KzBitsFromFloat(first), KzBitsFromFloat(second)}, 0};
    std::uint32_t i = 0;
    for (std::uint32_t id : inputs) {
        d.inputs[i++] = id;
    }
    i = 0;
    for (std::uint32_t id : outputs) {
        d.outputs[i++] = id;
    }
    return d;
}

// An empty position: no block, but an entry that keeps the numbering of the rows behind it.
constexpr KzBlockDescriptor Empty() {
    return Row(0, {}, {});
}

constexpr KzBlockDescriptor End() {
    KzBlockDescriptor d = Row(0, {}, {});
    d.type = KZ_BLOCK_LIST_END;
    return d;
}

// Block type ids used by the templates.
constexpr std::uint32_t kRamp = 0x2;
constexpr std::uint32_t kGain = 0x80;
constexpr std::uint32_t kWetDryMix = 0x84;
constexpr std::uint32_t kBiquad = 0x102;
constexpr std::uint32_t kOversampledShaper = 0x103;
constexpr std::uint32_t kShortDelay = 0x106;
constexpr std::uint32_t kFixedIir = 0x10c;
constexpr std::uint32_t kSplitter = 0x10e;
constexpr std::uint32_t kEnvelopeControl = 0x110;
constexpr std::uint32_t kDelayWriter = 0x111;
constexpr std::uint32_t kWindowedDelay = 0x114;
constexpr std::uint32_t kAbsoluteValue = 0x116;
constexpr std::uint32_t kPolynomialShaper = 0x117;
constexpr std::uint32_t kDecimator = 0x201;
constexpr std::uint32_t kInterpolator = 0x202;
constexpr std::uint32_t kTappedDelay = 0x203;
constexpr std::uint32_t kFeedbackNetwork = 0x204;
constexpr std::uint32_t kAllpassDiffuser = 0x205;
constexpr std::uint32_t kLevel = 0x207;
constexpr std::uint32_t kAllpassFeedback = 0x20e;
constexpr std::uint32_t kPeriodDetector = 0x21d;
constexpr std::uint32_t kKeyedCompressor = 0x21f;
constexpr std::uint32_t kAllpassDiffuserVariant = 0x228;
constexpr std::uint32_t kScaledControlSvf = 0x22e;
constexpr std::uint32_t kControlledSvf = 0x22f;
constexpr std::uint32_t kPhaserCore = 0x230;
constexpr std::uint32_t kModulatedTap = 0x231;
constexpr std::uint32_t kTableShaper = 0x232;
constexpr std::uint32_t kVca = 0x233;
constexpr std::uint32_t kDualSineOscillator = 0x234;
constexpr std::uint32_t kEnvelopeFollower = 0x235;
constexpr std::uint32_t kFourWayMix = 0x236;
constexpr std::uint32_t kBitReducer = 0x238;
constexpr std::uint32_t kPitchShift = 0x242;
constexpr std::uint32_t kLfoBank = 0x245;
constexpr std::uint32_t kOversampledOscillator = 0x247;
constexpr std::uint32_t kLongSparseFir = 0x1000e;
constexpr std::uint32_t kShortSparseFir = 0x1000f;
constexpr std::uint32_t kAllpassFeedbackVariant = 0x10026;

}  // namespace

// Each table: the rows in processing order, then the terminator.

const KzBlockDescriptor KzTemplate206[] = {
    Row(kBiquad, {39}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kDecimator, {4}, {4}),
    Row(kAllpassDiffuser, {4}, {4}),
    Row(kTappedDelay, {4}, {18, 19}),
    Row(kFeedbackNetwork, {18, 19}, {44, 45}),
    Row(kInterpolator, {44}, {44}),
    Row(kInterpolator, {45}, {45}),
    End(),
};

// The modulated tap (row 6) reads the shared line before the delay writer (row 14) stores this
// block's samples, so the tap always reads what earlier processing blocks wrote.
const KzBlockDescriptor KzTemplate20C[] = {
    Empty(),
    Empty(),
    Empty(),
    Empty(),
    Empty(),
    Row(kModulatedTap, {17}, {4}),
    Row(kBitReducer, {4}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kOversampledShaper, {4}, {44, 5}),
    Empty(),
    Row(kWetDryMix, {39, 44}, {4}),
    Row(kDelayWriter, {4}, {}),
    Empty(),
    Row(kLevel, {44}, {44}),
    Row(kSplitter, {44}, {45}),
    End(),
};

const KzBlockDescriptor KzTemplate213[] = {
    Empty(),
    Row(kRamp, {}, {5}, -1.0f, 1.0f),
    Row(kAbsoluteValue, {5}, {5}),
    Row(kPolynomialShaper, {5}, {5}),
    Row(kPolynomialShaper, {5}, {5}),
    Empty(),
    Row(kAllpassFeedback, {39, 5}, {44, 45}),
    End(),
};

const KzBlockDescriptor KzTemplate219[] = {
    Row(kRamp, {}, {7}, 0.0f, 16.0f),
    Row(kTableShaper, {7}, {4}),
    Row(kTableShaper, {7}, {5}),
    Row(kTableShaper, {7}, {6}),
    Row(kTableShaper, {7}, {7}),
    Row(kPhaserCore, {39, 4, 5, 6, 7}, {44}),
    Row(kLevel, {44}, {44}),
    Row(kBiquad, {44}, {44}),
    Row(kBiquad, {44}, {44}),
    Row(kSplitter, {44}, {45}),
    End(),
};

const KzBlockDescriptor KzTemplate21B[] = {
    Empty(), Empty(), Empty(), Row(kWindowedDelay, {39}, {44}), Row(kSplitter, {44}, {45}), End(),
};

const KzBlockDescriptor KzTemplate21C[] = {
    Row(kEnvelopeControl, {39}, {4}),
    Row(kPolynomialShaper, {4}, {4}),
    Empty(),
    Row(kControlledSvf, {39, 4}, {43, 4}),
    Empty(),
    End(),
};

const KzBlockDescriptor KzTemplate21E[] = {
    Row(kEnvelopeControl, {39}, {5}),
    Empty(),
    Row(kBiquad, {39}, {6}),
    Row(kPeriodDetector, {6}, {7}),
    Empty(),
    Row(kOversampledOscillator, {7}, {6}),
    Row(kVca, {5, 6}, {6}),
    Row(kDualSineOscillator, {7}, {4, 5}),
    Row(kWetDryMix, {4, 5}, {45}),
    Row(kEnvelopeFollower, {39, 7}, {7}),
    Row(kScaledControlSvf, {6, 7}, {5, 6}),
    Row(kScaledControlSvf, {6, 7}, {6, 7}),
    Empty(),
    Row(kWetDryMix, {39, 7}, {43}),
    Row(kVca, {43, 45}, {43}),
    End(),
};

const KzBlockDescriptor KzTemplate227[] = {
    Row(kBiquad, {39}, {4}),
    Row(kAllpassDiffuserVariant, {4}, {4}),
    Row(kWetDryMix, {39, 4}, {43}),
    End(),
};

const KzBlockDescriptor KzTemplate22D[] = {
    Row(kRamp, {}, {7}, -1.0f, 1.0f),
    Row(kLfoBank, {}, {4, 5, 6, 16}),
    Row(kFourWayMix, {4, 5, 6, 7}, {45}),
    Row(kPolynomialShaper, {45}, {45}),
    Empty(),
    Row(kRamp, {}, {7}, -1.0f, 1.0f),
    Row(kLfoBank, {}, {4, 5, 6, 16}),
    Row(kFourWayMix, {4, 5, 6, 7}, {4}),
    Row(kPolynomialShaper, {4}, {5}),
    Empty(),
    Empty(),
    Row(kControlledSvf, {39, 13}, {44, 7}),
    Row(kControlledSvf, {39, 5}, {45, 7}),
    Empty(),
    End(),
};

const KzBlockDescriptor KzTemplate24C[] = {
    Row(kBiquad, {39}, {4}),
    Row(kPeriodDetector, {4}, {4}),
    Row(kPitchShift, {39, 4}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kWetDryMix, {39, 4}, {43}),
    End(),
};

const KzBlockDescriptor KzTemplate1000D[] = {
    Row(kLongSparseFir, {39}, {4}),
    Row(kFixedIir, {4}, {4}),
    Row(kShortSparseFir, {39, 4}, {43}),
    Empty(),
    End(),
};

const KzBlockDescriptor KzTemplate1001E[] = {
    Row(kBiquad, {39}, {4}),        Row(kBiquad, {4}, {4}),
    Row(kBiquad, {4}, {4}),         Row(kBiquad, {4}, {4}),
    Row(kGain, {4}, {4}),           Row(kShortDelay, {39}, {39}),
    Row(kWetDryMix, {4, 39}, {43}), End(),
};

const KzBlockDescriptor KzTemplate1001F[] = {
    Row(kBiquad, {39}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kBiquad, {4}, {4}),
    Row(kKeyedCompressor, {4, 4}, {4}),
    Row(kBiquad, {39}, {5}),
    Row(kBiquad, {5}, {5}),
    Row(kBiquad, {5}, {5}),
    Row(kBiquad, {5}, {5}),
    Row(kWetDryMix, {4, 5}, {43}),
    End(),
};

const KzBlockDescriptor KzTemplate10027[] = {
    Empty(),
    Row(kRamp, {}, {5}, -1.0f, 1.0f),
    Row(kAbsoluteValue, {5}, {5}),
    Row(kPolynomialShaper, {5}, {5}),
    Row(kPolynomialShaper, {5}, {5}),
    Empty(),
    Row(kAllpassFeedbackVariant, {39, 5}, {44, 45}),
    End(),
};

namespace {

template <std::size_t N>
constexpr KzBlockGraphTemplate Entry(std::uint32_t code, const KzBlockDescriptor (&rows)[N],
                                     std::uint32_t lines = 0, std::uint8_t sectioned = 0) {
    return KzBlockGraphTemplate{code, rows, static_cast<std::uint32_t>(N - 1), lines, sectioned};
}

const KzBlockGraphTemplate kTemplates[KZ_BLOCK_GRAPH_TEMPLATE_COUNT] = {
    Entry(KZ_EFFECT_TEMPLATE_206, KzTemplate206),
    Entry(KZ_EFFECT_TEMPLATE_20C, KzTemplate20C, 1),
    Entry(KZ_EFFECT_TEMPLATE_213, KzTemplate213),
    Entry(KZ_EFFECT_TEMPLATE_219, KzTemplate219),
    Entry(KZ_EFFECT_TEMPLATE_21B, KzTemplate21B),
    Entry(KZ_EFFECT_TEMPLATE_21C, KzTemplate21C),
    Entry(KZ_EFFECT_TEMPLATE_21E, KzTemplate21E),
    Entry(KZ_EFFECT_TEMPLATE_227, KzTemplate227),
    Entry(KZ_EFFECT_TEMPLATE_22D, KzTemplate22D),
    Entry(KZ_EFFECT_TEMPLATE_24C, KzTemplate24C),
    Entry(KZ_EFFECT_TEMPLATE_1000D, KzTemplate1000D, 0, 1),
    Entry(KZ_EFFECT_TEMPLATE_1001E, KzTemplate1001E),
    Entry(KZ_EFFECT_TEMPLATE_1001F, KzTemplate1001F),
    Entry(KZ_EFFECT_TEMPLATE_10027, KzTemplate10027),
};

}  // namespace

const KzBlockGraphTemplate* KzBlockGraphTemplates() {
    return kTemplates;
}

const KzBlockGraphTemplate* KzFindBlockGraphTemplate(std::uint32_t effectCode) {
    for (const KzBlockGraphTemplate& t : kTemplates) {
        if (t.effectCode == effectCode) {
            return &t;
        }
    }
    return nullptr;
}

KzBlockChain* KzBuildBlockGraphTemplate(KzBlockFactory& factory,
                                        const KzBlockGraphTemplate& graph) {
    return factory.BuildChain(graph.lineCount, graph.rows, graph.sectioned);
}
