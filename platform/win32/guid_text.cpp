/*
 * Converts between a GUID and its 38-character braced text. KzGuidText formats the 32-bit field,
 * two 16-bit fields and eight bytes with snprintf in either case. KzGuidParse accepts only that
 * exact layout in either case and rebuilds the same fields from the 32 hex digits, so text from
 * either format parses back to the original GUID.
 */
#include "platform/win32/guid_text.h"

#include <cstdio>

std::string KzGuidText(const GUID& g, KzGuidCase digits) {
    const char* format = digits == KzGuidCase::Upper
                             ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                             : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}";
    // 38 characters plus the terminator fit in 40.
    char text[40];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(g.Data1), g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5],
                  g.Data4[6], g.Data4[7]);
    return text;
}

std::optional<GUID> KzGuidParse(std::u16string_view text) {
    // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}": 38 characters.
    constexpr std::size_t kLength = 38;
    if (text.size() != kLength || text.front() != u'{' || text.back() != u'}') {
        return std::nullopt;
    }
    std::uint8_t bytes[16] = {};
    std::size_t nibble = 0;
    // Runs over positions 1 to 36, leaving out the two braces.
    for (std::size_t i = 1; i + 1 < kLength; ++i) {
        const char16_t c = text[i];
        // Dashes follow the 8, 4, 4 and 4 digit groups: digits fill 1–8, 10–13, 15–18, 20–23 and
        // 25–36.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != u'-') {
                return std::nullopt;
            }
            continue;
        }
        int value = -1;
        if (c >= u'0' && c <= u'9') {
            value = c - u'0';
        } else if (c >= u'a' && c <= u'f') {
            value = c - u'a' + 10;
        } else if (c >= u'A' && c <= u'F') {
            value = c - u'A' + 10;
        }
        if (value < 0) {
            return std::nullopt;
        }
        // Two digits make one byte, with the first digit in the high nibble: "a5" gives 0x0A, then
        // 0xA5.
        bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | value);
        ++nibble;
    }
    GUID guid{};
    // The first four bytes form Data1 in text order, so "12345678" becomes 0x12345678. Data4 keeps
    // the text order byte for byte.
    guid.Data1 =
        static_cast<std::uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    guid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = bytes[8 + i];
    }
    return guid;
}
