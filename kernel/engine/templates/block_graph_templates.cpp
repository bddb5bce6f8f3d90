/*
 * Holds the fourteen block-graph descriptor tables and a lookup table that pairs each one with its
 * effect code, its shared-delay-line count and its sectioned flag. Row and Entry are constexpr
 * helpers. Row turns bus-id lists and float parameters into one descriptor, and Entry derives each
 * table's row count from the array's size. A caller finds a template by effect code with
 * KzFindBlockGraphTemplate, or walks KzBlockGraphTemplates. It then hands the template and a
 * factory to KzBuildBlockGraphTemplate, which forwards them to BuildChain. Every table here is
 * const, so nothing is written after static initialization.
 */
#include "kernel/engine/templates/block_graph_templates.h"

#include <initializer_list>
#include <iterator>

#include "kernel/engine/engine_ids.h"
#include "kernel/engine/factory/block_chain.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/variants/effect_codes.h"

namespace {

// One row: type, input and output bus ids (unlisted positions unbound), the two descriptor
// parameters as floats, shared delay line 0.
constexpr KzBlockDescriptor Row(std::uint32_t type, std::initializer_list<std::uint32_t> inputs,
                                std::initializer_list<std::uint32_t> outputs, float first = 0.0f,
                                float second = 0.0f) {
    // The input and output arrays start all zero, so any position the lists leave out holds bus id
    // 0. The two parameters are kept as the raw bit patterns of the floats, not as converted
    // values.
    KzBlockDescriptor d{type, {}, {}, {KzBitsFromFloat(first), KzBitsFromFloat(second)}, 0};
    std::uint32_t i = 0;
    // Ids fill positions from 0 in list order, so Row(t, {a, b}, {}) puts a in input 0 and b in
    // input 1.
    for (std::uint32_t id : inputs) {
        d.inputs[i++] = id;
    }
    // Restart at position 0 so the outputs are numbered from 0 no matter how many inputs were
    // listed.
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
    // Every bus and parameter of the terminator is zero; only its type marks the end of the list.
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
    Row(kBiquad, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kDecimator, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kAllpassDiffuser, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kTappedDelay, {KZ_BUS_WORK4}, {KZ_BUS_WORK18, KZ_BUS_WORK19}),
    Row(kFeedbackNetwork, {KZ_BUS_WORK18, KZ_BUS_WORK19},
        {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_CHANNEL_WET_RIGHT}),
    Row(kInterpolator, {KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_CHANNEL_WET_LEFT}),
    Row(kInterpolator, {KZ_BUS_CHANNEL_WET_RIGHT}, {KZ_BUS_CHANNEL_WET_RIGHT}),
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
    Row(kModulatedTap, {KZ_BUS_SHARED17}, {KZ_BUS_WORK4}),
    Row(kBitReducer, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kOversampledShaper, {KZ_BUS_WORK4}, {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_WORK5}),
    Empty(),
    Row(kWetDryMix, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_WORK4}),
    Row(kDelayWriter, {KZ_BUS_WORK4}, {}),
    Empty(),
    Row(kLevel, {KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_CHANNEL_WET_LEFT}),
    Row(kSplitter, {KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_CHANNEL_WET_RIGHT}),
    End(),
};

// A ramp with parameters -1 and 1 on work 5 is rectified and shaped twice in place. The allpass
// feedback block then takes the source plus that control and writes the wet pair. The empty rows 0
// and 5 put the allpass block at row 6.
const KzBlockDescriptor KzTemplate213[] = {
    Empty(),
    Row(kRamp, {}, {KZ_BUS_WORK5}, -1.0f, 1.0f),
    Row(kAbsoluteValue, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Row(kPolynomialShaper, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Row(kPolynomialShaper, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Empty(),
    Row(kAllpassFeedback, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK5},
        {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_CHANNEL_WET_RIGHT}),
    End(),
};

// All four table shapers read the ramp on work 7, and the last of them overwrites work 7 itself.
// That row must stay after the other three, or they would read its output in place of the ramp.
// The phaser core then uses the source plus the four shaped controls.
const KzBlockDescriptor KzTemplate219[] = {
    Row(kRamp, {}, {KZ_BUS_WORK7}, 0.0f, 16.0f),
    Row(kTableShaper, {KZ_BUS_WORK7}, {KZ_BUS_WORK4}),
    Row(kTableShaper, {KZ_BUS_WORK7}, {KZ_BUS_WORK5}),
    Row(kTableShaper, {KZ_BUS_WORK7}, {KZ_BUS_WORK6}),
    Row(kTableShaper, {KZ_BUS_WORK7}, {KZ_BUS_WORK7}),
    Row(kPhaserCore,
        {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK4, KZ_BUS_WORK5, KZ_BUS_WORK6, KZ_BUS_WORK7},
        {KZ_BUS_CHANNEL_WET_LEFT}),
    Row(kLevel, {KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_CHANNEL_WET_LEFT}),
    Row(kBiquad, {KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_CHANNEL_WET_LEFT}),
    Row(kBiquad, {KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_CHANNEL_WET_LEFT}),
    Row(kSplitter, {KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_CHANNEL_WET_RIGHT}),
    End(),
};

// Three empty positions make the windowed delay row 3. The splitter then fills wet right from wet
// left.
const KzBlockDescriptor KzTemplate21B[] = {
    Empty(),
    Empty(),
    Empty(),
    Row(kWindowedDelay, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_CHANNEL_WET_LEFT}),
    Row(kSplitter, {KZ_BUS_CHANNEL_WET_LEFT}, {KZ_BUS_CHANNEL_WET_RIGHT}),
    End(),
};

// Work 4 carries the shaped envelope of the source into the SVF, which sends its second output
// back to work 4. The trailing empty row still counts, so rowCount is 5.
const KzBlockDescriptor KzTemplate21C[] = {
    Row(kEnvelopeControl, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK4}),
    Row(kPolynomialShaper, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Empty(),
    Row(kControlledSvf, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK4},
        {KZ_BUS_CHANNEL_RESULT, KZ_BUS_WORK4}),
    Empty(),
    End(),
};

