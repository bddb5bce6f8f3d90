// The driver's two controller-event maps as the applet sees them: the
// 264-byte entry both maps store, the index plan (which entries belong to
// which physical control) and the special entries of the MIDI page.
//
// The primary map's messages go to the modelling application, the MIDI-out
// map's go out as MIDI. A switch occupies four entries (first toggle state
// press and release, second toggle state press and release), a continuous
// control two (its message, and the low part of a wide value).
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/kz_legacy_request.h"

// The driver has an entry type and control constants of its own under some
// of these names; the applet's live in an inline namespace of their own, so
// that a program that links both (the tests) holds two distinct sets.
inline namespace kz_applet_events {

// Entry types.
inline constexpr std::uint32_t KZ_EVENTRY_NONE = 0;
inline constexpr std::uint32_t KZ_EVENTRY_MIDI = 1;
inline constexpr std::uint32_t KZ_EVENTRY_ORBLY = 2;

inline constexpr std::size_t KZ_EVENTRY_DATA_BYTES = 256;
// Continuous controls keep their scaling in the last 8 data bytes, so their
// message has at most 248 bytes.
inline constexpr std::size_t KZ_EVENTRY_SCALED_MESSAGE_BYTES = 248;

// One entry of either map. Little-endian, as the driver stores it.
struct KzEventMapEntry {
    std::uint32_t type;
    std::uint32_t length;  // valid bytes of data
    std::uint8_t data[KZ_EVENTRY_DATA_BYTES];
};
static_assert(sizeof(KzEventMapEntry) == KZ_EVMAP_ENTRY_BYTES);
static_assert(offsetof(KzEventMapEntry, data) == 8);

// The scaling of a continuous control's entry, at data offset 248.
struct KzEntryScaling {
    std::uint16_t bits = 0;  // value bits this message carries
    std::uint16_t minimum = 0;
    std::uint16_t maximum = 0;
    std::uint16_t position = 0;  // byte offset of the value in the message
};
KzEntryScaling GetEntryScaling(const KzEventMapEntry& entry);
void SetEntryScaling(KzEventMapEntry* entry, const KzEntryScaling& scaling);

// Equal lengths and, when not empty, equal message bytes.
bool EntriesEqual(const KzEventMapEntry& a, const KzEventMapEntry& b);
bool IsEntryEmpty(const KzEventMapEntry& entry);

// Control kinds.
inline constexpr std::uint32_t KZ_CONTROL_FOOTSWITCH = 1;
inline constexpr std::uint32_t KZ_CONTROL_EXPRESSION = 2;
inline constexpr std::uint32_t KZ_CONTROL_PITCH_BEND = 3;
inline constexpr std::uint32_t KZ_CONTROL_MOD_WHEEL = 4;
inline constexpr std::uint32_t KZ_CONTROL_SOUND_PREV = 5;
inline constexpr std::uint32_t KZ_CONTROL_SOUND_NEXT = 6;
inline constexpr std::uint32_t KZ_CONTROL_KNOB = 7;
inline constexpr std::uint32_t KZ_CONTROL_BUTTON = 8;
inline constexpr std::uint32_t KZ_CONTROL_PLAY = 9;
inline constexpr std::uint32_t KZ_CONTROL_STOP = 10;
inline constexpr std::uint32_t KZ_CONTROL_RECORD = 11;
inline constexpr std::uint32_t KZ_CONTROL_FORWARD = 12;
inline constexpr std::uint32_t KZ_CONTROL_REWIND = 13;

// Expression, pitch bend, mod wheel and knobs send values; the rest switch.
bool IsContinuousKind(std::uint32_t kind);

// Special entries: the preset name (primary map), the keyboard's note
// channel and its four velocity curves (MIDI-out map).
inline constexpr std::uint32_t KZ_EVENT_PRESET_NAME = 1;
inline constexpr std::uint32_t KZ_EVENT_NOTE_CHANNEL = 18;
inline constexpr std::uint32_t KZ_EVENT_VELOCITY_CURVES = 20;
inline constexpr std::uint32_t KZ_EVENT_VELOCITY_CURVE_COUNT = 4;

// The four map indices of control `index` of `kind`, in part order (switch:
// toggle 1 press, toggle 1 release, toggle 2 press, toggle 2 release;
// continuous: message, low part, then 0 for the parts without an entry).
// Four zeros for an unknown kind or an index beyond the kind's controls.
void GetEventKeys(std::uint32_t kind, std::uint32_t index, std::uint32_t indices[4]);

// A row of the table that maps an entry index back to its control.
struct KzEventKindRange {
    std::int32_t first;
    std::int32_t last;
    std::int32_t kind;
};
inline constexpr std::size_t KZ_EVENT_KIND_RANGE_COUNT = 15;
extern const KzEventKindRange KzEventKindRanges[KZ_EVENT_KIND_RANGE_COUNT];

// The control an entry index belongs to: kind 0 when none.
struct KzEventControl {
    std::uint32_t kind = 0;
    std::uint32_t index = 0;
};
KzEventControl FindEventControl(std::uint32_t entryIndex);

}  // namespace kz_applet_events
