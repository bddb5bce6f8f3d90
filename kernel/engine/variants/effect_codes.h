// Effect codes: the 32-bit value of a variant's build command (class 1, sub-id 0). A code that
// is a block type id builds that block; the codes below build a block-graph template, select a
// fixed block under another id, or build a block with a fixed bus layout. Which codes a slot
// accepts is the business of the variant's builder that serves it.
#pragma once

#include <cstdint>

// ---- Codes that build a block-graph template (kernel/engine/templates) ----
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_206 = 0x206;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_20C = 0x20c;  // one shared delay line
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_213 = 0x213;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_219 = 0x219;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_21B = 0x21b;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_21C = 0x21c;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_21E = 0x21e;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_227 = 0x227;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_22D = 0x22d;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_24C = 0x24c;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_1000D = 0x1000d;  // sectioned chain
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_1001E = 0x1001e;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_1001F = 0x1001f;
inline constexpr std::uint32_t KZ_EFFECT_TEMPLATE_10027 = 0x10027;

// ---- Codes that name a block type with a fixed bus layout ----
inline constexpr std::uint32_t KZ_EFFECT_PREAMP = 0x200;                 // KzPreampBlock
inline constexpr std::uint32_t KZ_EFFECT_STATE_VARIABLE_FILTER = 0x20f;  // builds 0x10024
inline constexpr std::uint32_t KZ_EFFECT_AUTO_PAN = 0x212;
inline constexpr std::uint32_t KZ_EFFECT_FILTERED_MOD_DELAY = 0x217;
inline constexpr std::uint32_t KZ_EFFECT_MULTI_VOICE_MOD_DELAY = 0x21a;
inline constexpr std::uint32_t KZ_EFFECT_KEYED_COMPRESSOR = 0x21f;  // builds 0x10022
inline constexpr std::uint32_t KZ_EFFECT_STEREO_REVERB = 0x221;
inline constexpr std::uint32_t KZ_EFFECT_SHAPED_OSCILLATOR = 0x226;
inline constexpr std::uint32_t KZ_EFFECT_FIVE_BAND_EQ = 0x22c;  // builds 0x10023
inline constexpr std::uint32_t KZ_EFFECT_SMOOTH_DELAY = 0x23a;
inline constexpr std::uint32_t KZ_EFFECT_SMOOTH_DELAY_VARIANT = 0x23b;
inline constexpr std::uint32_t KZ_EFFECT_STEREO_MOD_DELAY = 0x240;
inline constexpr std::uint32_t KZ_EFFECT_TRIPLE_GAIN = 0x40b;
inline constexpr std::uint32_t KZ_EFFECT_COMPOSITE_MODULATION = 0x10019;

// ---- Codes that are no block type and select a fixed block ----
inline constexpr std::uint32_t KZ_EFFECT_TRIPLE_SVF_ALT = 0x2060000;     // builds 0x10024
inline constexpr std::uint32_t KZ_EFFECT_TRIPLE_GAIN_ALT = 0x2070000;    // builds 0x40b
inline constexpr std::uint32_t KZ_EFFECT_EXPANDER = 0x2000001;           // builds 0x10025
inline constexpr std::uint32_t KZ_EFFECT_EXPANDER_ALT = 0x20b0000;       // builds 0x10025
inline constexpr std::uint32_t KZ_EFFECT_COMPOSITE_MOD_246 = 0x246;      // builds 0x10019
inline constexpr std::uint32_t KZ_EFFECT_COMPOSITE_MOD_10010 = 0x10010;  // builds 0x10019
inline constexpr std::uint32_t KZ_EFFECT_COMPOSITE_MOD_10012 = 0x10012;  // builds 0x10019

// Argument recorded in the slot of a mixer that a pair build installs after its effect.
inline constexpr std::uint32_t KZ_EFFECT_MIXER_ARGUMENT = 0x211;
