// RtlInitUnicodeString, apart from the other counted-string helpers: the fuzz build compiles this
// source without compare hooks (kz_fuzz_machine_library in cmake/KzFuzz.cmake). Every registry
// call of a driver counts its value's or key's name here, a hook a character telling the fuzzer
// only that the character was not the terminator; the comparisons of strings' contents
// (RtlCompareUnicodeString and the conversions) keep theirs.
#include "platform/io/unicode_string.h"

#include <algorithm>

void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
    std::size_t length = 0;
    if (source != nullptr) {
        while (source[length] != 0) {
            ++length;
        }
    }
    // Strings longer than a UNICODE_STRING can count are cut, as the kernel's are.
    length = std::min<std::size_t>(length, 0x7FFE);
    destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
    destination->MaximumLength =
        source ? static_cast<USHORT>(destination->Length + sizeof(WCHAR)) : 0;
    destination->Buffer = const_cast<PWSTR>(source);
}
