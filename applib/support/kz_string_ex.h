// KzStringEx: the library's one string type, an owned, growable UTF-8 text.
// Positions and counts are in characters (UTF-8 sequences), not bytes; its
// conversions to UTF-16 work on single code units (applib/support/kz_utf.h).
//
// The byte length and the character count are kept current by every write,
// so reading them never writes (a string may be read from several threads).
// The character count stops, as KzUtf8Length does, at the first byte that
// does not start a whole sequence. A null data pointer and an empty text are
// both empty. An allocation that fails throws the integer -1
// (applib/support/kz_alloc_failure.h) and leaves the string as it was.
#pragma once

#include <cstdint>
#include <memory>

#include "applib/support/kz_heap.h"
#include "platform/kernel/nt_types.h"

// A UTF-16 copy of a string, freed with it.
using KzUtf16Text = std::unique_ptr<WCHAR[], KzHeapDeleter>;

class KzStringEx {
  public:
    KzStringEx() = default;
    KzStringEx(const char* text);  // NOLINT: texts stand for strings everywhere
    KzStringEx(const KzStringEx& other);
    KzStringEx(KzStringEx&& other) noexcept;
    explicit KzStringEx(const WCHAR* text);
    // `count` copies of one code unit.
    KzStringEx(WCHAR unit, std::uint32_t count);
    virtual ~KzStringEx();

    KzStringEx& operator=(const KzStringEx& other) { return Assign(other); }
    KzStringEx& operator=(KzStringEx&& other) noexcept;
    KzStringEx& operator=(const char* text) { return Assign(text); }

    // Frees the data; every member 0.
    void Clear();
    // Only while the data is null: capacity 32 below 32 bytes, 64 below 64,
    // 128 below 128, 256 below 256, 1024 below 1024, else n + 1; zero-filled.
    void Allocate(std::uint32_t n);
    // Room for n bytes and the terminator, growing to 16, 32, 64, 128, 256 or
    // 1024 bytes, above that to the need + 1024 (+ 10240 past 10239 bytes).
    void Reserve(std::uint32_t n);
    // Counts the text again from its bytes.
    void Recount();

    std::uint32_t ByteLength() const { return byteLength_; }
    std::uint32_t CharCount() const { return charCount_; }
    std::uint32_t Capacity() const { return capacity_; }
    bool IsEmpty() const { return byteLength_ == 0; }

    // Replace the contents; assigning a string to itself does nothing.
    KzStringEx& Assign(const char* text);
    KzStringEx& Assign(const KzStringEx& other);
    KzStringEx& AssignUtf16(const WCHAR* text);
    // The first n characters of text.
    KzStringEx& AssignN(const char* text, std::uint32_t n);
    KzStringEx& Fill(WCHAR unit, std::uint32_t count);

    // The text, "" while the data is null.
    const char* CStr() const { return data_ != nullptr ? data_ : ""; }
    // A terminated UTF-16 copy, one unit a character.
    KzUtf16Text ToUtf16() const;
    // The code point of character i, 0 beyond the end.
    std::uint32_t CharAt(std::uint32_t i) const;

    KzStringEx& Append(const KzStringEx& other);
    KzStringEx& Append(const char* text);
    // A 0 byte or unit would end the text: appending one does nothing.
    KzStringEx& AppendChar(char c);
    KzStringEx& AppendChar16(WCHAR unit);
    KzStringEx& AppendUtf16(const WCHAR* text);
    KzStringEx& AppendUnsigned(std::uint32_t value);
    KzStringEx& AppendInt(std::int32_t value);
    // Two and eight upper-case hexadecimal digits, most significant first.
    KzStringEx& AppendHexByte(std::uint8_t value);
    KzStringEx& AppendHex32(std::uint32_t value);

    // printf-style, replacing the contents; the result keeps at most the
    // format's length + 1023 bytes (never a sequence cut in two).
    KzStringEx& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Code points from character `start` of this string against other's,
    // at most n characters (0: all): -1, 0 or 1; a prefix is the smaller.
    int Compare(const KzStringEx& other, std::uint32_t n = 0, std::uint32_t start = 0) const;
    int Compare(const char* other, std::uint32_t n = 0, std::uint32_t start = 0) const;
    // The same after folding each character's case; a null other gives 1.
    int CompareNoCase(const char* other, std::uint32_t n = 0, std::uint32_t start = 0) const;
    int CompareNoCase(const KzStringEx& other, std::uint32_t n = 0, std::uint32_t start = 0) const;
    bool Equals(const char* text) const { return Compare(text) == 0; }

    // The index of the last character equal to `unit` at or before `from`
    // (-1: from the last character), or -1.
    std::int32_t FindLast(WCHAR unit, std::int32_t from = -1) const;
    // The index of the first character from `start` on that occurs in `set`,
    // or -1 (also for an empty set or a start beyond the end).
    std::int32_t FindFirstOf(const char* set, std::uint32_t start = 0) const;

    // New strings of characters; counts beyond the end are clipped.
    KzStringEx Mid(std::uint32_t start, std::uint32_t n) const;
    KzStringEx Left(std::uint32_t n) const { return Mid(0, n); }
    KzStringEx Tail(std::uint32_t start) const;
    // Removes trailing characters that occur in `set`; the new count.
    std::uint32_t TrimRight(const char* set);
    // Character i becomes `unit` (0 ends the text there); nothing beyond the
    // end.
    void SetCharAt(std::uint32_t i, WCHAR unit);

    // The value as the C run-time's strtoul reads it into 32 bits (base 16
    // after "0x" or "0X", else 10): too large a value gives 0xFFFFFFFF, a
    // negative one its two's complement; 0 for an empty text.
    std::uint32_t ParseNumber() const;
    // Hexadecimal digits after "0x", "#" or one other leading character, an
    // optional final "h"; 0 for more than eight digits or another character.
    std::uint32_t ParseHex() const;
    // True exactly for "True", "Yes", "Y", "T" and "1".
    bool ToBool() const;

  private:
    // Replaces, and appends, raw bytes (which may lie inside this string).
    void Replace(const char* bytes, std::uint32_t count);
    void AppendBytes(const char* bytes, std::uint32_t count);
    // Moves to a new block of `capacity` bytes, keeping the text.
    void Reallocate(std::uint32_t capacity);
    // Counts the bytes from `from` on, where the count had reached.
    void CountFrom(std::uint32_t from);
    // The byte offset of character i, or -1 beyond the end.
    std::int64_t Offset(std::uint32_t i) const;

    std::uint32_t byteLength_ = 0;
    std::uint32_t charCount_ = 0;
    // The bytes that the character count covers; below the byte length once
    // a byte does not start a whole sequence.
    std::uint32_t countedBytes_ = 0;
    std::uint32_t capacity_ = 0;
    char* data_ = nullptr;
};

// The order of KzMap keys: Compare, case-sensitive.
inline bool operator<(const KzStringEx& a, const KzStringEx& b) {
    return a.Compare(b) < 0;
}
