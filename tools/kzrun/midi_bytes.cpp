/*
 * Turns hex text into MIDI bytes, splits a byte stream into messages the way a receiver does, and
 * renders a message as text. MessageLength is the shared table of message sizes. The splitter uses
 * it to know when a message is complete, and ChannelMeaning and SystemMeaning use it to report
 * messages that are cut short or too long. KzMidiMeaning sends a message to ChannelMeaning or
 * SystemMeaning by its status byte, and both build their text through Format. KzSameMidiMessage
 * compares a sent message with one a driver passed on.
 */
#include "tools/kzrun/midi_bytes.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kEndOfExclusive = 0xF7;
constexpr std::uint8_t kRealTimeFirst = 0xF8;

// Returns 0 to 15 for a hex digit in either case, or -1 for any other character, which
// KzParseHexBytes takes as an error.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// 0x80 to 0xEF: the seven channel message kinds in the high nibble, with the channel in the low
// nibble.
bool IsChannelStatus(std::uint8_t byte) {
    return byte >= 0x80 && byte < 0xF0;
}

// Bytes a message with this status byte has in all (0: a system exclusive
// message, up to its 0xF7).
std::size_t MessageLength(std::uint8_t status) {
    // Program Change (0xC0) and Channel Pressure (0xD0) carry one data byte; the other five
    // channel kinds carry two.
    if (IsChannelStatus(status)) {
        const std::uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status) {
        case kSysEx:
            // No message's size ever equals 0, so a system exclusive message is never closed by
            // counting; the splitter closes it at 0xF7 or at the next status byte.
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;  // 0xF4..0xF7 and the real-time bytes
    }
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Longer text is cut at 159 characters, since vsnprintf keeps the buffer's last byte for the
// terminating zero.
std::string Format(const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// "C4 (60)": middle C is C4.
std::string NoteName(std::uint8_t note) {
    static const char* const kNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                           "F#", "G",  "G#", "A",  "A#", "B"};
    // The octave is note / 12 - 1, so note 60 gives "C4 (60)" and note 0 gives "C-1 (0)".
    return Format("%s%d (%u)", kNames[note % 12], note / 12 - 1, note);
}

// The names of the controllers a guitar rig's MIDI uses most.
const char* ControllerName(std::uint8_t controller) {
    // Each name carries its leading space and parentheses, so an unnamed controller adds nothing
    // to the text ChannelMeaning formats.
    switch (controller) {
        case 0:
            return " (bank select)";
        case 1:
            return " (modulation wheel)";
        case 7:
            return " (volume)";
        case 10:
            return " (pan)";
        case 11:
            return " (expression)";
        case 32:
            return " (bank select LSB)";
        case 64:
            return " (sustain pedal)";
        case 120:
            return " (all sound off)";
        case 121:
            return " (reset all controllers)";
        case 123:
            return " (all notes off)";
        default:
            return "";
    }
}

std::string ChannelMeaning(const KzMidiBytes& m) {
    static const char* const kKinds[7] = {"Note Off",       "Note On",        "Key Pressure",
                                          "Control Change", "Program Change", "Channel Pressure",
                                          "Pitch Wheel"};
    // The kind index is the high nibble minus 8 (0x90 gives 1, "Note On"), and the channel is
    // counted from 1: 0x90 is channel 1, 0x9F channel 16.
    const std::string head = Format("%s, channel %u", kKinds[(m[0] >> 4) - 8], (m[0] & 0x0F) + 1u);
    const std::size_t length = MessageLength(m[0]);
    // A status byte among the data is reported before the length checks, because then the bytes
    // are not one message at all.
    for (std::size_t i = 1; i < m.size(); ++i) {
        if (m[i] >= 0x80) {
            return head + ", not a message (a status byte among its data)";
        }
    }
    if (m.size() < length) {
        return head + Format(", cut short (%zu of %zu bytes)", m.size(), length);
    }
    if (m.size() > length) {
        return head + Format(", with %zu bytes too many", m.size() - length);
    }
    // Reached only with exactly MessageLength bytes, so m[1] exists, and m[2] too for the
    // three-byte kinds.
    switch (m[0] & 0xF0) {
        case 0x80:
            return head + ", note " + NoteName(m[1]) + Format(", velocity %u", m[2]);
        case 0x90:
            // A Note On with velocity 0 ends a note, so the text says so.
            return head + ", note " + NoteName(m[1]) + Format(", velocity %u", m[2]) +
                   (m[2] == 0 ? " (a note off)" : "");
        case 0xA0:
            return head + ", note " + NoteName(m[1]) + Format(", pressure %u", m[2]);
        case 0xB0:
            return head + Format(", controller %u%s, value %u", m[1], ControllerName(m[1]), m[2]);
        case 0xC0:
            return head + Format(", program %u", m[1]);
        case 0xD0:
            return head + Format(", pressure %u", m[1]);
        default: {
            // 14 bits, least significant byte first; 8192 is the centre.
            const int value = m[1] | m[2] << 7;
            return head + Format(", value %d (%s%d from the centre)", value,
                                 value >= 8192 ? "+" : "", value - 8192);
        }
    }
}

std::string SysExMeaning(const KzMidiBytes& m) {
    // m holds at least the 0xF0 here, so back() is valid; a message without a final 0xF7 is
    // described by its size only.
    if (m.back() != kEndOfExclusive) {
        return Format("System Exclusive, %zu bytes, not terminated by F7", m.size());
    }
    // The universal identity request and reply (non-real-time, sub-IDs 06 01 and 06 02).
    if (m.size() == 6 && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x01) {
        return Format("Identity Request, device %u", m[2]);
    }
    // A MIDI Machine Control command (universal real-time, sub-ID 06), as transport keys send.
    if (m.size() == 6 && m[1] == 0x7F && m[3] == 0x06) {
        static const char* const kCommands[] = {
            "",       "stop",          "play",        "deferred play", "fast forward",
            "rewind", "record strobe", "record exit", "record pause",  "pause"};
        // Commands 1 to 9 are named from the table; any other value, 0 included, is shown as a
        // number.
        return m[4] >= 1 && m[4] <= 9
                   ? Format("MIDI Machine Control, device %u, %s", m[2], kCommands[m[4]])
                   : Format("MIDI Machine Control, device %u, command %u", m[2], m[4]);
    }
    if (m.size() >= 15 && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x02) {
        // A manufacturer ID whose first byte is 00 takes three bytes, any other takes one. The
        // whole reply is then 17 or 15 bytes, and the size test below requires that size exactly.
        const std::size_t idBytes = m[5] == 0x00 ? 3 : 1;
        if (m.size() == 5 + idBytes + 8 + 1) {  // family, model, version, F7
            const std::size_t at = 5 + idBytes;
            std::string maker = KzHexText(KzMidiBytes(m.begin() + 5, m.begin() + 5 + idBytes));
            // Family and model are two 7-bit bytes each, least significant first; the version is
            // four separate bytes.
            return Format(
                "Identity Reply, device %u, manufacturer %s, family %u, model %u, "
                "version %u.%u.%u.%u",
                m[2], maker.c_str(), m[at] | m[at + 1] << 7, m[at + 2] | m[at + 3] << 7, m[at + 4],
                m[at + 5], m[at + 6], m[at + 7]);
        }
    }
    return Format("System Exclusive, %zu bytes", m.size());
}

std::string SystemMeaning(const KzMidiBytes& m) {
    const std::uint8_t status = m[0];
    if (status == kSysEx) {
        return SysExMeaning(m);
    }
    const std::size_t length = MessageLength(status);
    // Every other system status has a fixed length, so any other size is reported with both
    // counts.
    if (m.size() != length) {
        return Format("System message %02X, %s (%zu of %zu bytes)", status,
                      m.size() < length ? "cut short" : "too long", m.size(), length);
    }
    switch (status) {
        case 0xF1:
            // The data byte's high nibble is the piece number and its low nibble the value.
            return Format("MTC Quarter Frame, piece %u, value %u", m[1] >> 4, m[1] & 0x0F);
        case 0xF2:
            // 14 bits, least significant byte first, as for the pitch wheel.
            return Format("Song Position, %d sixteenth notes", m[1] | m[2] << 7);
        case 0xF3:
            return Format("Song Select, song %u", m[1]);
        case 0xF6:
            return "Tune Request";
        case kEndOfExclusive:
            return "End of Exclusive (alone)";
        case 0xF8:
            return "Timing Clock (real-time)";
        case 0xFA:
            return "Start (real-time)";
        case 0xFB:
            return "Continue (real-time)";
        case 0xFC:
            return "Stop (real-time)";
        case 0xFE:
            return "Active Sensing (real-time)";
        case 0xFF:
            return "System Reset (real-time)";
        // Reached by 0xF4, 0xF5, 0xF9 and 0xFD, which MessageLength counts as one byte.
        default:
            return Format("Undefined system status %02X", status);
    }
}

}  // namespace

