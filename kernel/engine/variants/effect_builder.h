// What the variants' effect builders share: the bus lists of an effect position, the mixers and
// the copy that follow an effect, and the creation of one block on a list of bus ids.
//
// The channel ids (KZ_BUS_CHANNEL_*, 39 to 48) name one channel's buffers: the variant selects
// the channel routing (KzEngineBusSet::SelectChannelA or B) before it builds, and a block keeps
// the buffers it was bound to when it was created. The lists:
//   S  = source, dry left, dry right
//   F  = dry left, dry right, source
//   W3 = wet left, wet right, control
//   W7 = wet left, wet right, work 4 to 7, work 16
// An effect writes its wet pair or its mono result (the channel result, which is the source's
// buffer); the block after it folds that into the dry pair and the mono bus.
#pragma once

#include <cstdint>

#include "kernel/engine/block.h"
#include "kernel/engine/engine_ids.h"

class KzBlockFactory;

// Eight bus ids in the block's input or output order; unlisted positions are 0 (unbound).
struct KzBusList {
    std::uint32_t ids[KZ_BLOCK_BUSES];
};

inline constexpr KzBusList KZ_BUSES_S{
    {KZ_BUS_CHANNEL_SOURCE, KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT}};
inline constexpr KzBusList KZ_BUSES_F{
    {KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_SOURCE}};
inline constexpr KzBusList KZ_BUSES_W3{
    {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_CHANNEL_WET_RIGHT, KZ_BUS_CHANNEL_CONTROL}};
inline constexpr KzBusList KZ_BUSES_W7{{KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_CHANNEL_WET_RIGHT,
                                        KZ_BUS_WORK4, KZ_BUS_WORK5, KZ_BUS_WORK6, KZ_BUS_WORK7,
                                        KZ_BUS_WORK16}};
inline constexpr KzBusList KZ_BUSES_MONO_RESULT{
    {KZ_BUS_CHANNEL_RESULT}};  // a single-block effect's output
inline constexpr KzBusList KZ_BUSES_PREAMP_OUT{
    {KZ_BUS_CHANNEL_RESULT, KZ_BUS_WORK4}};  // the preamp's two outputs
inline constexpr KzBusList KZ_BUSES_WET_PAIR{
    {KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_CHANNEL_WET_RIGHT}};  // an effect writing only its wet pair
inline constexpr KzBusList KZ_BUSES_MIXER_IN{{KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT,
                                              KZ_BUS_CHANNEL_WET_LEFT, KZ_BUS_CHANNEL_WET_RIGHT,
                                              KZ_BUS_CHANNEL_SOURCE}};
inline constexpr KzBusList KZ_BUSES_TRIPLE_MIXER_IN{
    {KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_WET_LEFT,
     KZ_BUS_CHANNEL_WET_RIGHT, KZ_BUS_CHANNEL_SOURCE, KZ_BUS_CHANNEL_CONTROL}};
inline constexpr KzBusList KZ_BUSES_MIXER_OUT{
    {KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_RESULT}};
inline constexpr KzBusList KZ_BUSES_COPY_IN{
    {KZ_BUS_CHANNEL_RESULT, KZ_BUS_CHANNEL_RESULT, KZ_BUS_CHANNEL_RESULT}};
inline constexpr KzBusList KZ_BUSES_COPY_OUT{
    {KZ_BUS_CHANNEL_DRY_LEFT, KZ_BUS_CHANNEL_DRY_RIGHT, KZ_BUS_CHANNEL_SOURCE}};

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

// The end of a pair builder: each block goes to the caller's out-pointer, or is deleted when
// the caller asks for none (a null out-pointer).
void KzHandOverPair(KzBlock* effect, KzBlock* next, KzBlock** first, KzBlock** second);

// SetParam with a float value; answers the block's result.
std::uint32_t KzSetFloatParam(KzBlock& block, KzParamId id, float value);
