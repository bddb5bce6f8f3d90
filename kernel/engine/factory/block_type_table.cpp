#include "kernel/engine/factory/block_type_table.h"

#include "kernel/engine/factory/block_creators.h"

// The 78 block types, one row each, in ascending type order.
//
// Making a type available is a one-line edit of its own row: define the creator declared in
// block_creators.h next to the block class, then replace "nullptr /* KzCreateX */" by
// "KzCreateX". A row whose creator is still nullptr creates nothing: CreateBlock answers null
// and a chain keeps an empty entry in its place. Set KZ_BLOCK_TYPE_TESTS_BUSES only for a block
// that tests its own bus pointers for null (it then receives unbound slots as null).
namespace {

const KzBlockTypeEntry kRows[] = {
    {0x2, KzCreateRampBlock, KzWritesOutputsFirst(0b1)},
    {0x80, KzCreateGainBlock, 0},
    {0x84, KzCreateWetDryMixBlock, KzWritesOutputsFirst(0b1)},
    {0x100, KzCreateShelvingToneBlock, 0},
    {0x101, KzCreateThreeBandToneBlock, 0},
    {0x102, KzCreateBiquadBlock, KzWritesOutputsFirst(0b1), KzRunBiquadSeries},
    {0x103, KzCreateOversampledShaperBlock, KzWritesOutputsFirst(0b10)},
    {0x104, KzCreateThresholdAttenuatorBlock, 0},
    {0x105, KzCreateGatedModulatorBlock, 0},
    {0x106, KzCreateShortDelayBlock, 0},
    {0x10c, KzCreateFixedIirBlock, 0},
    {0x10e, KzCreateSplitterBlock, KZ_BLOCK_TYPE_TESTS_BUSES},
    {0x110, KzCreateEnvelopeControlBlock, KzWritesOutputsFirst(0b1)},
    {0x111, KzCreateDelayWriterBlock, 0},
    {0x114, KzCreateWindowedDelayBlock, 0},
    {0x116, KzCreateAbsoluteValueBlock, 0},
    {0x117, KzCreatePolynomialShaperBlock, KzWritesOutputsFirst(0b1)},
    {0x11b, KzCreateFaderBlock, 0},
    {0x11e, KzCreateTriplePairMixBlock, 0},
    {0x200, KzCreatePreampBlock, KzWritesOutputsFirst(0b11)},
    {0x201, KzCreateDecimatorBlock, 0},
    {0x202, KzCreateInterpolatorBlock, 0},
    {0x203, KzCreateTappedDelayBlock, 0},
    {0x204, KzCreateFeedbackNetworkBlock, 0},
    {0x205, KzCreateAllpassDiffuserBlock, 0},
    {0x207, KzCreateLevelBlock, 0},
    {0x20d, KzCreateExpanderBlock, 0},
    {0x20e, KzCreateAllpassFeedbackBlock, KzWritesOutputsFirst(0b11)},
    {0x20f, KzCreateStateVariableFilterBlock, 0},
    {0x211, KzCreateCrossfadeMixerBlock, 0},
    {0x212, KzCreateAutoPanBlock, 0},
    {0x217, KzCreateFilteredModDelayBlock, 0},
    {0x21a, KzCreateMultiVoiceModDelayBlock, KzWritesOutputsFirst(0b11)},
    {0x21d, KzCreatePeriodDetectorBlock, KzWritesOutputsFirst(0b1)},
    {0x21f, KzCreateKeyedCompressorBlock, KZ_BLOCK_TYPE_TESTS_BUSES},
    {0x221, KzCreateStereoReverbBlock, KzWritesOutputsFirst(0b11)},
    {0x225, KzCreateLinearGainBlock, 0},
    {0x226, KzCreateShapedOscillatorBlock, 0},
    {0x228, KzCreateAllpassDiffuserVariantBlock, 0},
    {0x229, KzCreateOscillatorBlock, 0},
    {0x22c, KzCreateFiveBandEqBlock, 0},
    {0x22e, KzCreateScaledControlSvfBlock, KzWritesOutputsFirst(0b11), KzRunControlledSvfSeries},
    {0x22f, KzCreateControlledSvfBlock, KzWritesOutputsFirst(0b11), KzRunControlledSvfSeries},
    {0x230, KzCreatePhaserCoreBlock, 0, nullptr, 0xFE},
    {0x231, KzCreateModulatedTapBlock, KzWritesOutputsFirst(0b1)},
    {0x232, KzCreateTableShaperBlock, KzWritesOutputsFirst(0b1)},
    {0x233, KzCreateVcaBlock, KzWritesOutputsFirst(0b1)},
    {0x234, KzCreateDualSineOscillatorBlock, KzWritesOutputsFirst(0b11)},
    {0x235, KzCreateEnvelopeFollowerBlock, KzWritesOutputsFirst(0b1)},
    {0x236, KzCreateFourWayMixBlock, KzWritesOutputsFirst(0b1)},
    {0x238, KzCreateBitReducerBlock, 0},
    {0x239, KzCreateMultiModeFilterBlock, 0},
    {0x23a, KzCreateSmoothDelayBlock, 0},
    {0x23b, KzCreateSmoothDelayVariantBlock, 0},
    {0x240, KzCreateStereoModDelayBlock, KzWritesOutputsFirst(0b11)},
    {0x241, KzCreateLookaheadDuckerBlock, 0},
    {0x242, KzCreatePitchShiftBlock, 0},
    {0x243, KzCreateSidechainCompressorBlock, 0},
    {0x244, KzCreateCombFilterBlock, 0},
    // No output marked for the type: an LFO whose waveform word is 7 to 15 leaves its output as
    // it was. The block answers its marks from its words (KzLfoBankBlock::WritesOutputsFirst).
    {0x245, KzCreateLfoBankBlock, KZ_BLOCK_TYPE_TESTS_BUSES},
    {0x247, KzCreateOversampledOscillatorBlock, KzWritesOutputsFirst(0b1), nullptr, 0xFE},
    {0x40b, KzCreateTripleGainBlock, 0},
    {0x10003, KzCreateControlledOnePoleBlock, 0},
    {0x1000e, KzCreateLongSparseFirBlock, KzWritesOutputsFirst(0b1)},
    {0x1000f, KzCreateShortSparseFirBlock, KzWritesOutputsFirst(0b1)},
    {0x10013, KzCreateCrossfadeMixerVariantBlock, 0},
    {0x10015, KzCreatePeakLimiterBlock, 0},
    {0x10019, KzCreateCompositeModulationBlock, KzWritesOutputsFirst(0b1111111)},
    {0x1001a, KzCreateTunerBlock, 0},
    {0x1001c, KzCreatePassThroughBlock, KZ_BLOCK_TYPE_TESTS_BUSES},
    {0x1001d, KzCreateSidechainCompressorVariantBlock, 0},
    {0x10020, KzCreateEnvelopeGainBlock, 0},
    {0x10021, KzCreateHalfRateWetDryMixBlock, 0},
    {0x10022, KzCreateLinkedCompressorBlock, KZ_BLOCK_TYPE_TESTS_BUSES},
    {0x10023, KzCreateTripleEqBlock, 0},
    {0x10024, KzCreateTripleSvfBlock, 0},
    {0x10025, KzCreateExpanderVariantBlock, 0},
    {0x10026, KzCreateAllpassFeedbackVariantBlock, KzWritesOutputsFirst(0b11)},
};

}  // namespace

const KzBlockTypeTable& KzStandardBlockTypes() {
    static const KzBlockTypeTable table{kRows, sizeof(kRows) / sizeof(kRows[0])};
    return table;
}
