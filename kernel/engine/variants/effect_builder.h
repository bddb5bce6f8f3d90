// What the variants' effect builders share: the bus lists of an effect position, the mixers and
// the copy that follow an effect, and the creation of one block on a list of bus ids.
//
// Bus ids 39 to 48 name one channel's buffers: the variant selects the channel routing
// (KzEngineBusSet::SelectChannelA or B) before it builds, and a block keeps the buffers it was
// bound to when it was created.
//   S  = 39, 40, 41          mono source and the dry pair
//   F  = 40, 41, 39          the dry pair first, then the mono source
//   W3 = 44, 45, 48          wet pair and one control bus
//   W7 = 44, 45, 4, 5, 6, 7, 16
// An effect writes its wet pair (44/45) or its mono result (43, the buffer of 39); the block
// after it folds that into the dry pair 40/41 and the mono bus.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"

class KzBlockFactory;

// Eight bus ids in the block's input or output order; unlisted positions are 0 (unbound).
struct KzBusList {
    std::uint32_t ids[KZ_BLOCK_BUSES];
};

inline constexpr KzBusList KZ_BUSES_S{{39, 40, 41}};
inline constexpr KzBusList KZ_BUSES_F{{40, 41, 39}};
inline constexpr KzBusList KZ_BUSES_W3{{44, 45, 48}};
inline constexpr KzBusList KZ_BUSES_W7{{44, 45, 4, 5, 6, 7, 16}};
inline constexpr KzBusList KZ_BUSES_MONO_RESULT{{43}};    // a single-block effect's output
inline constexpr KzBusList KZ_BUSES_PREAMP_OUT{{43, 4}};  // the preamp's two outputs
inline constexpr KzBusList KZ_BUSES_WET_PAIR{{44, 45}};   // an effect writing only 44/45
inline constexpr KzBusList KZ_BUSES_MIXER_IN{{40, 41, 44, 45, 39}};
inline constexpr KzBusList KZ_BUSES_TRIPLE_MIXER_IN{{40, 41, 44, 45, 39, 48}};
inline constexpr KzBusList KZ_BUSES_MIXER_OUT{{40, 41, 43}};
inline constexpr KzBusList KZ_BUSES_COPY_IN{{43, 43, 43}};
inline constexpr KzBusList KZ_BUSES_COPY_OUT{{40, 41, 39}};

// Block types the builders name.
inline constexpr std::uint32_t KZ_BLOCK_TYPE_GAIN = 0x80;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_WET_DRY_MIX = 0x84;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_TRIPLE_PAIR_MIX = 0x11e;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_PREAMP = 0x200;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_CROSSFADE_MIXER = 0x211;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_TRIPLE_GAIN = 0x40b;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_CROSSFADE_MIXER_VARIANT = 0x10013;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_COMPOSITE_MODULATION = 0x10019;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_TUNER = 0x1001a;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_PASS_THROUGH = 0x1001c;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_LINKED_COMPRESSOR = 0x10022;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_TRIPLE_EQ = 0x10023;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_TRIPLE_SVF = 0x10024;
inline constexpr std::uint32_t KZ_BLOCK_TYPE_EXPANDER_VARIANT = 0x10025;

// A block of a type on two bus lists (no descriptor parameters, no shared line); null for a
// type that builds nothing or without memory.
KzBlock* KzCreateEffectBlock(KzBlockFactory& factory, std::uint32_t type, const KzBusList& inputs,
                             const KzBusList& outputs);

// Mixer X5: a block of `mixerType` (0x211 or 0x10013) with inputs 40, 41, 44, 45, 39 and outputs
// 40, 41, 43.
KzBlock* KzCreateMixerX5(KzBlockFactory& factory, std::uint32_t mixerType);
// Mixer X6: the triple-pair mix (0x11e) with inputs 40, 41, 44, 45, 39, 48 and outputs 40, 41,
// 43, its parameter 1 set to 1.0.
KzBlock* KzCreateMixerX6(KzBlockFactory& factory);
// Copy P: the pass-through with inputs 43, 43, 43 and outputs 40, 41, 39, which puts a mono
// result on the dry pair and the mono bus.
KzBlock* KzCreateCopyP(KzBlockFactory& factory);

// SetParam with a float value; answers the block's result.
std::uint32_t KzSetFloatParam(KzBlock& block, KzParamId id, float value);
