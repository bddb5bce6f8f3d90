// The message tables, built at compile time, and the matching of stored
// messages against their rows.
#include "controlpanel/midi/kz_midi_tables.h"

#include <initializer_list>

#include "shared/kz_maker_id.h"

namespace {

// A table's text: ASCII widened at compile time.
struct Text {
    // Room for 63 characters and a terminator; Append stops at 63, so chars[63] stays 0.
    char16_t chars[64] = {};
    int length = 0;

    constexpr Text() = default;
    // Implicit so that string literals can be passed wherever a Text is expected, as in the Row
    // calls and the assignment in BuildSwitchCC.
    constexpr Text(const char* text) { Append(text); }  // NOLINT: implicit on purpose
    constexpr Text& Append(const char* text) {
        for (; *text != 0 && length < 63; ++text) {
            chars[length++] = static_cast<char16_t>(*text);
        }
        return *this;
    }
    // Three digits, zero-filled ("007").
    constexpr Text& Append3(int n) {
        // Meant for 0 to 999: 7 gives "007" and 122 gives "122".
        const char digits[4] = {static_cast<char>('0' + n / 100),
                                static_cast<char>('0' + n / 10 % 10),
                                static_cast<char>('0' + n % 10), 0};
        return Append(digits);
    }
    constexpr Text& AppendNumber(int n) {
        // Leading zeros are dropped: 5 gives "5", 45 gives "45" and 100 gives "100"; the four
        // slots hold up to three digits and the terminator.
        char digits[4] = {};
        int at = 0;
        if (n >= 100) {
            digits[at++] = static_cast<char>('0' + n / 100);
        }
        if (n >= 10) {
            digits[at++] = static_cast<char>('0' + n / 10 % 10);
        }
        digits[at++] = static_cast<char>('0' + n % 10);
        return Append(digits);
    }
};

// A message built at compile time; length counts only the bytes set, at most 34.
struct Msg {
    std::uint8_t length = 0;
    std::uint8_t bytes[34] = {};
};

// Copies the bytes in order; more than 34 would write past bytes, which fails constant evaluation.
constexpr Msg M(std::initializer_list<std::uint8_t> bytes) {
    Msg m;
    for (std::uint8_t b : bytes) {
        m.bytes[m.length++] = b;
    }
    return m;
}

// F0, the maker's id, the body, F7.
constexpr Msg SysEx(std::initializer_list<std::uint8_t> body) {
    // Where the body lands depends on the length of the maker's id; this function itself does not
    // fix that length.
    Msg m;
    m.bytes[m.length++] = 0xF0;
    for (std::uint8_t b : KZ_MAKER_MIDI_ID) {
        m.bytes[m.length++] = b;
    }
    for (std::uint8_t b : body) {
        m.bytes[m.length++] = b;
    }
    m.bytes[m.length++] = 0xF7;
    return m;
}

// Status 0xB0 is a control change on the first channel; matching ignores the channel (see
// IsChannelVoice), so one row covers all 16.
constexpr Msg Cc(int controller, std::uint8_t value) {
    return M({0xB0, static_cast<std::uint8_t>(controller), value});
}

// bits 0 means no value is scaled into the message; position is the byte offset that receives the
// value.
struct Scale {
    std::uint8_t bits = 0;
    std::uint16_t maximum = 0;
    std::uint16_t position = 0;
};
constexpr Scale kSwitch{};
// Both write the value at byte 2, the third byte of a control change: 0 to 127 for 7 bits, 0 to
// 16383 (2^14 - 1) for 14 bits.
constexpr Scale k7Bit{7, 127, 2};
constexpr Scale k14Bit{14, 16383, 2};

constexpr KzMIDIMessageTemplate Row(const Text& name, std::uint32_t mode, std::uint8_t selectable,
                                    Scale scale, const Msg& m1, const Msg& m2 = {}) {
    // The row starts zeroed, so name characters past the text and unused message bytes stay 0, and
    // a defaulted second message leaves length2 at 0.
    KzMIDIMessageTemplate row{};
    for (int i = 0; i < name.length; ++i) {
        row.name[i] = name.chars[i];
    }
    row.mode = mode;
    row.selectable = selectable;
    row.bits = scale.bits;
    row.maximum = scale.maximum;
    row.position = scale.position;
    row.length1 = m1.length;
    for (int i = 0; i < m1.length && i < 32; ++i) {
        row.message1[i] = m1.bytes[i];
    }
    row.length2 = m2.length;
    for (int i = 0; i < m2.length; ++i) {
        row.message2[i] = m2.bytes[i];
    }
    return row;
}

// Wrapping the array in a struct lets a constexpr function build and return a whole table by
// value.
template <int N>
struct Table {
    KzMIDIMessageTemplate rows[N];
};

// These are the same numbers as the KZ_MAPMODE constants: 1 continuous, 2 single, 3 momentary, 4
// toggle.
constexpr std::uint32_t kContinuous = 1, kSingle = 2, kMomentary = 3, kToggle = 4;

// Row 0 carries no message, so TemplateRowMatches never returns it. Single rows carry one message;
// toggle and momentary rows carry two.
constexpr Table<KZ_SWITCH_TARGET_ROWS> kSwitchTargets = {{
    Row("None", kToggle, 0, kSwitch, {}),
    Row("Gate Enable", kToggle, 0, kSwitch, Cc(0x16, 0x7F), Cc(0x16, 0)),
    Row("Wah Enable", kToggle, 0, kSwitch, Cc(0x2B, 0x7F), Cc(0x2B, 0)),
    Row("Stomp Enable", kToggle, 0, kSwitch, Cc(0x19, 0x7F), Cc(0x19, 0)),
    Row("Comp Enable", kToggle, 0, kSwitch, Cc(0x1A, 0x7F), Cc(0x1A, 0)),
    Row("EQ Enable", kToggle, 0, kSwitch, Cc(0x3F, 0x7F), Cc(0x3F, 0)),
    Row("Mod Enable", kToggle, 0, kSwitch, Cc(0x32, 0x7F), Cc(0x32, 0)),
    Row("Delay Enable", kToggle, 0, kSwitch, Cc(0x1C, 0x7F), Cc(0x1C, 0)),
    Row("Reverb Enable", kToggle, 0, kSwitch, Cc(0x24, 0x7F), Cc(0x24, 0)),
    // The second message uses controller 74, not 47: as the application expects it.
    Row("Volume Pre/Post", kToggle, 0, kSwitch, Cc(0x2F, 0x7F), Cc(0x4A, 0)),
    Row("Delay Pre/Post", kToggle, 0, kSwitch, Cc(0x57, 0x7F), Cc(0x57, 0)),
    Row("Mod Pre/Post", kToggle, 0, kSwitch, Cc(0x39, 0x7F), Cc(0x39, 0)),
    Row("Reverb Pre/Post", kToggle, 0, kSwitch, Cc(0x29, 0x7F), Cc(0x29, 0)),
    Row("Tap Tempo", kSingle, 0, kSwitch, Cc(0x40, 0x7F)),
    Row("Tuner", kToggle, 0, kSwitch, Cc(0x45, 0x7F), Cc(0x45, 0)),
    Row("Bypass", kToggle, 0, kSwitch, SysEx({0x08, 0x00, 0x01}), SysEx({0x08, 0x00, 0x00})),
    Row("Next Tone", kSingle, 0, kSwitch, SysEx({0x08, 0x02, 0x01})),
    Row("Previous Tone", kSingle, 0, kSwitch, SysEx({0x08, 0x02, 0x00})),
    Row("Monitor Mute (All)", kToggle, 0, kSwitch, SysEx({0x08, 0x01, 0x7F, 0x01}),
        SysEx({0x08, 0x01, 0x7F, 0x00})),
    Row("Monitor Mute 1-2", kToggle, 0, kSwitch, SysEx({0x08, 0x01, 0x00, 0x01}),
        SysEx({0x08, 0x01, 0x00, 0x00})),
    Row("Monitor Mute 3-4", kToggle, 0, kSwitch, SysEx({0x08, 0x01, 0x01, 0x01}),
        SysEx({0x08, 0x01, 0x01, 0x00})),
    Row("Half Speed", kToggle, 0, kSwitch, SysEx({0x08, 0x06, 0x01}), SysEx({0x08, 0x06, 0x00})),
    Row("Loop Enable", kToggle, 0, kSwitch, SysEx({0x08, 0x07, 0x01}), SysEx({0x08, 0x07, 0x00})),
    Row("Track Play", kSingle, 0, kSwitch, M({0x90, 0x5E, 0x7F})),
    Row("Track Stop", kSingle, 0, kSwitch, M({0x90, 0x5D, 0x7F})),
    Row("Track Play/Stop", kToggle, 0, kSwitch, M({0x90, 0x5E, 0x7F}), M({0x90, 0x5D, 0x7F})),
    Row("Track Forward", kMomentary, 0, kSwitch, M({0x90, 0x5C, 0x7F}), M({0x90, 0x5C, 0x00})),
    Row("Track Rewind", kMomentary, 0, kSwitch, M({0x90, 0x5B, 0x7F}), M({0x90, 0x5B, 0x00})),
}};

// A continuous target: controller `cc` with the value in its third byte.
constexpr KzMIDIMessageTemplate CcTarget(const char* name, int cc, std::uint16_t maximum = 127) {
    // The maximum defaults to 127; a few rows pass a smaller one, such as 3 for "Cab - Mic Model"
    // and 96 for "Gate - Threshold".
    return Row(name, kContinuous, 0, {7, maximum, 2}, Cc(cc, KZ_TEMPLATE_VALUE));
}
// A wide continuous target: the high part in `cc`, the low part in `low`.
constexpr KzMIDIMessageTemplate Cc14Target(const char* name, int cc, int low) {
    // Both halves take their value at byte 2 of their own control change, with the range of
    // k14Bit.
    return Row(name, kContinuous, 0, k14Bit, Cc(cc, KZ_TEMPLATE_VALUE),
               Cc(low, KZ_TEMPLATE_VALUE_LOW));
}
constexpr KzMIDIMessageTemplate SysExTarget(const char* name, const Msg& m) {
    // Position m.length - 2 is the byte just before the closing F7, the 0xFF placeholder each body
    // passed here ends with. For a four-byte body and a maker id of k bytes, the length is k + 6
    // and the position is k + 4.
    return Row(name, kContinuous, 0, {7, 127, static_cast<std::uint16_t>(m.length - 2)}, m);
}

// Row 0 is empty and so never matches; each other row takes its value at the third byte of a
// control change or at the placeholder of its SysEx.
constexpr Table<KZ_CONTINUOUS_TARGET_ROWS> kContinuousTargets = {{
    Row("None", kContinuous, 0, kSwitch, {}),
    CcTarget("Tweak", 1),
    SysExTarget("Send 1-2 Level", SysEx({0x08, 0x03, 0x00, 0xFF})),
    SysExTarget("Send 3-4 Level", SysEx({0x08, 0x03, 0x01, 0xFF})),
    SysExTarget("Monitor 1-2 Level", SysEx({0x08, 0x04, 0x00, 0xFF})),
    SysExTarget("Monitor 3-4 Level", SysEx({0x08, 0x04, 0x01, 0xFF})),
    CcTarget("Pan", 10),
    SysExTarget("Track Level", SysEx({0x08, 0x05, 0xFF})),
    CcTarget("Drive/Pre1", 13),
    CcTarget("Bass/Pre2", 14),
    CcTarget("Mid/LoMid(B)/Pre3", 15),
    CcTarget("Treble/HiMid(B)/Pre4", 16),
    CcTarget("Presence/Treb(B)/Pre5", 21),
    CcTarget("Volume/Pre6", 17),
    CcTarget("Mic Pre 7", 92),
    CcTarget("Mic Pre 8", 93),
    CcTarget("Mic Pre 9", 94),
    CcTarget("Mic Pre 10", 95),
    CcTarget("Mic Pre 11", 102),
    CcTarget("Mic Pre 12", 103),
    CcTarget("DI Lo Cut (Bass)", 45),
    CcTarget("DI Level (Bass)", 48),
    CcTarget("DI Delay (Bass)", 49),
    CcTarget("Cab - Mic Model", 70, 3),
    CcTarget("Cab - Early Refl.", 76),
    CcTarget("Gate - Threshold", 23, 96),
    CcTarget("Gate - Decay", 24),
    CcTarget("Volume - Level", 7),
    CcTarget("Wah - Position", 4),
    CcTarget("Stomp - Param 2", 79),
    CcTarget("Stomp - Param 3", 80),
    CcTarget("Stomp - Param 4", 81),
    CcTarget("Stomp - Param 5", 82),
    CcTarget("Stomp - Param 6", 83),
    CcTarget("Comp - Threshold", 9),
    CcTarget("Comp - Gain", 5),
    CcTarget("EQ - Gain 1", 114),
    CcTarget("EQ - Freq 1", 20),
    CcTarget("EQ - Gain 2", 116),
    CcTarget("EQ - Freq 2", 42),
    CcTarget("EQ - Gain 3", 117),
    CcTarget("EQ - Freq 3", 60),
    CcTarget("EQ - Gain 4", 119),
    CcTarget("EQ - Freq 4", 77),
    Cc14Target("Delay - Time", 30, 0x3E),
    CcTarget("Delay - Note", 31, 13),
    CcTarget("Delay - Mix", 34),
    CcTarget("Delay - Param 2", 33),
    CcTarget("Delay - Param 3", 35),
    CcTarget("Delay - Param 4", 85),
    CcTarget("Delay - Param 5", 86),
    CcTarget("Mod - Mix", 56),
    Cc14Target("Mod - Speed", 29, 0x3D),
    CcTarget("Mod - Note", 51, 13),
    CcTarget("Mod - Param 2", 52),
    CcTarget("Mod - Param 3", 53),
    CcTarget("Mod - Param 4", 54),
    CcTarget("Mod - Param 5", 55),
    CcTarget("Reverb - Mix", 18),
    CcTarget("Reverb - Decay", 38),
    CcTarget("Reverb - Tone", 39),
    CcTarget("Reverb - Pre-Delay", 40),
}};

// The names of the controllers that have one; the others are "CC n".
struct ControllerName {
    int controller;
    const char* name;
};
// ControllerText takes the first entry whose controller matches, scanning from the top.
constexpr ControllerName kControllerNames[] = {
    {0, "Bank Select"},
    {1, "Modulation Wheel"},
    {2, "Breath Control"},
    {4, "Foot Control"},
    {5, "Portamento Time"},
    {6, "Data Entry"},
    {7, "Channel Volume"},
    {8, "Balance"},
    {10, "Pan"},
    {11, "Expression"},
    {12, "Effect Control 1"},
    {13, "Effect Control 2"},
    {16, "General Control 1"},
    {17, "General Control 2"},
    {18, "General Control 3"},
    {19, "General Control 4"},
    {32, "Bank Select LSB"},
    {33, "Mod Wheel LSB"},
    {34, "Breath Control LSB"},
    {36, "Foot Control LSB"},
    {37, "PortamentoTime LSB"},
    {38, "Data Entry LSB"},
    {39, "Channel Volume LSB"},
    {40, "Balance LSB"},
    {42, "Pan_LSB"},
    {43, "Expression LSB"},
    {44, "Effect Ctrl 1 LSB"},
    {45, "Effect Ctrl 2 LSB"},
    {48, "General Ctrl 1 LSB"},
    {49, "General Ctrl 2 LSB"},
    {50, "General Ctrl 3 LSB"},
    {51, "General Ctrl 4 LSB"},
    {64, "Sustain Pedal On/Off"},
    {65, "Portamento On/Off"},
    {66, "Sustenuto On/Off"},
    {67, "Soft Pedal On/Off"},
    {68, "Legato Foot On/Off"},
    {69, "Hold2"},
    {70, "Snd Ctrl 1 Variation"},
    {71, "Snd Ctrl 2 Timbre"},
    {72, "Snd Ctrl 3 Release"},
    {73, "Snd Ctrl 4 Attack"},
    {74, "Snd Ctrl 5 Brightness"},
    {75, "Snd Ctrl 6"},
    {76, "Snd Ctrl 7"},
    {77, "Snd Ctrl 8"},
    {78, "Snd Ctrl 9"},
    {79, "Snd Ctrl 10"},
    {80, "General Control 5"},
    {81, "General Control 6"},
    {82, "General Control 7"},
    {83, "General Control 8"},
    {84, "Portamento Control"},
    {91, "Efx 1 Reverb"},
    {92, "Efx 2 Tremolo"},
    {93, "Efx 3 Chorus"},
    {94, "Efx 4 Depth"},
    {95, "Efx 5 Phaser"},
    {96, "Data Increment"},
    {97, "Data Decrement"},
    {98, "NRPN LSB"},
    {99, "NRPN MSB"},
    {100, "RPN LSB"},
    {101, "RPN MSB"},
    {120, "All Sound Off"},
    {121, "Reset All Controllers"},
    {122, "Local Control On/Off"},
    {123, "All Notes Off"},
    {124, "Omni Off"},
    {125, "Omni On"},
    {126, "Mono Mode On"},
    {127, "Poly Mode On"},
};

// "007 - Channel Volume", or "003 - CC 3" for a controller without a name.
constexpr Text ControllerText(int controller) {
    // Each name starts with the zero-filled number, so the switch and 7-bit lists sort and read by
    // controller number.
    Text text;
    text.Append3(controller).Append(" - ");
    for (const ControllerName& entry : kControllerNames) {
        if (entry.controller == controller) {
            return text.Append(entry.name);
        }
    }
    return text.Append("CC ").AppendNumber(controller);
}

// The switch list names the least significant controllers of the pairs by number only.
constexpr bool SwitchNamesByNumber(int c) {
    // This covers controllers 32 to 51 except 35, 41, 46 and 47, which is exactly the set with an
    // LSB name in kControllerNames.
    return c == 32 || c == 33 || c == 34 || (c >= 36 && c <= 40) || (c >= 42 && c <= 45) ||
           (c >= 48 && c <= 51);
}

constexpr Table<KZ_SWITCH_CC_ROWS> BuildSwitchCC() {
    Table<KZ_SWITCH_CC_ROWS> table{};
    // Row 0 is the empty, selectable "Custom" row, and controller c lives at row c + 1, so a table
    // shorter than 129 rows fails to compile.
    table.rows[0] = Row("Custom", kToggle, 1, kSwitch, {});
    for (int c = 0; c < 128; ++c) {
        Text name = ControllerText(c);
        if (SwitchNamesByNumber(c)) {
            // For example, 33 becomes "033 - CC 33" instead of "033 - Mod Wheel LSB".
            name = Text().Append3(c).Append(" - CC ").AppendNumber(c);
        } else if (c == 122) {
            name = "122 - Local Control On Off";
        }
        // Controllers 120 to 127 are single, 64 to 69 momentary and all others toggle: 7 is
        // toggle, 64 momentary, 123 single.
        const std::uint32_t mode = c >= 120 ? kSingle : (c >= 64 && c <= 69) ? kMomentary : kToggle;
        // Only controllers 120 to 127 are not selectable, and they also get no second message
        // below.
        const std::uint8_t selectable = c < 120 ? 1 : 0;
        // Controllers below 120 get a message with 0x7F followed by a second with 0.
        table.rows[c + 1] = c >= 120 ? Row(name, mode, selectable, kSwitch, Cc(c, 0x7F))
                                     : Row(name, mode, selectable, kSwitch, Cc(c, 0x7F), Cc(c, 0));
    }
    return table;
}
constexpr Table<KZ_SWITCH_CC_ROWS> kSwitchCC = BuildSwitchCC();

struct ControllerPair {
    int most;
    int least;
    const char* name;
};
// The array is sized by the gap between the two row constants, so listing more pairs than that
// fails to compile.
constexpr ControllerPair kControllerPairs[KZ_CONTINUOUS_CC_ROWS - KZ_CONTINUOUS_CC7_ROWS] = {
    {0, 32, "Bank Select"},     {1, 33, "Mod Wheel"},         {2, 34, "Breath Control"},
    {4, 36, "Foot Control"},    {5, 37, "Portamento Time"},   {6, 38, "Data Entry"},
    {7, 39, "Channel Volume"},  {8, 40, "Balance"},           {10, 42, "Pan"},
    {11, 43, "Expression"},     {12, 44, "Effect Control 1"}, {13, 45, "Effect Control 2"},
    {16, 48, "General Ctrl 1"}, {17, 49, "General Ctrl 2"},   {18, 50, "General Ctrl 3"},
    {19, 51, "General Ctrl 4"},
};

constexpr Table<KZ_CONTINUOUS_CC_ROWS> BuildContinuousCC() {
    Table<KZ_CONTINUOUS_CC_ROWS> table{};
    // The 7-bit rows put controller c at row c, the layout FindTemplateRow's guess relies on.
    for (int c = 0; c < KZ_CONTINUOUS_CC7_ROWS; ++c) {
        table.rows[c] = Row(ControllerText(c), kContinuous, 0, k7Bit, Cc(c, KZ_TEMPLATE_VALUE));
    }
    int at = KZ_CONTINUOUS_CC7_ROWS;
    for (const ControllerPair& pair : kControllerPairs) {
        // For example, the pair 7 and 39 is named "007/039 - Channel Volume".
        const Text name = Text()
                              .Append3(pair.most)
                              .Append("/")
                              .Append3(pair.least)
                              .Append(" - ")
                              .Append(pair.name);
        // The high part goes to the most significant controller and the low part to the least,
        // both at byte 2.
        table.rows[at++] = Row(name, kContinuous, 0, k14Bit, Cc(pair.most, KZ_TEMPLATE_VALUE),
                               Cc(pair.least, KZ_TEMPLATE_VALUE_LOW));
    }
    return table;
}
constexpr Table<KZ_CONTINUOUS_CC_ROWS> kContinuousCC = BuildContinuousCC();

constexpr Table<KZ_PROGRAM_CHANGE_ROWS> kProgramChange = {{
    Row("Increment", kSingle, 0, kSwitch, M({0xC0, KZ_TEMPLATE_VALUE})),
    Row("Decrement", kSingle, 0, kSwitch, M({0xC0, KZ_TEMPLATE_VALUE_LOW})),
}};

// MIDI Machine Control commands to all devices.
constexpr Msg Mmc(std::uint8_t command) {
    // A universal real-time SysEx addressed to device 7F with sub-id 06; the command byte is the
    // only part that changes.
    return M({0xF0, 0x7F, 0x7F, 0x06, command, 0xF7});
}
constexpr Table<KZ_MMC_ROWS> kMMC = {{
    Row("Play", kSingle, 0, kSwitch, Mmc(0x02)),
    Row("Stop", kSingle, 0, kSwitch, Mmc(0x01)),
    Row("Play/Stop", kToggle, 0, kSwitch, Mmc(0x02), Mmc(0x01)),
    Row("Record Punch", kToggle, 0, kSwitch, Mmc(0x06), Mmc(0x07)),
    Row("Record Punch (ProTools)", kSingle, 0, kSwitch, Mmc(0x06)),
    Row("Pause", kSingle, 0, kSwitch, Mmc(0x09)),
    Row("Fast Forward", kToggle, 1, kSwitch, Mmc(0x04), Mmc(0x01)),
    Row("Rewind", kToggle, 1, kSwitch, Mmc(0x05), Mmc(0x01)),
}};

constexpr Msg Note(std::uint8_t note, std::uint8_t velocity) {
    // A note-on on the first channel; like the control changes, its channel is ignored when
    // matching.
    return M({0x90, note, velocity});
}
constexpr Table<KZ_MACKIE_ROWS> kMackie = {{
    Row("Play", kSingle, 0, kSwitch, Note(0x5E, 0x7F)),
    Row("Stop", kSingle, 0, kSwitch, Note(0x5D, 0x7F)),
    Row("Play/Stop", kToggle, 0, kSwitch, Note(0x5E, 0x7F), Note(0x5D, 0x7F)),
    Row("Record Punch", kToggle, 0, kSwitch, Note(0x5F, 0x7F), Note(0x5F, 0x7F)),
    Row("Fast Forward", kToggle, 1, kSwitch, Note(0x5C, 0x7F), Note(0x5C, 0x00)),
    Row("Rewind", kToggle, 1, kSwitch, Note(0x5B, 0x7F), Note(0x5B, 0x00)),
}};

// The type points into a table instead of copying it; rowCount limits how many rows callers see
// from that pointer.
constexpr KzMIDIOutputType Output(const Text& name, std::uint32_t typeId, std::uint32_t rowCount,
                                  const KzMIDIMessageTemplate* rows) {
    KzMIDIOutputType type{};
    for (int i = 0; i < name.length; ++i) {
        type.name[i] = name.chars[i];
    }
    type.typeId = typeId;
    type.rowCount = rowCount;
    type.rows = rows;
    return type;
}

struct SwitchOutputs {
    KzMIDIOutputType types[KZ_SWITCH_OUTPUT_TYPES];
};
// "None" has no rows and a null pointer; every other entry points at a table defined above.
constexpr SwitchOutputs kSwitchOutputs = {{
    Output("None", KZ_MIDIOUT_NONE, 0, nullptr),
    Output("MIDI CC", KZ_MIDIOUT_CC, KZ_SWITCH_CC_ROWS, kSwitchCC.rows),
    Output("Program Change", KZ_MIDIOUT_PROGRAM, KZ_PROGRAM_CHANGE_ROWS, kProgramChange.rows),
    Output("MMC", KZ_MIDIOUT_MMC, KZ_MMC_ROWS, kMMC.rows),
    Output("Mackie Control", KZ_MIDIOUT_MACKIE, KZ_MACKIE_ROWS, kMackie.rows),
}};

struct ContinuousOutputs {
    KzMIDIOutputType types[KZ_CONTINUOUS_OUTPUT_TYPES];
};
// Both CC types share kContinuousCC: the 7-bit type sees rows 0 to KZ_CONTINUOUS_CC7_ROWS - 1, and
// the 14-bit type starts right after them.
constexpr ContinuousOutputs kContinuousOutputs = {{
    Output("None", KZ_MIDIOUT_NONE, 0, nullptr),
    Output("MIDI CC", KZ_MIDIOUT_CC, KZ_CONTINUOUS_CC7_ROWS, kContinuousCC.rows),
    Output("MIDI CC (14 bit)", KZ_MIDIOUT_CC14, KZ_CONTINUOUS_CC_ROWS - KZ_CONTINUOUS_CC7_ROWS,
           kContinuousCC.rows + KZ_CONTINUOUS_CC7_ROWS),
}};

// A channel message of 2 or 3 bytes other than pitch bend: compared without its channel.
bool IsChannelVoice(std::uint8_t status, std::uint32_t length) {
    // The status's high nibble must be 8 or above but not E (pitch bend): B3 with length 3
    // qualifies, E0 never does.
    const int nibble = status >> 4;
    return nibble >= 0x8 && nibble != 0xE && (length == 2 || length == 3);
}

}  // namespace

