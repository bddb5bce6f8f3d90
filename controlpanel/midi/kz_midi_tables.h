// The built-in message tables offered to the user for each control, the
// output types that group them, and the matching of stored messages against
// the tables' rows.
#pragma once

#include <cstddef>
#include <cstdint>

// Placeholders inside a template message: the byte that receives the value
// (the high part of a wide value) and, in a second message, the low part. In
// a Program Change template they mean one program up and one down.
inline constexpr std::uint8_t KZ_TEMPLATE_VALUE = 0xFF;
inline constexpr std::uint8_t KZ_TEMPLATE_VALUE_LOW = 0xFE;

// One row of a message table (212 bytes).
struct KzMIDIMessageTemplate {
    char16_t name[64];  // shown in the combo box
    std::uint32_t reserved;
    std::uint32_t mode;       // default mapping mode when the row is chosen
    std::uint8_t selectable;  // the user may change the switch mode; also matches without message 2
    std::uint8_t bits;        // 0 for switches, 7 or 14
    std::uint16_t minimum;
    std::uint16_t maximum;
    std::uint16_t position;  // offset of the value byte in message 1
    std::uint8_t length1;
    std::uint8_t message1[32];
    std::uint8_t length2;
    std::uint8_t message2[34];
};
static_assert(sizeof(KzMIDIMessageTemplate) == 212);
static_assert(offsetof(KzMIDIMessageTemplate, message2) == 178);

// Output type ids; CC, CC (14 bit) and Program Change carry a MIDI channel.
inline constexpr std::uint32_t KZ_MIDIOUT_NONE = 0;
inline constexpr std::uint32_t KZ_MIDIOUT_CC = 1;
inline constexpr std::uint32_t KZ_MIDIOUT_CC14 = 2;
inline constexpr std::uint32_t KZ_MIDIOUT_PROGRAM = 3;
inline constexpr std::uint32_t KZ_MIDIOUT_MMC = 4;
inline constexpr std::uint32_t KZ_MIDIOUT_MACKIE = 5;

struct KzMIDIOutputType {
    char16_t name[64];
    std::uint32_t reserved;
    std::uint32_t typeId;
    std::uint32_t rowCount;
    const KzMIDIMessageTemplate* rows;
};

bool IsChannelOutputType(std::uint32_t typeId);

inline constexpr int KZ_SWITCH_TARGET_ROWS = 28;
inline constexpr int KZ_CONTINUOUS_TARGET_ROWS = 62;
inline constexpr int KZ_SWITCH_CC_ROWS = 129;
inline constexpr int KZ_CONTINUOUS_CC_ROWS = 144;  // 128 seven-bit rows, then 16 pairs
inline constexpr int KZ_CONTINUOUS_CC7_ROWS = 128;
inline constexpr int KZ_PROGRAM_CHANGE_ROWS = 2;
inline constexpr int KZ_MMC_ROWS = 8;
inline constexpr int KZ_MACKIE_ROWS = 6;
inline constexpr int KZ_SWITCH_OUTPUT_TYPES = 5;
inline constexpr int KZ_CONTINUOUS_OUTPUT_TYPES = 3;

// The tables are constant data built at compile time; each name refers to
// the rows of its table.
// The modelling application's choices (primary map).
extern const KzMIDIMessageTemplate (&KzSwitchTargetTable)[KZ_SWITCH_TARGET_ROWS];
extern const KzMIDIMessageTemplate (&KzContinuousTargetTable)[KZ_CONTINUOUS_TARGET_ROWS];
// The MIDI output choices (MIDI-out map).
extern const KzMIDIMessageTemplate (&KzSwitchCCTable)[KZ_SWITCH_CC_ROWS];
extern const KzMIDIMessageTemplate (&KzContinuousCCTable)[KZ_CONTINUOUS_CC_ROWS];
extern const KzMIDIMessageTemplate (&KzProgramChangeTable)[KZ_PROGRAM_CHANGE_ROWS];
extern const KzMIDIMessageTemplate (&KzMMCTable)[KZ_MMC_ROWS];
extern const KzMIDIMessageTemplate (&KzMackieTable)[KZ_MACKIE_ROWS];
// None, MIDI CC, Program Change, MMC, Mackie Control.
extern const KzMIDIOutputType (&KzSwitchOutputTypes)[KZ_SWITCH_OUTPUT_TYPES];
// None, MIDI CC, MIDI CC (14 bit).
extern const KzMIDIOutputType (&KzContinuousOutputTypes)[KZ_CONTINUOUS_OUTPUT_TYPES];

// Equal lengths; channel messages of 2 or 3 bytes (other than pitch bend)
// compare without their channel, everything else byte for byte.
bool MidiMessagesMatch(const std::uint8_t* templ, std::uint32_t templateLength,
                       const std::uint8_t* message, std::uint32_t length);
// Message 1 must match the row's; a given message 2 must match the row's;
// without one the row matches when it is selectable or has no message 2.
bool TemplateRowMatches(const KzMIDIMessageTemplate& row, const std::uint8_t* message1,
                        std::uint32_t length1, const std::uint8_t* message2, std::uint32_t length2);
// The first matching row, -1 when none. `message2` may be null.
int FindTemplateRow(const KzMIDIMessageTemplate* rows, int count, const std::uint8_t* message1,
                    std::uint32_t length1, const std::uint8_t* message2, std::uint32_t length2);
