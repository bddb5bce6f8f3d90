// Counted-string helpers.
#include "platform/io/unicode_string.h"

#include <algorithm>
#include <cstring>

namespace {

WCHAR Upcase(WCHAR c) {
    // Only ASCII a–z are mapped, for example 'a' (0x61) to 'A' (0x41); every other code unit is
    // unchanged.
    return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c;
}

USHORT Chars(PCUNICODE_STRING s) {
    // Length counts bytes, so an odd byte count drops the last byte.
    return static_cast<USHORT>(s->Length / sizeof(WCHAR));
}

}  // namespace

void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    // A null source, or a source without a buffer, leaves an empty destination and writes nothing
    // into its buffer.
    if (source == nullptr || source->Buffer == nullptr) {
        destination->Length = 0;
        return;
    }
    // The copy is cut to the destination's capacity. For example, 10 source bytes with
    // MaximumLength 6 copy 3 characters and write no terminator, since 6 + 2 > 6.
    const USHORT bytes = std::min(source->Length, destination->MaximumLength);
    std::memmove(destination->Buffer, source->Buffer, bytes);
    destination->Length = bytes;
    if (bytes + sizeof(WCHAR) <= destination->MaximumLength) {
        destination->Buffer[bytes / sizeof(WCHAR)] = 0;
    }
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source) {
    // An empty source succeeds even when the destination is full.
    if (source == nullptr || source->Length == 0) {
        return STATUS_SUCCESS;
    }
    // The sum is taken in size_t, so two USHORT lengths near 65535 cannot wrap below
    // MaximumLength.
    const std::size_t total = std::size_t{destination->Length} + source->Length;
    if (total > destination->MaximumLength) {
        // When the result would not fit, nothing is copied and the destination is unchanged.
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memmove(reinterpret_cast<char*>(destination->Buffer) + destination->Length, source->Buffer,
                 source->Length);
    destination->Length = static_cast<USHORT>(total);
    if (total + sizeof(WCHAR) <= destination->MaximumLength) {
        destination->Buffer[total / sizeof(WCHAR)] = 0;
    }
    return STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source) {
    UNICODE_STRING s;
    RtlInitUnicodeString(&s, source);
    return RtlAppendUnicodeStringToString(destination, &s);
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string) {
    // Base 0 means decimal.
    if (base == 0) {
        base = 10;
    }
    if (base != 2 && base != 8 && base != 10 && base != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    // 33 units hold the 32 binary digits of the largest ULONG.
    WCHAR digits[33];
    int n = 0;
    // The do-while makes 0 produce "0". Digits come out least significant first: 255 in base 16
    // gives 'F' (255 % 16 = 15), then 'F' (15), and the reversal below prints "FF".
    do {
        const ULONG d = value % base;
        digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + (d - 10));
        value /= base;
    } while (value != 0);
    const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(WCHAR);
    // Room for the terminator is required. Three digits need a MaximumLength of at least 8 bytes
    // (6 for the digits, 2 for the terminator); otherwise the string is left untouched.
    if (bytes + sizeof(WCHAR) > string->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (int i = 0; i < n; ++i) {
        string->Buffer[i] = digits[n - 1 - i];
    }
    string->Buffer[n] = 0;
    string->Length = static_cast<USHORT>(bytes);
    return STATUS_SUCCESS;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    const USHORT na = Chars(a);
    const USHORT nb = Chars(b);
    const USHORT n = std::min(na, nb);
    for (USHORT i = 0; i < n; ++i) {
        WCHAR ca = a->Buffer[i];
        WCHAR cb = b->Buffer[i];
        if (caseInsensitive) {
            ca = Upcase(ca);
            cb = Upcase(cb);
        }
        if (ca != cb) {
            // The result is the difference of the first unequal units after the optional upcasing.
            // For example, "ab" against "aC" without case gives 'B' (0x42) - 'C' (0x43) = -1.
            return static_cast<LONG>(ca) - static_cast<LONG>(cb);
        }
    }
    // With equal prefixes, the shorter string sorts first.
    return static_cast<LONG>(na) - static_cast<LONG>(nb);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    // Differing lengths answer FALSE before any character is read.
    return a->Length == b->Length && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

std::u16string KzToU16(PCUNICODE_STRING string) {
    if (string == nullptr || string->Buffer == nullptr) {
        return {};
    }
    return std::u16string(string->Buffer, Chars(string));
}

std::u16string KzToU16(std::string_view ascii) {
    std::u16string out;
    out.reserve(ascii.size());
    for (char c : ascii) {
        // Each byte widens as a Latin-1 code unit, so the byte 0xE9 becomes U+00E9.
        out.push_back(static_cast<unsigned char>(c));
    }
    return out;
}

std::string KzToUtf8(std::u16string_view text, bool* wellFormed) {
    std::string out;
    bool whole = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a surrogate without its partner
            whole = false;
        }
        // Lengths follow the code point's range. For example, U+00E9 gives 0xC0 | (0xE9 >> 6) =
        // 0xC3, then 0x80 | 0x29 = 0xA9.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    if (wellFormed != nullptr) {
        *wellFormed = whole;
    }
    return out;
}

std::u16string KzUtf8ToU16(std::string_view text, bool* wellFormed) {
    std::u16string out;
    bool whole = true;
    out.reserve(text.size());
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = byte(i);
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        // The sequence's length, the lead's payload bits and the smallest code
        // point that length may carry (a smaller one is an overlong form).
        const std::size_t length = (lead & 0xE0) == 0xC0   ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                   : (lead & 0xF8) == 0xF0 ? 4
                                                           : 0;
        // 0x7F >> length keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for
        // 4.
        char32_t c = lead & (0x7F >> length);
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        std::size_t taken = 1;
        // Gathering stops at the first byte that is not a continuation, or at the end of the text.
        while (length != 0 && taken < length && i + taken < text.size() &&
               (byte(i + taken) & 0xC0) == 0x80) {
            c = (c << 6) | (byte(i + taken) & 0x3F);
            ++taken;
        }
        // Overlong forms, values past U+10FFFF and encoded surrogates are all replaced.
        const bool formed = length != 0 && taken == length && c >= least && c <= 0x10FFFF &&
                            (c < 0xD800 || c > 0xDFFF);
        if (!formed) {
            whole = false;
            out.push_back(u'\uFFFD');
            // A truncated sequence skips the bytes it consumed, so "E2 82 41" gives one U+FFFD and
            // then 'A'. A complete but invalid sequence skips only its lead, so "C0 80" gives two
            // U+FFFD, the second for the stray 0x80.
            i += length != 0 && taken < length ? taken : 1;
            continue;
        }
        if (c >= 0x10000) {
            // For example, 0x1F600 - 0x10000 = 0xF600, which splits into 0xD800 + 0x3D = D83D and
            // 0xDC00 + 0x200 = DE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    if (wellFormed != nullptr) {
        *wellFormed = whole;
    }
    return out;
}

// This matches KzToUtf8 except that a lone surrogate keeps its own three-byte form instead of
// U+FFFD. For example, 0xD800 becomes ED A0 80.
std::string KzToWtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool KzFromUtf8(std::string_view text, std::u16string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Leads 0x80–0xC1 (continuation bytes and the always-overlong C0 and C1) and leads from
        // 0xF5 up answer length 0 and are refused.
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || i + length > text.size()) {
            // On failure, out keeps the units decoded before the bad sequence.
            return false;
        }
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            c = (c << 6) | (next & 0x3F);
        }
        // Overlong forms and values past Unicode are refused.
        if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
            return false;
        }
        if (c >= 0x10000) {
            out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return true;
}

std::u16string KzUpcase(std::u16string_view text) {
    // The text is copied and only ASCII a–z are upper-cased.
    std::u16string out(text);
    for (auto& c : out) {
        c = Upcase(c);
    }
    return out;
}
