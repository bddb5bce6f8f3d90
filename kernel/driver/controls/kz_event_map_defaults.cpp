// The default controller-event maps of the desktop-interface, eight-input
// and keyboard models, and the keys' velocity curves.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "kernel/driver/controls/kz_event_map.h"
#include "shared/kz_maker_id.h"

namespace {

constexpr std::uint8_t M0 = KZ_MAKER_MIDI_ID[0];
constexpr std::uint8_t M1 = KZ_MAKER_MIDI_ID[1];
constexpr std::uint8_t M2 = KZ_MAKER_MIDI_ID[2];

// The curves' decay per raw step (a larger raw value is a softer stroke).
constexpr double kWhiteCurve = 0.02541;
// The black curve falls faster than the white: both give 127 at raw 1, and at raw 100 the white
// gives round(127·e^(−0.02541·99)) = 10 while the black gives round(127·e^(−0.02815·99)) = 8.
constexpr double kBlackCurve = 0.02815;

// Sets length to the list's count and copies the bytes from data[0]; bytes past them keep what the
// entry already held, which is zero after KzFillDefaultEventMaps clears the maps.
void Set(KzEventMapEntry* entry, std::uint32_t type, std::initializer_list<std::uint8_t> bytes) {
    entry->type = type;
    entry->length = static_cast<std::uint32_t>(bytes.size());
    std::uint32_t i = 0;
    for (std::uint8_t byte : bytes) {
        entry->data[i++] = byte;
    }
}

// A controller template whose third byte takes a 7-bit value from 0 to 127.
void SetValue(KzEventMapEntry* entry, std::uint32_t type, std::uint8_t status,
              std::uint8_t controller) {
    // The 0xFF only holds the value's place: valuePos 2 points at it, and 7 bits over 0 to 127
    // fill it with a whole controller value.
    Set(entry, type, {status, controller, 0xFF});
    const KzTemplateValue value{7, 0, 127, 2};
    std::memcpy(entry->data + KZ_TEMPLATE_VALUE_OFFSET, &value, sizeof(value));
}

// A curve is an entry of type none that fills all 256 data bytes, one velocity for each raw value
// from 0 to 255.
void SetCurve(KzEventMapEntry* entry, double k) {
    entry->type = KZ_EVENT_TYPE_NONE;
    entry->length = KZ_EVENT_DATA_BYTES;
    for (int i = 0; i < static_cast<int>(KZ_EVENT_DATA_BYTES); ++i) {
        // Raw 0 would give about 130 and is clamped to 127. The tail is held at 1, which the white
        // curve reaches from raw 176 (127·e^(−0.02541·175) ≈ 1.49). Every raw value therefore maps
        // to a velocity from 1 to 127, never 0.
        const double v = std::round(127.0 * std::exp(-k * (i - 1)));
        entry->data[i] = static_cast<std::uint8_t>(v < 1.0 ? 1.0 : (v > 127.0 ? 127.0 : v));
    }
}

void FillCommon(KzEventMaps* m) {
    // The map's name: UTF-16 with its terminating zero, 21 characters in 42 bytes. The entry's
    // length is the text's own: a length of 46 (23 characters) would fit a longer name, and this
    // one would then carry two characters past its terminator.
    const char name[] = "Orbly & MIDI Default";
    KzEventMapEntry& title = m->primary[1];
    title.type = KZ_EVENT_TYPE_CLIENTS;
    title.length = sizeof(name) * 2;
    for (std::uint32_t i = 0; i < sizeof(name); ++i) {
        title.data[2 * i] = static_cast<std::uint8_t>(name[i]);
        title.data[2 * i + 1] = 0;
    }
    const std::uint32_t c = KZ_EVENT_TYPE_CLIENTS;
    const std::uint32_t p = KZ_EVENT_TYPE_CAPTURE;
    Set(&m->primary[2], c, {0xB0, 0x19, 0x7F});
    Set(&m->primary[3], c, {0xB0, 0x19, 0x00});
    Set(&m->primary[6], c, {0xB0, 0x45, 0x7F});
    Set(&m->primary[7], c, {0xB0, 0x45, 0x00});
    // The primary pair at 2 and 3 sends 0x7F and then 0x00, but the secondary map sends 0x7F from
    // both 2 and 3 and 0x00 from both 4 and 5.
    Set(&m->secondary[2], p, {0xB0, 0x40, 0x7F});
    Set(&m->secondary[3], p, {0xB0, 0x40, 0x7F});
    Set(&m->secondary[4], p, {0xB0, 0x40, 0x00});
    Set(&m->secondary[5], p, {0xB0, 0x40, 0x00});
    Set(&m->secondary[6], p, {0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7});
    Set(&m->secondary[7], p, {0xF0, 0x7F, 0x7F, 0x06, 0x07, 0xF7});
}

void FillKeyboard(KzEventMaps* m) {
    const std::uint32_t c = KZ_EVENT_TYPE_CLIENTS;
    const std::uint32_t p = KZ_EVENT_TYPE_CAPTURE;
    SetCurve(&m->secondary[20], kWhiteCurve);
    SetCurve(&m->secondary[21], kWhiteCurve);
    SetCurve(&m->secondary[22], kBlackCurve);
    SetCurve(&m->secondary[23], kBlackCurve);
    for (std::uint32_t e : {24u, 25u}) {
        Set(&m->primary[e], c, {0xF0, M0, M1, M2, 0x08, 0x02, 0x01, 0xF7});
        Set(&m->secondary[e], p, {0xC0, 0xFF});
    }
    for (std::uint32_t e : {28u, 29u}) {
        Set(&m->primary[e], c, {0xF0, M0, M1, M2, 0x08, 0x02, 0x00, 0xF7});
        Set(&m->secondary[e], p, {0xC0, 0xFE});
    }
    // Toggling buttons: {entry, primary controller, secondary controller, second secondary value}.
    struct Toggle {
        std::uint32_t entry;
        std::uint8_t primary;
        std::uint8_t secondary;
        std::uint8_t secondOff;
    };
    // Entry 32's secondary pair sends 0x7F and then 0x00. For 36, 40 and 44, secondOff is 0x7F, so
    // both entries of those secondary pairs send the same message.
    for (const Toggle& t : {Toggle{32, 0x19, 0x41, 0x00}, Toggle{36, 0x32, 0x7F, 0x7F},
                            Toggle{40, 0x1C, 0x7E, 0x7F}, Toggle{44, 0x24, 0x7B, 0x7F}}) {
        Set(&m->primary[t.entry], c, {0xB0, t.primary, 0x7F});
        Set(&m->primary[t.entry + 1], c, {0xB0, t.primary, 0x00});
        Set(&m->secondary[t.entry], p, {0xB0, t.secondary, 0x7F});
        Set(&m->secondary[t.entry + 1], p, {0xB0, t.secondary, t.secondOff});
    }
    // Each pair's zero-velocity entry sits two further on: 64 and 65 send note 0x5B at velocity
    // 0x7F, and 66 and 67 send it at velocity 0.
    for (std::uint32_t e : {64u, 65u}) {
        Set(&m->primary[e], c, {0x90, 0x5B, 0x7F});
        Set(&m->primary[e + 2], c, {0x90, 0x5B, 0x00});
    }
    for (std::uint32_t e : {68u, 69u}) {
        Set(&m->primary[e], c, {0x90, 0x5C, 0x7F});
        Set(&m->primary[e + 2], c, {0x90, 0x5C, 0x00});
    }
    Set(&m->secondary[64], p, {0xF0, 0x7F, 0x7F, 0x06, 0x05, 0xF7});
    Set(&m->secondary[65], p, {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7});
    Set(&m->secondary[68], p, {0xF0, 0x7F, 0x7F, 0x06, 0x04, 0xF7});
    Set(&m->secondary[69], p, {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7});
    Set(&m->primary[72], c, {0x90, 0x5E, 0x7F});
    Set(&m->primary[73], c, {0x90, 0x5E, 0x7F});
    Set(&m->secondary[72], p, {0xF0, 0x7F, 0x7F, 0x06, 0x02, 0xF7});
    Set(&m->secondary[73], p, {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7});
    for (std::uint32_t e : {76u, 77u}) {
        Set(&m->primary[e], c, {0x90, 0x5D, 0x7F});
        Set(&m->secondary[e], p, {0xF0, 0x7F, 0x7F, 0x06, 0x09, 0xF7});
    }
    Set(&m->primary[80], c, {0xF0, M0, M1, M2, 0x08, 0x07, 0x01, 0xF7});
    Set(&m->primary[81], c, {0xF0, M0, M1, M2, 0x08, 0x07, 0x00, 0xF7});
    Set(&m->secondary[80], p, {0xF0, 0x7F, 0x7F, 0x06, 0x06, 0xF7});
    Set(&m->secondary[81], p, {0xF0, 0x7F, 0x7F, 0x06, 0x07, 0xF7});
    // Value templates go on even entries: the pedal at 84 in both maps, the mod wheel at 88 in the
    // secondary map only, and the knobs at 90, 92, 94 and 96. The pitch wheel's 86 gets none.
    SetValue(&m->primary[84], c, 0xB0, 0x04);
    SetValue(&m->secondary[84], p, 0xB0, 0x0B);
    SetValue(&m->secondary[88], p, 0xB0, 0x01);
    const std::uint8_t knobs[4][2] = {{0x0D, 0x49}, {0x0E, 0x4B}, {0x0F, 0x48}, {0x10, 0x5B}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        SetValue(&m->primary[90 + 2 * i], c, 0xB0, knobs[i][0]);
        SetValue(&m->secondary[90 + 2 * i], p, 0xB0, knobs[i][1]);
    }
}

}  // namespace

void KzFillDefaultEventMaps(KzEventMapSet set, KzEventMaps* maps) {
    // Clearing first means every entry that no fill touches is left with type none and length 0.
    std::memset(maps, 0, sizeof(*maps));
    FillCommon(maps);
    // The eight-input set gets the same pedal pair that FillKeyboard writes for the keyboard set;
    // the desktop set keeps only the common entries.
    if (set == KzEventMapSet::EightInput) {
        SetValue(&maps->primary[84], KZ_EVENT_TYPE_CLIENTS, 0xB0, 0x04);
        SetValue(&maps->secondary[84], KZ_EVENT_TYPE_CAPTURE, 0xB0, 0x0B);
    } else if (set == KzEventMapSet::Keyboard) {
        FillKeyboard(maps);
    }
}
