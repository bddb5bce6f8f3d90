// RtlInitUnicodeString, in a source of its own: the fuzz builds compile it without the compare
// hooks (cmake/KzFuzz.cmake), as every registry call and most other calls of the drivers make a
// counted string of a name this way, and its scan compares each character with the end.
#include "platform/io/unicode_string.h"

#include <algorithm>
#include <cstddef>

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
