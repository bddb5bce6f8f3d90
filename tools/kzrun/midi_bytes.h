// MIDI bytes as the runner takes them from its user and shows them: hex text
// into bytes, a byte stream split into messages as a receiver reads it, and a
// message as one line of text (its bytes and what it means).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using KzMidiBytes = std::vector<std::uint8_t>;

// "90 3C 40", "903c40" or "0x90,0x3C,0x40": pairs of hex digits, with
// spaces, commas, colons and 0x prefixes between them. Empty on error (odd
// digits, a character that is not a hex digit, or no bytes at all).
std::optional<KzMidiBytes> KzParseHexBytes(std::string_view text);

// Splits a byte stream into messages as a MIDI receiver reads it:
// - a real-time byte (0xF8..0xFF) is a message of its own wherever it stands,
//   also inside another message, which goes on around it;
// - running status: data bytes after a complete channel message make another
//   message of the same status, given with its status byte;
// - a system exclusive message runs to its 0xF7 (or up to the next status
//   byte, left unterminated); a system common message clears running status;
// - data bytes with no status to belong to make one message of their own, and
//   a message cut short by the next status byte (or the end) stays as it came.
std::vector<KzMidiBytes> KzSplitMidiMessages(const KzMidiBytes& stream);

// What a message means: "Note On, channel 1, note C4 (60), velocity 64".
// A message that is not whole says so ("Note On, cut short (2 of 3 bytes)").
std::string KzMidiMeaning(const KzMidiBytes& message);
// "90 3C 40  Note On, channel 1, note C4 (60), velocity 64".
std::string KzDescribeMidiMessage(const KzMidiBytes& message);
// "90 3C 40".
std::string KzHexText(const std::vector<std::uint8_t>& bytes);

// Whether `received` is `sent` as a driver passes it on: the same message,
// or the same channel message moved to another channel (a port that maps
// every channel onto one).
bool KzSameMidiMessage(const KzMidiBytes& sent, const KzMidiBytes& received);