// Working buses are reused, so the order is load-bearing. Work 5 holds the envelope until the VCA
// in row 6 reads it, before the dual sine in row 7 overwrites it. Work 6 holds the filtered source
// for the period detector before the oscillator in row 5 replaces it. Work 7 holds the detector's
// output for rows 5, 7 and 9 before the follower in row 9 writes its own result there.
const KzBlockDescriptor KzTemplate21E[] = {
    Row(kEnvelopeControl, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK5}),
    Empty(),
    Row(kBiquad, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK6}),
    Row(kPeriodDetector, {KZ_BUS_WORK6}, {KZ_BUS_WORK7}),
    Empty(),
    Row(kOversampledOscillator, {KZ_BUS_WORK7}, {KZ_BUS_WORK6}),
    Row(kVca, {KZ_BUS_WORK5, KZ_BUS_WORK6}, {KZ_BUS_WORK6}),
    Row(kDualSineOscillator, {KZ_BUS_WORK7}, {KZ_BUS_WORK4, KZ_BUS_WORK5}),
    Row(kWetDryMix, {KZ_BUS_WORK4, KZ_BUS_WORK5}, {KZ_BUS_CHANNEL_WET_RIGHT}),
    Row(kEnvelopeFollower, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK7}, {KZ_BUS_WORK7}),
    Row(kScaledControlSvf, {KZ_BUS_WORK6, KZ_BUS_WORK7}, {KZ_BUS_WORK5, KZ_BUS_WORK6}),
    Row(kScaledControlSvf, {KZ_BUS_WORK6, KZ_BUS_WORK7}, {KZ_BUS_WORK6, KZ_BUS_WORK7}),
    Empty(),
    Row(kWetDryMix, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK7}, {KZ_BUS_CHANNEL_RESULT}),
    Row(kVca, {KZ_BUS_CHANNEL_RESULT, KZ_BUS_CHANNEL_WET_RIGHT}, {KZ_BUS_CHANNEL_RESULT}),
    End(),
};

const KzBlockDescriptor KzTemplate227[] = {
    Row(kBiquad, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK4}),
    Row(kAllpassDiffuserVariant, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kWetDryMix, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK4}, {KZ_BUS_CHANNEL_RESULT}),
    End(),
};

// Two identical strands (ramp, LFO bank, four-way mix, shaper) each build a control. The first
// strand ends on the wet-right bus and the second on work 5. The second SVF writes wet right after
// the first SVF has run, so it replaces the first strand's control.
const KzBlockDescriptor KzTemplate22D[] = {
    Row(kRamp, {}, {KZ_BUS_WORK7}, -1.0f, 1.0f),
    Row(kLfoBank, {}, {KZ_BUS_WORK4, KZ_BUS_WORK5, KZ_BUS_WORK6, KZ_BUS_WORK16}),
    Row(kFourWayMix, {KZ_BUS_WORK4, KZ_BUS_WORK5, KZ_BUS_WORK6, KZ_BUS_WORK7},
        {KZ_BUS_CHANNEL_WET_RIGHT}),
    Row(kPolynomialShaper, {KZ_BUS_CHANNEL_WET_RIGHT}, {KZ_BUS_CHANNEL_WET_RIGHT}),
    Empty(),
    Row(kRamp, {}, {KZ_BUS_WORK7}, -1.0f, 1.0f),
    Row(kLfoBank, {}, {KZ_BUS_WORK4, KZ_BUS_WORK5, KZ_BUS_WORK6, KZ_BUS_WORK16}),
    Row(kFourWayMix, {KZ_BUS_WORK4, KZ_BUS_WORK5, KZ_BUS_WORK6, KZ_BUS_WORK7}, {KZ_BUS_WORK4}),
    Row(kPolynomialShaper, {KZ_BUS_WORK4}, {KZ_BUS_WORK5}),
    Empty(),
    Empty(),
    Row(kControlledSvf, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_A_WET_RIGHT},
        {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_WORK7}),
    Row(kControlledSvf, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK5},
        {KZ_BUS_CHANNEL_WET_RIGHT, KZ_BUS_WORK7}),
    Empty(),
    End(),
};