// The public names are references to the compile-time tables, so they share their storage, and
// FindTemplateRow can compare row pointers against them.
const KzMIDIMessageTemplate (&KzSwitchTargetTable)[KZ_SWITCH_TARGET_ROWS] = kSwitchTargets.rows;
const KzMIDIMessageTemplate (&KzContinuousTargetTable)[KZ_CONTINUOUS_TARGET_ROWS] =
    kContinuousTargets.rows;
const KzMIDIMessageTemplate (&KzSwitchCCTable)[KZ_SWITCH_CC_ROWS] = kSwitchCC.rows;
const KzMIDIMessageTemplate (&KzContinuousCCTable)[KZ_CONTINUOUS_CC_ROWS] = kContinuousCC.rows;
const KzMIDIMessageTemplate (&KzProgramChangeTable)[KZ_PROGRAM_CHANGE_ROWS] = kProgramChange.rows;
const KzMIDIMessageTemplate (&KzMMCTable)[KZ_MMC_ROWS] = kMMC.rows;
const KzMIDIMessageTemplate (&KzMackieTable)[KZ_MACKIE_ROWS] = kMackie.rows;
const KzMIDIOutputType (&KzSwitchOutputTypes)[KZ_SWITCH_OUTPUT_TYPES] = kSwitchOutputs.types;
const KzMIDIOutputType (&KzContinuousOutputTypes)[KZ_CONTINUOUS_OUTPUT_TYPES] =
    kContinuousOutputs.types;

