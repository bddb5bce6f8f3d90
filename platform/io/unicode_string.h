// Counted UTF-16 strings (UNICODE_STRING) and the Rtl helpers the driver and
// the stand-in use. Lengths are in bytes, as the kernel counts them; Buffer
// need not be NUL-terminated.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/nt_types.h"
#include "platform/ntstatus.h"

typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;

typedef struct _UNICODE_STRING {
    USHORT Length;         // bytes in use
    USHORT MaximumLength;  // bytes of Buffer
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// Points the string at a NUL-terminated source (no copy); null gives an empty string.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);
// Copies as much of source as fits into destination's buffer.
void RtlCopyUnicodeString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// Appends; STATUS_BUFFER_TOO_SMALL (nothing changed) when it does not fit.
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING destination, PCWSTR source);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING destination, PCUNICODE_STRING source);
// Decimal (base 10 when base is 0), hexadecimal, octal or binary digits.
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING string);
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);

// Stand-in helpers (not kernel calls): conversions for the simulated machine and tests.
std::u16string KzToU16(PCUNICODE_STRING string);
std::u16string KzToU16(std::string_view ascii);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD (*wellFormed false).
std::string KzToUtf8(std::u16string_view text, bool* wellFormed = nullptr);
// UTF-8 to UTF-16: the one decoding of the narrow text that user programs
// hand the stand-in (the A forms of its calls). A byte that does not start or
// continue a well-formed sequence (overlong, surrogate, past U+10FFFF, cut
// short) becomes U+FFFD (*wellFormed false); characters past U+FFFF become
// surrogate pairs.
std::u16string KzUtf8ToU16(std::string_view text, bool* wellFormed = nullptr);
// UTF-16 to UTF-8 that keeps every unit: an unpaired surrogate is written as
// its own three bytes (the form host file names take for names a program may
// make on Windows). KzFromUtf8 reads it back.
std::string KzToWtf8(std::u16string_view text);
// The reverse of KzToWtf8: false for bytes that are not UTF-8 (a lone
// surrogate written as KzToWtf8 writes it comes back as itself).
bool KzFromUtf8(std::string_view text, std::u16string* out);
// Upper-cases ASCII letters: the case folding of object and registry names.
std::u16string KzUpcase(std::u16string_view text);
