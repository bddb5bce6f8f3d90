// The MIDI message record: clearing, appending, copying. Pure computation,
// so the parser's fuzz target builds it without the platform.
#include "kernel/driver/midi/kz_midi_message.h"

#include <cstring>

void KzMidiMessage::Clear() {
    length = 0;
    reserved = 0;
    overflow = 0;
    isSystem = 0;
}

bool KzMidiMessage::Append(std::uint8_t byte) {
    const std::uint32_t limit =
        byte == KZ_MIDI_END_OF_EXCLUSIVE ? KZ_MIDI_MESSAGE_BYTES : KZ_MIDI_MESSAGE_BYTES - 1;
    if (overflow != 0 || length >= limit) {
        overflow = 1;
        return false;
    }
    data[length++] = byte;
    return true;
}

void KzMidiMessage::CopyFrom(const KzMidiMessage& source) {
    // Short messages move only their bytes; anything longer moves the whole
    // data area (cheaper than measuring).
    const std::uint32_t bytes = source.length < 5 ? source.length : KZ_MIDI_MESSAGE_BYTES;
    std::memcpy(data, source.data, bytes);
    length = source.length;
    reserved = 0;
    overflow = source.overflow;
    isSystem = source.isSystem;
}