// Only these three types answer true.
bool IsChannelOutputType(std::uint32_t typeId) {
    return typeId == KZ_MIDIOUT_CC || typeId == KZ_MIDIOUT_CC14 || typeId == KZ_MIDIOUT_PROGRAM;
}

bool MidiMessagesMatch(const std::uint8_t* templ, std::uint32_t templateLength,
                       const std::uint8_t* message, std::uint32_t length) {
    // Lengths are checked first, so a message of another length never matches, even when its
    // leading bytes agree.
    if (templateLength != length) {
        return false;
    }
    // Two empty messages match without either pointer being read.
    if (length == 0) {
        return true;
    }
    if (templ == nullptr || message == nullptr) {
        return false;
    }
    // The channel nibble is ignored: B0 16 7F matches B5 16 7F but not B5 16 00. A two-byte
    // message matches on the status type and the first data byte alone.
    if (IsChannelVoice(templ[0], length)) {
        if ((templ[0] >> 4) != (message[0] >> 4) || templ[1] != message[1]) {
            return false;
        }
        return length == 2 || templ[2] == message[2];
    }
    // Every other message must agree byte for byte.
    for (std::uint32_t i = 0; i < length; ++i) {
        if (templ[i] != message[i]) {
            return false;
        }
    }
    return true;
}

