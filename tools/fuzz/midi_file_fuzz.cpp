// Fuzzes the runner's MIDI-file input with any bytes as a Standard MIDI File:
// read (the framing and every event checked), then every message split as a
// receiver reads it and described, as the MIDI job does with what it sends.
// A file is refused or read, never more: no crash, no read past the bytes,
// the messages in playing order with finite times, none empty or larger than
// the file.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "tools/kzrun/midi_bytes.h"
#include "tools/kzrun/midi_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<KzTimedMidiMessage> messages;
    std::string error;
    if (!KzParseMidiFile(std::span<const std::uint8_t>(data, size), &messages, &error)) {
        if (error.empty() || !messages.empty()) {
            std::abort();  // a refusal names its cause and gives nothing
        }
        return 0;
    }
    double previous = 0.0;
    for (const KzTimedMidiMessage& message : messages) {
        if (!std::isfinite(message.seconds) || message.seconds < previous ||
            message.bytes.empty() || message.bytes.size() > size) {
            std::abort();
        }
        previous = message.seconds;
        for (const KzMidiBytes& part : KzSplitMidiMessages(message.bytes)) {
            if (part.empty() || KzDescribeMidiMessage(part).empty()) {
                std::abort();
            }
        }
    }
    return 0;
}
