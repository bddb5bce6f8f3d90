// Fuzzes the library's text handling with any bytes: as UTF-8 text through
// the conversions to UTF-16 and back into buffers of exactly the room given
// (so that a byte written or read past it is an error), the string class's
// counting, comparing, searching, editing and number parsing, and as a
// version text through the parser and every text form of the value read,
// and as a path through its conversion for the Win32 calls.
// Checks: nothing is read or written outside its buffer, conversions end
// terminated within their room, a text that converts whole comes back the
// same, a version printed in its full form reads back to its value, and a
// path is converted whole, within the limit, or refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "applib/files/kz_wide_path.h"
#include "applib/support/kz_string_ex.h"
#include "applib/support/kz_string_path.h"
#include "applib/support/kz_utf.h"
#include "devmgr/device/kz_version.h"

namespace {

void Check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// UTF-8 to UTF-16 into exactly `size` units, then back into exactly `room`
// bytes.
void ConvertBothWays(const char* text, std::uint32_t size, std::uint32_t room) {
    std::unique_ptr<WCHAR[]> units(new WCHAR[size == 0 ? 1 : size]);
    const std::uint32_t written = KzUtf8ToUtf16(size == 0 ? nullptr : units.get(), text, size);
    if (size == 0) {
        Check(written == 0);
        return;
    }
    Check(written < size && units[written] == 0);
    std::unique_ptr<char[]> bytes(new char[room == 0 ? 1 : room]);
    const std::uint32_t back = KzUtf16ToUtf8(room, units.get(), room == 0 ? nullptr : bytes.get());
    if (room == 0) {
        Check(back == 0);
        return;
    }
    Check(back < room && bytes[back] == 0);
    const std::uint32_t need = KzUtf16Utf8Size(units.get());
    if (need < room) {
        Check(back == need);
        // Whole and canonical: the bytes come back as they were.
        if (need == std::strlen(text) && written == KzUtf8Length(text)) {
            Check(std::memcmp(bytes.get(), text, need) == 0);
        }
    }
}

void ExerciseString(const char* text, std::uint32_t pick) {
    KzStringEx s(text);
    Check(s.ByteLength() == std::strlen(text));
    Check(s.CharCount() == KzUtf8Length(text));
    Check(s.Compare(s) == 0 && s.CompareNoCase(s) == 0);
    const std::uint32_t count = s.CharCount();
    const std::uint32_t at = count == 0 ? 0 : pick % (count + 2);
    KzStringEx mid = s.Mid(at, pick % 7);
    Check(mid.CharCount() <= count);
    s.FindLast(static_cast<WCHAR>(pick), static_cast<std::int32_t>(pick % 9) - 1);
    s.FindFirstOf("\\/. ", at);
    s.CharAt(at);
    (void)s.ParseHex();
    (void)s.ParseNumber();
    (void)s.ToBool();
    auto wide = s.ToUtf16();
    KzStringEx again(wide.get());
    Check(again.CharCount() <= count);
    KzStringEx edited(s);
    edited.SetCharAt(at, static_cast<WCHAR>(pick >> 8));
    edited.TrimRight("\\ ");
    KzSetTrailingSeparator(edited, (pick & 1) != 0);
    KzStringEx name;
    KzFileNamePart(name, s);
    KzStringEx formatted;
    formatted.Format("%s|%s", text, text);
    Check(formatted.ByteLength() <= 5 + 1023);
}

void ExercisePath(const char* text) {
    KzWidePath wide;
    if (!KzToWidePath(KzStringEx(text), &wide)) {
        Check(wide.text[0] == 0);
        return;
    }
    // Accepted: one unit a character, none of them 0, within the limit.
    std::uint32_t units = 0;
    while (units < MAX_PATH && wide.text[units] != 0) {
        ++units;
    }
    Check(units < MAX_PATH && units == KzUtf8Length(text));
    Check(std::strlen(text) == static_cast<std::size_t>(KzUtf8Advance(text, units) - text));
}

void ExerciseVersion(const char* text, std::uint32_t value) {
    KzVersion v;
    v.Parse(text);
    for (int form = -1; form <= 8; ++form) {
        std::unique_ptr<char[]> out(new char[KZ_VERSION_TEXT_SIZE]);
        KzVersion::Format(v.GetValue(), out.get(), form);
        Check(std::strlen(out.get()) < KZ_VERSION_TEXT_SIZE);
        KzVersion::Format(value, out.get(), form);
        Check(std::strlen(out.get()) < KZ_VERSION_TEXT_SIZE);
    }
    // The full form of a value with decimal digits and a letter or none
    // reads back to the value.
    const std::uint32_t tens = value >> 20 & 0xF;
    const std::uint32_t units = value >> 16 & 0xF;
    const std::uint32_t letter = value & 0xFF;
    if (tens <= 9 && units <= 9 && (letter == 0 || (letter >= 'a' && letter <= 'z'))) {
        char full[KZ_VERSION_TEXT_SIZE];
        KzVersion::Format(value, full, 2);
        KzVersion back;
        Check(back.Parse(full) == value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a 0 byte
    const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text.c_str()));
    std::uint32_t pick = 0;
    std::memcpy(&pick, data, size < 4 ? size : 4);

    for (std::uint32_t room : {0u, 1u, 2u, 3u, length / 2, length + 1, 3 * length + 1}) {
        ConvertBothWays(text.c_str(), length / 3 + room % 5, room);
        ConvertBothWays(text.c_str(), length + 1, room);
    }
    for (std::uint32_t limit : {0u, 1u, length / 2, length}) {
        Check(KzUtf8CutBytes(text.c_str(), limit) <= limit);
    }
    const char* end = text.c_str() + length;
    const char* previous = KzUtf8Previous(end, text.c_str());
    Check(previous == nullptr || (previous >= text.c_str() && previous < end));

    // The same bytes as UTF-16 units into exact rooms.
    std::vector<WCHAR> units(size / 2 + 1, 0);
    std::memcpy(units.data(), data, size / 2 * 2);
    for (std::uint32_t room : {0u, 1u, 2u, 4u, static_cast<std::uint32_t>(size) + 1}) {
        std::unique_ptr<char[]> bytes(new char[room == 0 ? 1 : room]);
        const std::uint32_t back = KzUtf16ToUtf8(room, units.data(), bytes.get());
        Check(room == 0 ? back == 0 : back < room && bytes[back] == 0);
    }

    ExerciseString(text.c_str(), pick);
    ExerciseVersion(text.c_str(), pick);
    ExercisePath(text.c_str());
    return 0;
}
