// What a device's MIDI OUT pipe carried, taken apart. On the models with
// device messages (the eight-input models) the pipe that takes the driver's
// MIDI is the bulk OUT pipe, which also carries the driver's device messages:
// frames of {u8 payload length, 0, u8 type 1 or 4, 0} and their payload,
// written in URBs of up to 64 bytes that a frame may cross. The runner tells
// the two apart a transfer at a time: a transfer that goes on with an
// unfinished frame, or begins with a frame header that fits (a continuation
// of the message being reassembled, or a first frame whose length agrees with
// the count in its message header), is device-message traffic; any other
// carries MIDI bytes (the driver writes a MIDI message from its status byte).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kzrun/midi_bytes.h"

struct KzMidiOutTraffic {
    std::vector<KzMidiBytes> midi;  // the MIDI messages, in order
    // The whole device messages, in order (a message still incomplete at the
    // end is left out).
    std::vector<std::vector<std::uint8_t>> deviceMessages;
};

// `transfers`: the pipe's OUT transfers in order; `framed`: the pipe carries
// device-message frames beside the MIDI.
KzMidiOutTraffic KzSplitMidiOutPipe(const std::vector<std::vector<std::uint8_t>>& transfers,
                                    bool framed);

// What a device message is, without its index or value: "meter query",
// "monitor gain", "sample rate"; "kind 0x81, class 0x42" for one without a name.
std::string KzDeviceMessageKind(const std::vector<std::uint8_t>& message);
// "meter query x12, sample rate": each kind with its count, in the order first seen.
std::string KzCountDeviceMessages(const std::vector<std::vector<std::uint8_t>>& messages);
