// MIDI bytes as the runner takes them from its user and shows them: hex text
// into bytes, a byte stream split into messages, and a message as one line
// of text (its bytes and what it means, decoded by libsmf).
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

// Splits a stream of whole messages (status byte first, as the driver sends
// them) into messages. A system exclusive message runs to its 0xF7; a data
// byte without a status byte becomes a message of its own.
std::vector<KzMidiBytes> KzSplitMidiMessages(const KzMidiBytes& stream);

// "90 3C 40  Note On, channel 1, note C4, velocity 64"; the bytes alone when
// libsmf has no words for them.
std::string KzDescribeMidiMessage(const KzMidiBytes& message);
