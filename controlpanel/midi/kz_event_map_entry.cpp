// The event-map entry, its scaling fields and the index plan of the maps.
#include "controlpanel/midi/kz_event_map_entry.h"

#include <cstring>

namespace {

// The scaling follows the 248 message bytes and fills the last 8 of the 256 data bytes as four
// little-endian 16-bit fields, at offsets 248, 250, 252 and 254.
constexpr std::size_t kScalingOffset = KZ_EVENTRY_SCALED_MESSAGE_BYTES;

std::uint16_t ReadLe16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

void WriteLe16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The four indices of the single-control switches, in part order.
struct FixedKeys {
    std::uint32_t kind;
    std::uint32_t first;  // the press of the first toggle state
};
// Each first index covers four entries, so rewind at 64 takes 64 to 67, matching the {64, 67, 13}
// row of KzEventKindRanges.
constexpr FixedKeys kFixedSwitches[] = {
    {KZ_CONTROL_SOUND_PREV, 28}, {KZ_CONTROL_SOUND_NEXT, 24}, {KZ_CONTROL_REWIND, 64},
    {KZ_CONTROL_FORWARD, 68},    {KZ_CONTROL_PLAY, 72},       {KZ_CONTROL_STOP, 76},
    {KZ_CONTROL_RECORD, 80},
};

// Within a switch's four entries the presses come first in the map: first
// state press (+0), second state press (+1), first state release (+2),
// second state release (+3).
void SwitchKeys(std::uint32_t first, std::uint32_t indices[4]) {
    // Part order puts the first state's release second, but in the map it sits two places after
    // the press. So first 28 gives 28, 30, 29, 31.
    indices[0] = first;
    indices[1] = first + 2;
    indices[2] = first + 1;
    indices[3] = first + 3;
}

void ContinuousKeys(std::uint32_t first, std::uint32_t indices[4]) {
    // A continuous control has only two entries, the message and the low part, so the last two
    // parts stay 0.
    indices[0] = first;
    indices[1] = first + 1;
    indices[2] = 0;
    indices[3] = 0;
}

}  // namespace

inline namespace kz_applet_events {

// Rows are inclusive ranges. Four footswitches take 2..17 and eight buttons 32..63, four entries
// each, while eight knobs take 90..105, two each. Index 0 matches the first row and gives kind 0.
// Indices 1 and 18..23 (preset name, note channel, velocity curves) match no row and also give
// kind 0.
const KzEventKindRange KzEventKindRanges[KZ_EVENT_KIND_RANGE_COUNT] = {
    {0, 0, 0},    {2, 17, 1},  {84, 85, 2},  {86, 87, 3},  {88, 89, 4},
    {28, 31, 5},  {24, 27, 6}, {90, 105, 7}, {32, 63, 8},  {64, 67, 13},
    {68, 71, 12}, {72, 75, 9}, {76, 79, 10}, {80, 83, 11}, {0, 0, 0},
};

KzEntryScaling GetEntryScaling(const KzEventMapEntry& entry) {
    const std::uint8_t* at = entry.data + kScalingOffset;
    return {ReadLe16(at), ReadLe16(at + 2), ReadLe16(at + 4), ReadLe16(at + 6)};
}

void SetEntryScaling(KzEventMapEntry* entry, const KzEntryScaling& scaling) {
    std::uint8_t* at = entry->data + kScalingOffset;
    WriteLe16(at, scaling.bits);
    WriteLe16(at + 2, scaling.minimum);
    WriteLe16(at + 4, scaling.maximum);
    WriteLe16(at + 6, scaling.position);
}

bool IsEntryEmpty(const KzEventMapEntry& entry) {
    return entry.length == 0;
}

bool EntriesEqual(const KzEventMapEntry& a, const KzEventMapEntry& b) {
    if (a.length != b.length) {
        return false;
    }
    // A length beyond the data (an entry read from a device) compares as much as there is.
    const std::size_t n = a.length < KZ_EVENTRY_DATA_BYTES ? a.length : KZ_EVENTRY_DATA_BYTES;
    return n == 0 || std::memcmp(a.data, b.data, n) == 0;
}

bool IsContinuousKind(std::uint32_t kind) {
    return kind == KZ_CONTROL_EXPRESSION || kind == KZ_CONTROL_PITCH_BEND ||
           kind == KZ_CONTROL_MOD_WHEEL || kind == KZ_CONTROL_KNOB;
}

void GetEventKeys(std::uint32_t kind, std::uint32_t index, std::uint32_t indices[4]) {
    // Cleared first, so an index past the kind's controls or an unknown kind returns four zeros.
    indices[0] = indices[1] = indices[2] = indices[3] = 0;
    switch (kind) {
        case KZ_CONTROL_FOOTSWITCH:
            if (index < 4) {
                // Footswitch n starts at 2 + 4n, so footswitch 3 gives 14, 16, 15, 17, the top of
                // the 2..17 range.
                SwitchKeys(2 + 4 * index, indices);
            }
            return;
        case KZ_CONTROL_BUTTON:
            if (index < 8) {
                SwitchKeys(32 + 4 * index, indices);
            }
            return;
        case KZ_CONTROL_KNOB:
            if (index < 8) {
                // Knob n starts at 90 + 2n, so knob 7 gives 104, 105, 0, 0.
                ContinuousKeys(90 + 2 * index, indices);
            }
            return;
        case KZ_CONTROL_EXPRESSION:
            ContinuousKeys(84, indices);
            return;
        case KZ_CONTROL_PITCH_BEND:
            ContinuousKeys(86, indices);
            return;
        case KZ_CONTROL_MOD_WHEEL:
            ContinuousKeys(88, indices);
            return;
        default:
            // A kind that appears in no row leaves the zeros in place.
            for (const FixedKeys& fixed : kFixedSwitches) {
                if (fixed.kind == kind) {
                    SwitchKeys(fixed.first, indices);
                }
            }
            return;
    }
}

KzEventControl FindEventControl(std::uint32_t entryIndex) {
    // Widened to signed 64 bits so the comparison with the int32 bounds cannot wrap. The ~0u
    // passed for a missing index becomes 4294967295 and falls in no row.
    const auto at = static_cast<std::int64_t>(entryIndex);
    for (const KzEventKindRange& range : KzEventKindRanges) {
        if (range.first <= at && at <= range.last) {
            KzEventControl control;
            control.kind = static_cast<std::uint32_t>(range.kind);
            // Entry 45 falls in {32, 63, 8} at offset 13, which is button 3. Entry 95 is knob
            // offset 5, which is knob 2. Kinds with a single control keep index 0.
            const auto offset = static_cast<std::uint32_t>(at - range.first);
            if (control.kind == KZ_CONTROL_FOOTSWITCH || control.kind == KZ_CONTROL_BUTTON) {
                control.index = offset / 4;
            } else if (control.kind == KZ_CONTROL_KNOB) {
                control.index = offset / 2;
            }
            return control;
        }
    }
    // An index in no range gives kind 0, index 0.
    return {};
}

}  // namespace kz_applet_events