bool TemplateRowMatches(const KzMIDIMessageTemplate& row, const std::uint8_t* message1,
                        std::uint32_t length1, const std::uint8_t* message2,
                        std::uint32_t length2) {
    // A missing or empty first message never matches, so empty rows such as "None" and "Custom"
    // are never returned.
    if (message1 == nullptr || length1 == 0) {
        return false;
    }
    if (!MidiMessagesMatch(row.message1, row.length1, message1, length1)) {
        return false;
    }
    // A second message, when given, must match the row's second message, its length included.
    if (message2 != nullptr && length2 != 0) {
        return MidiMessagesMatch(row.message2, row.length2, message2, length2);
    }
    // Without a second message, a row still matches if it is selectable or has no second message
    // itself: Tap Tempo matches on its single message, Gate Enable does not.
    return row.selectable != 0 || row.length2 == 0;
}

int FindTemplateRow(const KzMIDIMessageTemplate* rows, int count, const std::uint8_t* message1,
                    std::uint32_t length1, const std::uint8_t* message2, std::uint32_t length2) {
    if (rows == nullptr || count <= 0) {
        return -1;
    }
    // The controller tables are in controller order: try the controller's own row first.
    if (message1 != nullptr && length1 >= 2) {
        int guess = -1;
        if (rows == kSwitchCC.rows) {
            guess = message1[1] + 1;
        } else if (rows == kContinuousCC.rows) {
            guess = message1[1];
        }
        // The bound check keeps a data byte larger than the table from indexing past it.
        if (guess >= 0 && guess < count &&
            TemplateRowMatches(rows[guess], message1, length1, message2, length2)) {
            return guess;
        }
    }
    // Otherwise the first matching row in table order wins, and -1 means none matched.
    for (int i = 0; i < count; ++i) {
        if (TemplateRowMatches(rows[i], message1, length1, message2, length2)) {
            return i;
        }
    }
    return -1;
}
