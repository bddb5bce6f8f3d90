// Fuzz target: the MIDI parser over any byte stream (long system exclusive
// messages, real-time bytes anywhere, stray data and status bytes). The first
// input byte sets the owner's options (bit 0 splitLong, bit 1 a remap to the
// channel in bits 4..7, bit 2 a channel filter on that channel, bit 3 a drop
// list of that channel); the rest is fed in chunks whose sizes the next byte
// of the input chooses, as pieces of USB packets arrive. Every completed
// message must be well formed.
#include <cstdint>
#include <cstdlib>

#include "kernel/driver/midi/kz_midi_parser.h"

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckMessage(const KzMidiMessage& m) {
    Require(m.length >= 1 && m.length <= KZ_MIDI_MESSAGE_BYTES);
    for (std::uint32_t i = 0; i < m.length; ++i) {
        Require(m.data[i] < 0xF8);  // real-time bytes never reach a message
    }
    const std::uint8_t first = m.data[0];
    if (KzMidiIsChannelStatus(first) && m.isSystem == 0) {
        const std::uint8_t kind = first & 0xF0;
        Require(kind != 0xD0);
        Require(m.length == (kind == 0xC0 ? 2u : 3u));
        for (std::uint32_t i = 1; i < m.length; ++i) {
            Require(m.data[i] < 0x80);
        }
        return;
    }
    Require(m.isSystem != 0);
    if (m.overflow != 0) {
        Require(m.length == KZ_MIDI_MESSAGE_BYTES - 1);  // a full piece of a split message
        return;
    }
    // A whole system message (or the last piece of a split one) ends with
    // its one 0xF7.
    Require(m.length >= 2 && m.data[m.length - 1] == KZ_MIDI_END_OF_EXCLUSIVE);
    for (std::uint32_t i = 1; i + 1 < m.length; ++i) {
        Require(m.data[i] < 0x80);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    KzMidiMessage record;
    KzMidiParser parser;
    parser.Init(&record);
    const std::uint8_t options = data[0];
    const std::uint8_t channel = options >> 4;
    parser.splitLong = (options & 1) != 0;
    if ((options & 2) != 0) {
        parser.remap = true;
        parser.remapChannel = channel;
    }
    if ((options & 4) != 0) {
        parser.channelFilter = channel;
    }
    if ((options & 8) != 0) {
        parser.dropCount = 1;
        parser.dropChannels[0] = channel;
    }
    std::size_t at = 1;
    while (at < size) {
        const std::size_t chunk = 1 + data[at] % 64;
        ++at;
        for (std::size_t i = 0; i < chunk && at < size; ++i, ++at) {
            if (parser.Feed(data[at])) {
                CheckMessage(record);
                record.Clear();
            }
            Require(record.length <= KZ_MIDI_MESSAGE_BYTES);
        }
    }
    return 0;
}
