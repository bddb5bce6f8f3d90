// Names of the tone engine's numbers: the bus ids of the engine bus set and the engine variant
// types. Every use in the engine, the blocks and their tests names them from here. Where the
// number is itself the only name the system has for a bus or a variant, it stays in the name as
// a suffix (KZ_BUS_WORK4, KZ_VARIANT_TUNER_T4).
#pragma once

#include <cstdint>

// ---- Bus ids ----
// An id names one of the bus set's 43 buffers (several ids may share one); id 0, ids 20 to 28 and
// ids of KZ_BUS_ID_COUNT or more name none. Ids 39 to 48 are re-pointed by the variants between
// the buffers of channel A and of channel B (KzEngineBusSet::SelectChannelA / SelectChannelB).

inline constexpr std::uint32_t KZ_BUS_ID_COUNT = 49;
inline constexpr std::uint32_t KZ_BUS_UNBOUND = 0;

// A variant's left and right outputs.
inline constexpr std::uint32_t KZ_BUS_VARIANT_OUT_LEFT = 1;
inline constexpr std::uint32_t KZ_BUS_VARIANT_OUT_RIGHT = 2;
// The converted inputs (channel 1 and channel 2) that the engine fills before the variant runs.
inline constexpr std::uint32_t KZ_BUS_INPUT_LEFT = 3;
inline constexpr std::uint32_t KZ_BUS_INPUT_RIGHT = 29;
// Inputs of the six-channel converters; never bound.
inline constexpr std::uint32_t KZ_BUS_INPUT_THIRD = 20;
inline constexpr std::uint32_t KZ_BUS_INPUT_FOURTH = 21;

// Working buses: intermediate and control signals between the blocks of a graph. Work 4 is also
// the second output of single-position effects and the control bus of both channels (id 48);
// work 18 shares work 16's buffer.
inline constexpr std::uint32_t KZ_BUS_WORK4 = 4;
inline constexpr std::uint32_t KZ_BUS_WORK5 = 5;
inline constexpr std::uint32_t KZ_BUS_WORK6 = 6;
inline constexpr std::uint32_t KZ_BUS_WORK7 = 7;
inline constexpr std::uint32_t KZ_BUS_WORK16 = 16;
inline constexpr std::uint32_t KZ_BUS_WORK18 = 18;
inline constexpr std::uint32_t KZ_BUS_WORK19 = 19;

// The stereo pairs of the four output gain stages; the engine's eight output taps carry them.
inline constexpr std::uint32_t KZ_BUS_STAGE0_LEFT = 10;
inline constexpr std::uint32_t KZ_BUS_STAGE0_RIGHT = 11;
inline constexpr std::uint32_t KZ_BUS_STAGE1_LEFT = 30;
inline constexpr std::uint32_t KZ_BUS_STAGE1_RIGHT = 31;
inline constexpr std::uint32_t KZ_BUS_STAGE2_LEFT = 35;
inline constexpr std::uint32_t KZ_BUS_STAGE2_RIGHT = 36;
inline constexpr std::uint32_t KZ_BUS_STAGE3_LEFT = 37;
inline constexpr std::uint32_t KZ_BUS_STAGE3_RIGHT = 38;

// The buffers behind the channel ids: channel A's and B's wet pair (ids 44 and 45) and spare
// bus (id 46), and the buffer that ids 42 and 47 name in both channels.
inline constexpr std::uint32_t KZ_BUS_A_WET_LEFT = 12;
inline constexpr std::uint32_t KZ_BUS_A_WET_RIGHT = 13;
inline constexpr std::uint32_t KZ_BUS_A_SPARE8 = 8;
inline constexpr std::uint32_t KZ_BUS_B_WET_LEFT = 32;
inline constexpr std::uint32_t KZ_BUS_B_WET_RIGHT = 33;
inline constexpr std::uint32_t KZ_BUS_B_SPARE34 = 34;
inline constexpr std::uint32_t KZ_BUS_SHARED17 = 17;
// Bound to buffers of their own, read and written by no graph.
inline constexpr std::uint32_t KZ_BUS_SPARE9 = 9;
inline constexpr std::uint32_t KZ_BUS_SPARE14 = 14;
inline constexpr std::uint32_t KZ_BUS_SPARE15 = 15;

// Channel ids, re-pointed by the variants before they build a channel's blocks.
// The channel's mono source (A: input left; B: input right).
inline constexpr std::uint32_t KZ_BUS_CHANNEL_SOURCE = 39;
// The dry pair (A: stage 0's pair; B: stage 1's pair).
inline constexpr std::uint32_t KZ_BUS_CHANNEL_DRY_LEFT = 40;
inline constexpr std::uint32_t KZ_BUS_CHANNEL_DRY_RIGHT = 41;
// Bus 17's buffer in both channels.
inline constexpr std::uint32_t KZ_BUS_CHANNEL_SHARED42 = 42;
inline constexpr std::uint32_t KZ_BUS_CHANNEL_SHARED47 = 47;
// The mono result: the source's buffer, so a result replaces the source.
inline constexpr std::uint32_t KZ_BUS_CHANNEL_RESULT = 43;
// The wet pair that an effect writes and its mixer folds into the dry pair.
inline constexpr std::uint32_t KZ_BUS_CHANNEL_WET_LEFT = 44;
inline constexpr std::uint32_t KZ_BUS_CHANNEL_WET_RIGHT = 45;
// The channel's spare bus (A: bus 8's buffer; B: bus 34's).
inline constexpr std::uint32_t KZ_BUS_CHANNEL_SPARE46 = 46;
// The control bus: work 4's buffer in both channels.
inline constexpr std::uint32_t KZ_BUS_CHANNEL_CONTROL = 48;

// ---- Engine variant types ----
// A variant type selects one of the engine's fixed block graphs. Type 0 is no variant; types 1,
// 2, 6, 7, 8, 12 and 13 exist in no build.
inline constexpr std::uint32_t KZ_VARIANT_TYPE_COUNT = 14;
inline constexpr std::uint32_t KZ_VARIANT_NONE = 0;
// One mono channel with effect positions and a final stereo limiter.
inline constexpr std::uint32_t KZ_VARIANT_SINGLE_CHANNEL_T3 = 3;
// The tuner: input gain, tuner and fan-out, no commands that change the graph.
inline constexpr std::uint32_t KZ_VARIANT_TUNER_T4 = 4;
// Two parallel channels of effect positions with a fader: the variant the engine host selects.
inline constexpr std::uint32_t KZ_VARIANT_TWO_CHANNEL_T5 = 5;
// The largest two-channel variant (with a tuner and twenty effect pairs per channel).
inline constexpr std::uint32_t KZ_VARIANT_FULL_TWO_CHANNEL_T9 = 9;
// A compact two-channel variant without fader and meters.
inline constexpr std::uint32_t KZ_VARIANT_COMPACT_TWO_CHANNEL_T10 = 10;
// Two-input routing with three effect positions.
inline constexpr std::uint32_t KZ_VARIANT_ROUTING_T11 = 11;