// The period detector works in place on the filtered source. The pitch shifter then reads the
// unfiltered source together with that result.
const KzBlockDescriptor KzTemplate24C[] = {
    Row(kBiquad, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK4}),
    Row(kPeriodDetector, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kPitchShift, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kWetDryMix, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK4}, {KZ_BUS_CHANNEL_RESULT}),
    End(),
};

// This is the sectioned template. Its trailing empty row keeps the count at 4 rows, which matters
// because the sectioned chain's parameter ids rely on row numbers.
const KzBlockDescriptor KzTemplate1000D[] = {
    Row(kLongSparseFir, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK4}),
    Row(kFixedIir, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kShortSparseFir, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK4}, {KZ_BUS_CHANNEL_RESULT}),
    Empty(),
    End(),
};

// The short delay rewrites the source bus in place after row 0 has read it. The wet path therefore
// starts from the undelayed source, while the mix in row 6 gets the delayed one as its second
// input.
const KzBlockDescriptor KzTemplate1001E[] = {
    Row(kBiquad, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kGain, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kShortDelay, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_CHANNEL_SOURCE}),
    Row(kWetDryMix, {KZ_BUS_WORK4, KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_CHANNEL_RESULT}),
    End(),
};

// The keyed compressor gets work 4 on both inputs, so the signal it compresses is also its own
// key. A second four-biquad chain from the source fills work 5 for the mix.
const KzBlockDescriptor KzTemplate1001F[] = {
    Row(kBiquad, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kKeyedCompressor, {KZ_BUS_WORK4, KZ_BUS_WORK4}, {KZ_BUS_WORK4}),
    Row(kBiquad, {KZ_BUS_CHANNEL_SOURCE}, {KZ_BUS_WORK5}),
    Row(kBiquad, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Row(kBiquad, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Row(kBiquad, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Row(kWetDryMix, {KZ_BUS_WORK4, KZ_BUS_WORK5}, {KZ_BUS_CHANNEL_RESULT}),
    End(),
};

// Same layout as KzTemplate213, with the allpass feedback variant in row 6.
const KzBlockDescriptor KzTemplate10027[] = {
    Empty(),
    Row(kRamp, {}, {KZ_BUS_WORK5}, -1.0f, 1.0f),
    Row(kAbsoluteValue, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Row(kPolynomialShaper, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Row(kPolynomialShaper, {KZ_BUS_WORK5}, {KZ_BUS_WORK5}),
    Empty(),
    Row(kAllpassFeedbackVariant, {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_WORK5},
        {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_CHANNEL_WET_RIGHT}),
    End(),
};

namespace {

// N is deduced from the array reference, so it works only on these complete definitions; a pointer
// would not compile. For example, KzTemplate227 has 4 entries, which gives a rowCount of 3.
template <std::size_t N>
constexpr KzBlockGraphTemplate Entry(std::uint32_t code, const KzBlockDescriptor (&rows)[N],
                                     std::uint32_t lines = 0, std::uint8_t sectioned = 0) {
    // N - 1 leaves out the End() terminator; lineCount and sectioned default to 0.
    return KzBlockGraphTemplate{code, rows, static_cast<std::uint32_t>(N - 1), lines, sectioned};
}

// Only 0x20c gets a shared delay line (its tap and delay writer use it), and only 0x1000d is
// sectioned. Lookup returns the first matching code, so a duplicate code would hide every later
// entry.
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

// The caller may read KZ_BLOCK_GRAPH_TEMPLATE_COUNT entries from this pointer, in the order of
// kTemplates.
const KzBlockGraphTemplate* KzBlockGraphTemplates() {
    return kTemplates;
}

// This is a linear scan over all fourteen entries. It returns a pointer into the static table,
// which stays valid for the whole program.
const KzBlockGraphTemplate* KzFindBlockGraphTemplate(std::uint32_t effectCode) {
    for (const KzBlockGraphTemplate& t : kTemplates) {
        if (t.effectCode == effectCode) {
            return &t;
        }
    }
    // An unknown code is not an error here; the caller decides what to do with null.
    return nullptr;
}

KzBlockChain* KzBuildBlockGraphTemplate(KzBlockFactory& factory,
                                        const KzBlockGraphTemplate& graph) {
    // rowCount is not passed, because BuildChain gets the rows with their terminator. The graph's
    // lines and sectioned flag go through unchanged.
    return factory.BuildChain(graph.lineCount, graph.rows, graph.sectioned);
}