// `high` holds the first digit of a pair, or -1 between bytes; separators between bytes are
// optional, so "903c40" reads as three bytes.
std::optional<KzMidiBytes> KzParseHexBytes(std::string_view text) {
    KzMidiBytes bytes;
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ',' || c == ':' || c == '\t') {
            // A separator between the two digits of a pair is refused, so "9 0" is an error rather
            // than 0x90.
            if (high >= 0) {
                return std::nullopt;  // a lone digit
            }
            continue;
        }
        // "0x" or "0X" is skipped only where a byte starts. In "0x90" the 0 is not read as a
        // digit, while "00" still reads as one zero byte.
        if (high < 0 && c == '0' && i + 1 < text.size() &&
            (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            ++i;
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // A trailing single digit ("903") gives no result, and so does text with no digits at all.
    if (high >= 0 || bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::vector<KzMidiBytes> KzSplitMidiMessages(const KzMidiBytes& stream) {
    std::vector<KzMidiBytes> messages;
    KzMidiBytes current;             // the message being read
    std::uint8_t runningStatus = 0;  // the last channel status, 0 after a system message
    // Moves the message being read into the result; an empty one is never added.
    auto flush = [&] {
        if (!current.empty()) {
            messages.push_back(std::move(current));
            current.clear();
        }
    };
    for (const std::uint8_t byte : stream) {
        // Real-time bytes go out at once without touching `current` or running status, so a
        // message they interrupt carries on afterwards: 90 3C F8 40 gives F8, then 90 3C 40.
        if (byte >= kRealTimeFirst) {
            messages.push_back({byte});
            continue;
        }
        const bool inSysEx = !current.empty() && current[0] == kSysEx;
        if (byte >= 0x80) {
            // Only a 0xF7 that ends an open system exclusive message joins it; any other status
            // byte closes whatever is being read, complete or not.
            if (byte == kEndOfExclusive && inSysEx) {
                current.push_back(byte);
                flush();
                continue;
            }
            flush();
            // A system status clears running status, so data bytes after it no longer repeat the
            // last channel status.
            runningStatus = IsChannelStatus(byte) ? byte : 0;
            current.push_back(byte);
            // One-byte messages (0xF4, 0xF5, 0xF6, a lone 0xF7) are complete at once.
            if (MessageLength(byte) == 1) {
                flush();
            }
            continue;
        }
        // A data byte.
        if (inSysEx) {
            current.push_back(byte);
            continue;
        }
        // `stray` marks a run of data bytes already gathered with no status; each further data
        // byte joins that run.
        const bool stray = !current.empty() && current[0] < 0x80;
        // Running status: after 90 3C 40 is flushed, the data bytes 3E 40 start a new message with
        // 90 put in front, giving 90 3E 40.
        if (current.empty() && runningStatus != 0) {
            current.push_back(runningStatus);
        } else if (current.empty() || stray) {
            current.push_back(byte);  // no status to belong to
            continue;
        }
        current.push_back(byte);
        // A channel or system common message is flushed as soon as it reaches the length its
        // status gives.
        if (current.size() == MessageLength(current[0])) {
            flush();
        }
    }
    // A message still open at the end, whether cut short or an unterminated system exclusive
    // message, is kept as it came.
    flush();
    return messages;
}

std::string KzHexText(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The four bytes hold a space, two hex digits and the terminating zero; every byte after
        // the first gets the leading space.
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

std::string KzMidiMeaning(const KzMidiBytes& message) {
    if (message.empty()) {
        return "no bytes";
    }
    // A first byte below 0x80 is data, such as a stray run from KzSplitMidiMessages.
    if (message[0] < 0x80) {
        return "data bytes without a status byte";
    }
    return IsChannelStatus(message[0]) ? ChannelMeaning(message) : SystemMeaning(message);
}

std::string KzDescribeMidiMessage(const KzMidiBytes& message) {
    return KzHexText(message) + "  " + KzMidiMeaning(message);
}

bool KzSameMidiMessage(const KzMidiBytes& sent, const KzMidiBytes& received) {
    // Messages of different sizes never match, and neither do two empty ones.
    if (sent.size() != received.size() || sent.empty()) {
        return false;
    }
    const bool channel = IsChannelStatus(sent[0]) && IsChannelStatus(received[0]);
    // Between two channel messages only the kind in the high nibble must agree, so 91 3C 40
    // matches 90 3C 40; in any other case the whole status byte must agree.
    if (channel ? (sent[0] & 0xF0) != (received[0] & 0xF0) : sent[0] != received[0]) {
        return false;
    }
    // The sizes are equal here, so both ranges hold the same number of data bytes.
    return std::equal(sent.begin() + 1, sent.end(), received.begin() + 1);
}
