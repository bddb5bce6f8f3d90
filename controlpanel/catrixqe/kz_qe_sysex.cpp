/*
 * Builds and reads the CatrixQe units' 12-byte system-exclusive messages. KzQeFillMessage writes
 * the five-byte header, the command, the parameter and a 16-bit value split into four low nibbles.
 * KzQeReadMessage checks the same header and sorts an incoming message into a notice, a value
 * reply or nothing to act on.
 */
#include "controlpanel/catrixqe/kz_qe_sysex.h"

#include "shared/kz_maker_id.h"

namespace {

constexpr std::uint8_t kStart = 0xF0;
constexpr std::uint8_t kEnd = 0xF7;
constexpr std::uint8_t kFamily = 0x03;
// The command follows the header at index 5; the parameter follows at index 6.
constexpr std::uint32_t kHeaderBytes = 5;
// The shortest message examined: the header, the command and one more byte.
constexpr std::uint32_t kNoticeBytes = 7;

bool HasHeader(const std::uint8_t* bytes) {
    return bytes[0] == kStart && bytes[1] == KZ_MAKER_MIDI_ID[0] &&
           bytes[2] == KZ_MAKER_MIDI_ID[1] && bytes[3] == KZ_MAKER_MIDI_ID[2] &&
           bytes[4] == kFamily;
}

}  // namespace

void KzQeFillMessage(std::uint8_t* message, std::uint8_t command, std::uint8_t parameter,
                     std::uint32_t value) {
    message[0] = kStart;
    message[1] = KZ_MAKER_MIDI_ID[0];
    message[2] = KZ_MAKER_MIDI_ID[1];
    message[3] = KZ_MAKER_MIDI_ID[2];
    message[4] = kFamily;
    message[5] = command;
    message[6] = parameter;
    // Only the low 16 bits of value are sent, most significant nibble first. Level 1000 (0x3E8)
    // goes out as 0, 3, 14, 8, and 0x12345 loses its top digit.
    message[7] = static_cast<std::uint8_t>((value >> 12) & 0x0F);
    message[8] = static_cast<std::uint8_t>((value >> 8) & 0x0F);
    message[9] = static_cast<std::uint8_t>((value >> 4) & 0x0F);
    message[10] = static_cast<std::uint8_t>(value & 0x0F);
    message[11] = kEnd;
}

KzQeSysExKind KzQeReadMessage(const std::uint8_t* bytes, std::uint32_t length,
                              std::int32_t* value) {
    if (bytes == nullptr || length < kNoticeBytes || !HasHeader(bytes)) {
        return KzQeSysExKind::Ignored;
    }
    const std::uint8_t command = bytes[kHeaderBytes];
    if (command == KZ_QE_NOTICE) {
        return KzQeSysExKind::Notice;
    }
    // A value reply must be a set or query command at full length; a shorter one is dropped rather
    // than read past its end.
    if ((command != KZ_QE_SET && command != KZ_QE_QUERY) || length < KZ_QE_MESSAGE_BYTES) {
        return KzQeSysExKind::Ignored;
    }
    const std::uint8_t parameter = bytes[6];
    std::int32_t read = 0;
    if (parameter == KZ_QE_ROUTING_MODE) {
        // The routing mode comes from the last nibble byte alone, so at most 0-15 reaches the
        // caller.
        read = bytes[10];
    } else if (parameter == KZ_QE_MONITOR_LEVEL) {
        // The four nibbles 0, 3, 14, 8 give 1000. Anything above 32767, up to 0xFFFF from four
        // nibbles, is capped.
        read = (bytes[7] << 12) | (bytes[8] << 8) | (bytes[9] << 4) | bytes[10];
        read = read > KZ_QE_MAX_LEVEL ? KZ_QE_MAX_LEVEL : read;
    } else {
        return KzQeSysExKind::Ignored;
    }
    // The value is optional; a null pointer still gets the kind.
    if (value != nullptr) {
        *value = read;
    }
    return KzQeSysExKind::Value;
}
