// The creator of every block type. Each is defined next to its block class (in the block's own
// .cpp file) and named in that type's row of the type table (block_type_table.cpp). A creator
// allocates the block with new (std::nothrow) and constructs it from the arguments; the factory
// has already applied the per-type rules (which types get parameters and a line, which buses).
#pragma once

#include "kernel/engine/factory/block_create_args.h"

KzBlock* KzCreateRampBlock(const KzBlockCreateArgs& args);                        // 0x2
KzBlock* KzCreateGainBlock(const KzBlockCreateArgs& args);                        // 0x80
KzBlock* KzCreateWetDryMixBlock(const KzBlockCreateArgs& args);                   // 0x84
KzBlock* KzCreateShelvingToneBlock(const KzBlockCreateArgs& args);                // 0x100
KzBlock* KzCreateThreeBandToneBlock(const KzBlockCreateArgs& args);               // 0x101
KzBlock* KzCreateBiquadBlock(const KzBlockCreateArgs& args);                      // 0x102
KzBlock* KzCreateOversampledShaperBlock(const KzBlockCreateArgs& args);           // 0x103
KzBlock* KzCreateThresholdAttenuatorBlock(const KzBlockCreateArgs& args);         // 0x104
KzBlock* KzCreateGatedModulatorBlock(const KzBlockCreateArgs& args);              // 0x105
KzBlock* KzCreateShortDelayBlock(const KzBlockCreateArgs& args);                  // 0x106
KzBlock* KzCreateFixedIirBlock(const KzBlockCreateArgs& args);                    // 0x10c
KzBlock* KzCreateSplitterBlock(const KzBlockCreateArgs& args);                    // 0x10e
KzBlock* KzCreateEnvelopeControlBlock(const KzBlockCreateArgs& args);             // 0x110
KzBlock* KzCreateDelayWriterBlock(const KzBlockCreateArgs& args);                 // 0x111
KzBlock* KzCreateWindowedDelayBlock(const KzBlockCreateArgs& args);               // 0x114
KzBlock* KzCreateAbsoluteValueBlock(const KzBlockCreateArgs& args);               // 0x116
KzBlock* KzCreatePolynomialShaperBlock(const KzBlockCreateArgs& args);            // 0x117
KzBlock* KzCreateFaderBlock(const KzBlockCreateArgs& args);                       // 0x11b
KzBlock* KzCreateTriplePairMixBlock(const KzBlockCreateArgs& args);               // 0x11e
KzBlock* KzCreatePreampBlock(const KzBlockCreateArgs& args);                      // 0x200
KzBlock* KzCreateDecimatorBlock(const KzBlockCreateArgs& args);                   // 0x201
KzBlock* KzCreateInterpolatorBlock(const KzBlockCreateArgs& args);                // 0x202
KzBlock* KzCreateTappedDelayBlock(const KzBlockCreateArgs& args);                 // 0x203
KzBlock* KzCreateFeedbackNetworkBlock(const KzBlockCreateArgs& args);             // 0x204
KzBlock* KzCreateAllpassDiffuserBlock(const KzBlockCreateArgs& args);             // 0x205
KzBlock* KzCreateLevelBlock(const KzBlockCreateArgs& args);                       // 0x207
KzBlock* KzCreateExpanderBlock(const KzBlockCreateArgs& args);                    // 0x20d
KzBlock* KzCreateAllpassFeedbackBlock(const KzBlockCreateArgs& args);             // 0x20e
KzBlock* KzCreateStateVariableFilterBlock(const KzBlockCreateArgs& args);         // 0x20f
KzBlock* KzCreateCrossfadeMixerBlock(const KzBlockCreateArgs& args);              // 0x211
KzBlock* KzCreateAutoPanBlock(const KzBlockCreateArgs& args);                     // 0x212
KzBlock* KzCreateFilteredModDelayBlock(const KzBlockCreateArgs& args);            // 0x217
KzBlock* KzCreateMultiVoiceModDelayBlock(const KzBlockCreateArgs& args);          // 0x21a
KzBlock* KzCreatePeriodDetectorBlock(const KzBlockCreateArgs& args);              // 0x21d
KzBlock* KzCreateKeyedCompressorBlock(const KzBlockCreateArgs& args);             // 0x21f
KzBlock* KzCreateStereoReverbBlock(const KzBlockCreateArgs& args);                // 0x221
KzBlock* KzCreateLinearGainBlock(const KzBlockCreateArgs& args);                  // 0x225
KzBlock* KzCreateShapedOscillatorBlock(const KzBlockCreateArgs& args);            // 0x226
KzBlock* KzCreateAllpassDiffuserVariantBlock(const KzBlockCreateArgs& args);      // 0x228
KzBlock* KzCreateOscillatorBlock(const KzBlockCreateArgs& args);                  // 0x229
KzBlock* KzCreateFiveBandEqBlock(const KzBlockCreateArgs& args);                  // 0x22c
KzBlock* KzCreateScaledControlSvfBlock(const KzBlockCreateArgs& args);            // 0x22e
KzBlock* KzCreateControlledSvfBlock(const KzBlockCreateArgs& args);               // 0x22f
KzBlock* KzCreatePhaserCoreBlock(const KzBlockCreateArgs& args);                  // 0x230
KzBlock* KzCreateModulatedTapBlock(const KzBlockCreateArgs& args);                // 0x231
KzBlock* KzCreateTableShaperBlock(const KzBlockCreateArgs& args);                 // 0x232
KzBlock* KzCreateVcaBlock(const KzBlockCreateArgs& args);                         // 0x233
KzBlock* KzCreateDualSineOscillatorBlock(const KzBlockCreateArgs& args);          // 0x234
KzBlock* KzCreateEnvelopeFollowerBlock(const KzBlockCreateArgs& args);            // 0x235
KzBlock* KzCreateFourWayMixBlock(const KzBlockCreateArgs& args);                  // 0x236
KzBlock* KzCreateBitReducerBlock(const KzBlockCreateArgs& args);                  // 0x238
KzBlock* KzCreateMultiModeFilterBlock(const KzBlockCreateArgs& args);             // 0x239
KzBlock* KzCreateSmoothDelayBlock(const KzBlockCreateArgs& args);                 // 0x23a
KzBlock* KzCreateSmoothDelayVariantBlock(const KzBlockCreateArgs& args);          // 0x23b
KzBlock* KzCreateStereoModDelayBlock(const KzBlockCreateArgs& args);              // 0x240
KzBlock* KzCreateLookaheadDuckerBlock(const KzBlockCreateArgs& args);             // 0x241
KzBlock* KzCreatePitchShiftBlock(const KzBlockCreateArgs& args);                  // 0x242
KzBlock* KzCreateSidechainCompressorBlock(const KzBlockCreateArgs& args);         // 0x243
KzBlock* KzCreateCombFilterBlock(const KzBlockCreateArgs& args);                  // 0x244
KzBlock* KzCreateLfoBankBlock(const KzBlockCreateArgs& args);                     // 0x245
KzBlock* KzCreateOversampledOscillatorBlock(const KzBlockCreateArgs& args);       // 0x247
KzBlock* KzCreateTripleGainBlock(const KzBlockCreateArgs& args);                  // 0x40b
KzBlock* KzCreateControlledOnePoleBlock(const KzBlockCreateArgs& args);           // 0x10003
KzBlock* KzCreateLongSparseFirBlock(const KzBlockCreateArgs& args);               // 0x1000e
KzBlock* KzCreateShortSparseFirBlock(const KzBlockCreateArgs& args);              // 0x1000f
KzBlock* KzCreateCrossfadeMixerVariantBlock(const KzBlockCreateArgs& args);       // 0x10013
KzBlock* KzCreatePeakLimiterBlock(const KzBlockCreateArgs& args);                 // 0x10015
KzBlock* KzCreateCompositeModulationBlock(const KzBlockCreateArgs& args);         // 0x10019
KzBlock* KzCreateTunerBlock(const KzBlockCreateArgs& args);                       // 0x1001a
KzBlock* KzCreatePassThroughBlock(const KzBlockCreateArgs& args);                 // 0x1001c
KzBlock* KzCreateSidechainCompressorVariantBlock(const KzBlockCreateArgs& args);  // 0x1001d
KzBlock* KzCreateEnvelopeGainBlock(const KzBlockCreateArgs& args);                // 0x10020
KzBlock* KzCreateHalfRateWetDryMixBlock(const KzBlockCreateArgs& args);           // 0x10021
KzBlock* KzCreateLinkedCompressorBlock(const KzBlockCreateArgs& args);            // 0x10022
KzBlock* KzCreateTripleEqBlock(const KzBlockCreateArgs& args);                    // 0x10023
KzBlock* KzCreateTripleSvfBlock(const KzBlockCreateArgs& args);                   // 0x10024
KzBlock* KzCreateExpanderVariantBlock(const KzBlockCreateArgs& args);             // 0x10025
KzBlock* KzCreateAllpassFeedbackVariantBlock(const KzBlockCreateArgs& args);      // 0x10026

// Series runners (a type row's runSeries), defined next to their block classes.
std::uint32_t KzRunBiquadSeries(KzBlock* const* blocks, std::uint32_t count,
                                std::uint32_t frames);  // 0x102
std::uint32_t KzRunControlledSvfSeries(KzBlock* const* blocks, std::uint32_t count,
                                       std::uint32_t frames);  // 0x22e, 0x22f
