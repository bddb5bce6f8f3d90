// KzMidiMessage: the 268-byte record in which every MIDI message crosses
// threads: the message bytes, their count and two flags. A message that
// travels between threads is a copy in non-paged pool, owned by whoever
// holds its pointer (KzMidiMessageNew / KzMidiMessageDelete).
//
// Appending follows one rule everywhere: 0xF7 may be stored while fewer
// than 256 bytes are held, any other byte only while fewer than 255 are,
// and nothing once `overflow` is set; a byte that cannot be stored sets
// `overflow`. A long message so always keeps its last slot for the 0xF7
// that closes it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t KZ_MIDI_MESSAGE_BYTES = 256;
inline constexpr std::uint8_t KZ_MIDI_END_OF_EXCLUSIVE = 0xF7;

struct KzMidiMessage {
    std::uint8_t data[KZ_MIDI_MESSAGE_BYTES];
    std::uint32_t length;    // valid bytes of `data`
    std::uint32_t reserved;  // cleared with the record
    std::uint8_t overflow;   // bytes were lost because the record was full
    std::uint8_t isSystem;   // the message began with a system status byte (0xF0..0xF6)

    // Length 0 and both flags clear.
    void Clear();
    // Stores one byte by the rule above; false (and `overflow` set) when it
    // does not fit.
    bool Append(std::uint8_t byte);
    // Bytes a message may still take before only 0xF7 fits.
    std::uint32_t Room() const { return length < KZ_MIDI_MESSAGE_BYTES - 1 ? 255 - length : 0; }
    // Takes `source`'s bytes, length and flags.
    void CopyFrom(const KzMidiMessage& source);
    bool Empty() const { return length == 0; }
};
static_assert(sizeof(KzMidiMessage) == 268);
static_assert(offsetof(KzMidiMessage, length) == 256);
static_assert(offsetof(KzMidiMessage, reserved) == 260);
static_assert(offsetof(KzMidiMessage, overflow) == 264);
static_assert(offsetof(KzMidiMessage, isSystem) == 265);

// True for the status bytes of the channel-voice messages (0x80..0xEF).
constexpr bool KzMidiIsChannelStatus(std::uint8_t status) {
    return status >= 0x80 && status < 0xF0;
}

// A copy of `source` in non-paged pool; null without memory.
KzMidiMessage* KzMidiMessageNew(const KzMidiMessage& source);
// Frees a message that KzMidiMessageNew made (null: nothing).
void KzMidiMessageDelete(KzMidiMessage* message);
