// The library's text encodings: texts inside it are UTF-8, Win32 calls take
// UTF-16. A conversion to UTF-16 works on single 16-bit code units: a
// character beyond U+FFFF keeps its low 16 bits (no surrogate pairs), and a
// unit is always written back as one UTF-8 sequence of 1 to 3 bytes.
//
// Every function reads a terminated input no further than its terminator and
// writes no further than the room it is given. A sequence counts only when
// all of its continuation bytes (10xxxxxx) are there: one that the terminator
// or another byte cuts short ends the text, as an invalid lead byte does.
#pragma once

#include <cstdint>

#include "platform/kernel/nt_types.h"

// The sequence length its lead byte announces: 1 below 0x80, 2 for 110xxxxx,
// 3 for 1110xxxx, 4 for 11110xxx, 5 for 111110xx, 6 for 1111110x; 0 for any
// other byte and for null.
std::uint32_t KzUtf8SequenceLength(const char* p);
// The length of the whole sequence at p: its lead byte's length when every
// continuation byte follows, else 0.
std::uint32_t KzUtf8WholeLength(const char* p);
// The code point of the sequence at p (up to six bytes; each continuation byte
// adds its low six bits) and, in *length when given, its byte count. 0 with
// length 0 for null, an invalid lead byte or a sequence cut short.
std::uint32_t KzUtf8Decode(const char* p, std::uint32_t* length);
// Writes one code unit as 1 (below 0x80), 2 (below 0x800) or 3 bytes and
// answers the position after them. `out` has room for 3 bytes.
char* KzUtf8Encode(WCHAR unit, char* out);
// The UTF-8 bytes of a terminated UTF-16 text, without its terminator.
std::uint32_t KzUtf16Utf8Size(const WCHAR* text);
// Encodes units until the terminator into `out`, `size` bytes of room
// including the terminator it always writes (nothing at all with size 0): a
// unit whose bytes would not leave room for the terminator ends the text.
// Answers the bytes written before the terminator. A null text gives "".
std::uint32_t KzUtf16ToUtf8(std::uint32_t size, const WCHAR* text, char* out);
// Decodes characters into at most size - 1 units (each code point cut to 16
// bits) and terminates; nothing is written with size 0. Answers the units
// written before the terminator. A null text gives an empty output.
std::uint32_t KzUtf8ToUtf16(WCHAR* out, const char* text, std::uint32_t size);
// The number of whole sequences before the terminator or the first byte that
// does not start one.
std::uint32_t KzUtf8Length(const char* text);
// The character before `end`, not before `begin`: an ASCII byte, or the lead
// byte whose whole sequence ends exactly at `end`; null when there is none.
const char* KzUtf8Previous(const char* end, const char* begin);
// The position after n characters of text, or null when it has fewer.
const char* KzUtf8Advance(const char* text, std::uint32_t n);
// The bytes of the longest start of text that has at most `limit` bytes and
// ends between two whole sequences, for cutting a text to a byte limit.
std::uint32_t KzUtf8CutBytes(const char* text, std::uint32_t limit);
