#include "tools/kzrun/midi_bytes.h"

#include <smf.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// Bytes a message with this status byte has in all (0: up to its 0xF7).
std::size_t MessageLength(std::uint8_t status) {
    if (status < 0xF0) {
        const std::uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status) {
        case 0xF0:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;  // 0xF6, 0xF7 and the real-time bytes
    }
}

// A whole message as MessageLength counts it (libsmf complains about others).
bool WellFormed(const KzMidiBytes& message) {
    if (message.empty() || message[0] < 0x80 || message[0] == 0xF7) {
        return false;
    }
    const std::size_t length = MessageLength(message[0]);
    return length == 0 ? message.size() >= 2 && message.back() == 0xF7 : message.size() == length;
}

std::string HexText(const KzMidiBytes& bytes) {
    std::string text;
    char byte[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += byte;
    }
    return text;
}

}  // namespace

std::optional<KzMidiBytes> KzParseHexBytes(std::string_view text) {
    KzMidiBytes bytes;
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == ',' || c == ':' || c == '\t') {
            if (high >= 0) {
                return std::nullopt;  // a lone digit
            }
            continue;
        }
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
    if (high >= 0 || bytes.empty()) {
        return std::nullopt;
    }
    return bytes;
}

std::vector<KzMidiBytes> KzSplitMidiMessages(const KzMidiBytes& stream) {
    std::vector<KzMidiBytes> messages;
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::uint8_t status = stream[at];
        std::size_t end = at + 1;
        if (status >= 0x80) {
            const std::size_t length = MessageLength(status);
            if (length == 0) {
                while (end < stream.size() && stream[end - 1] != 0xF7) {
                    ++end;
                }
            } else {
                end = at + length;
                // A status byte in the middle ends the message there.
                for (std::size_t i = at + 1; i < end && i < stream.size(); ++i) {
                    if (stream[i] >= 0x80) {
                        end = i;
                        break;
                    }
                }
            }
        }
        end = end < stream.size() ? end : stream.size();
        messages.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                              stream.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    }
    return messages;
}

std::string KzDescribeMidiMessage(const KzMidiBytes& message) {
    std::string text = HexText(message);
    if (!WellFormed(message)) {
        return text;
    }
    // libsmf copies the bytes; it answers null for bytes that are no whole message.
    KzMidiBytes copy = message;
    smf_event_t* event = smf_event_new_from_pointer(copy.data(), static_cast<int>(copy.size()));
    if (event == nullptr) {
        return text;
    }
    char* meaning = smf_event_decode(event);
    if (meaning != nullptr) {
        text += "  ";
        text += meaning;
        std::free(meaning);
    }
    smf_event_delete(event);
    return text;
}
