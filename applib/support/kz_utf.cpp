/*
 * Reads and writes UTF-8 and converts it to and from single 16-bit units. Everything builds on
 * KzUtf8SequenceLength, which gives the length a lead byte announces, and KzUtf8WholeLength, which
 * also checks the continuation bytes. Decoding, counting, advancing and cutting all stop at the
 * first place where the whole length is 0. Writing goes through UnitBytes and KzUtf8Encode, so the
 * size KzUtf16Utf8Size computes matches what KzUtf16ToUtf8 writes. No state is shared between
 * calls.
 */
#include "applib/support/kz_utf.h"

namespace {

bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

// The bytes a unit takes in UTF-8.
std::uint32_t UnitBytes(WCHAR unit) {
    // For example, 0x41 takes 1 byte, 0xE9 takes 2 and 0x20AC takes 3. A 16-bit unit never needs
    // more than three.
    return unit < 0x80u ? 1u : unit < 0x800u ? 2u : 3u;
}

}  // namespace

std::uint32_t KzUtf8SequenceLength(const char* p) {
    if (p == nullptr) {
        return 0;
    }
    const unsigned lead = static_cast<unsigned char>(*p);
    if (lead < 0x80u) {
        return 1;
    }
    if ((lead & 0xE0u) == 0xC0u) {
        return 2;
    }
    if ((lead & 0xF0u) == 0xE0u) {
        return 3;
    }
    if ((lead & 0xF8u) == 0xF0u) {
        return 4;
    }
    if ((lead & 0xFCu) == 0xF8u) {
        return 5;
    }
    if ((lead & 0xFEu) == 0xFCu) {
        return 6;
    }
    return 0;
}

std::uint32_t KzUtf8WholeLength(const char* p) {
    const std::uint32_t length = KzUtf8SequenceLength(p);
    // Each byte is looked at only once the one before it was a lead or a
    // continuation byte, so the terminator (not one) stops the walk.
    for (std::uint32_t i = 1; i < length; ++i) {
        if (!IsContinuation(p[i])) {
            return 0;
        }
    }
    return length;
}

std::uint32_t KzUtf8Decode(const char* p, std::uint32_t* length) {
    const std::uint32_t n = KzUtf8WholeLength(p);
    if (length != nullptr) {
        *length = n;
    }
    if (n == 0) {
        return 0;
    }
    // Indexed by the sequence length, each entry keeps the bits of the lead byte that carry the
    // code point. Entry 0 is never used, because n == 0 has already returned. For "\xC3\xA9": n is
    // 2, 0xC3 & 0x1F gives 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
    static constexpr unsigned kLeadBits[7] = {0, 0x7Fu, 0x1Fu, 0x0Fu, 0x07u, 0x03u, 0x01u};
    std::uint32_t code = static_cast<unsigned char>(p[0]) & kLeadBits[n];
    for (std::uint32_t i = 1; i < n; ++i) {
        code = code << 6 | (static_cast<unsigned char>(p[i]) & 0x3Fu);
    }
    return code;
}

char* KzUtf8Encode(WCHAR unit, char* out) {
    // The thresholds are the same as UnitBytes', so each unit takes exactly the bytes counted for
    // it. For example, 0x20AC is written as E2 82 AC.
    if (unit < 0x80u) {
        *out++ = static_cast<char>(unit);
    } else if (unit < 0x800u) {
        *out++ = static_cast<char>(0xC0u | unit >> 6);
        *out++ = static_cast<char>(0x80u | (unit & 0x3Fu));
    } else {
        *out++ = static_cast<char>(0xE0u | unit >> 12);
        *out++ = static_cast<char>(0x80u | (unit >> 6 & 0x3Fu));
        *out++ = static_cast<char>(0x80u | (unit & 0x3Fu));
    }
    return out;
}

std::uint32_t KzUtf16Utf8Size(const WCHAR* text) {
    std::uint32_t size = 0;
    for (; text != nullptr && *text != 0; ++text) {
        size += UnitBytes(*text);
    }
    return size;
}

std::uint32_t KzUtf16ToUtf8(std::uint32_t size, const WCHAR* text, char* out) {
    if (size == 0) {
        return 0;
    }
    std::uint32_t used = 0;
    for (; text != nullptr && *text != 0; ++text) {
        const std::uint32_t bytes = UnitBytes(*text);
        // The right side is the room left after the terminator's byte is set aside; used never
        // passes size - 1, so it cannot underflow. With size 4, used 1 and a 3-byte unit, 3 > 2,
        // so the unit is left out.
        if (bytes > size - 1 - used) {
            break;
        }
        KzUtf8Encode(*text, out + used);
        used += bytes;
    }
    out[used] = 0;
    return used;
}

std::uint32_t KzUtf8ToUtf16(WCHAR* out, const char* text, std::uint32_t size) {
    if (size == 0) {
        return 0;
    }
    std::uint32_t units = 0;
    // The loop stops one unit short of size, so out[units] is always a slot for the terminator.
    while (text != nullptr && units < size - 1) {
        std::uint32_t length = 0;
        const std::uint32_t code = KzUtf8Decode(text, &length);
        // The terminator decodes as a 1-byte sequence with code 0, so the code check is what ends
        // a well-formed text.
        if (length == 0 || code == 0) {
            break;
        }
        out[units++] = static_cast<WCHAR>(code);
        text += length;
    }
    out[units] = 0;
    return units;
}

std::uint32_t KzUtf8Length(const char* text) {
    std::uint32_t count = 0;
    while (text != nullptr && *text != 0) {
        const std::uint32_t length = KzUtf8WholeLength(text);
        if (length == 0) {
            break;
        }
        text += length;
        ++count;
    }
    return count;
}

const char* KzUtf8Previous(const char* end, const char* begin) {
    if (end == nullptr || begin == nullptr || end <= begin) {
        return nullptr;
    }
    const char* p = end - 1;
    // The walk goes back over continuation bytes but never before begin. If begin is itself a
    // continuation byte, there is no lead byte to answer.
    while (p > begin && IsContinuation(*p)) {
        --p;
    }
    if (IsContinuation(*p)) {
        return nullptr;
    }
    const std::uint32_t length = KzUtf8SequenceLength(p);
    // The announced length must end exactly at end. A 3-byte lead with only one continuation byte
    // before end gives null, not part of a character.
    return length != 0 && p + length == end ? p : nullptr;
}

const char* KzUtf8Advance(const char* text, std::uint32_t n) {
    if (text == nullptr) {
        return nullptr;
    }
    for (; n > 0; --n) {
        // The terminator is tested first because KzUtf8WholeLength gives 1 for a 0 byte, which
        // would step past the end.
        const std::uint32_t length = *text == 0 ? 0 : KzUtf8WholeLength(text);
        if (length == 0) {
            return nullptr;
        }
        text += length;
    }
    return text;
}

std::uint32_t KzUtf8CutBytes(const char* text, std::uint32_t limit) {
    std::uint32_t used = 0;
    while (text != nullptr && text[used] != 0) {
        const std::uint32_t length = KzUtf8WholeLength(text + used);
        // used never passes limit, so limit - used cannot underflow. A sequence that would cross
        // the limit is left out whole: for "ab€" with limit 4, the euro sign needs 3 bytes but
        // only 2 are left, so the answer is 2.
        if (length == 0 || length > limit - used) {
            break;
        }
        used += length;
    }
    return used;
}
