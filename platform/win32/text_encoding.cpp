// Code-page conversions and the A/W text helpers, over the platform's one
// UTF-8/UTF-16 conversion (platform/io/unicode_string.h).
#include "platform/win32/text_encoding.h"

#include <cstring>

#include "platform/io/unicode_string.h"

namespace {

// Only these three pages are accepted, and all three are converted as UTF-8. Callers refuse any
// other page with ERROR_INVALID_PARAMETER.
bool KnownCodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// `text` must be non-null and zero-terminated, and the count leaves out the zero.
std::size_t WideLength(LPCWSTR text) {
    std::size_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// Copies `converted` into the caller's buffer as the two conversion calls do:
// the size needed when the buffer size is 0, else the units written or 0 with
// ERROR_INSUFFICIENT_BUFFER.
template <typename Char, typename Text>
int Deliver(const Text& converted, Char* buffer, int size) {
    // The result is an int, so a longer conversion is refused rather than cut short.
    if (converted.size() > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    // A size of 0 only asks for the count; `buffer` is not touched and may be null.
    if (size == 0) {
        return needed;
    }
    // A null buffer with a nonzero size fails like a small one. For example, 6 units into a size
    // of 5 gives 0, and nothing is written.
    if (buffer == nullptr || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, converted.data(), converted.size() * sizeof(Char));
    return needed;
}

}  // namespace

// Of `flags`, only MB_ERR_INVALID_CHARS changes the result.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                        LPWSTR wide, int wideLength) {
    if (!KnownCodePage(codePage) || multiByte == nullptr || multiByteLength == 0 ||
        multiByteLength < -1 || wideLength < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the zero is part of the input, so it is converted and counted. An explicit length
    // adds no zero.
    const std::size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1
                                                     : static_cast<std::size_t>(multiByteLength);
    bool wellFormed = true;
    const std::u16string converted = KzUtf8ToU16(std::string_view(multiByte, length), &wellFormed);
    // Without the flag, ill-formed input is returned as KzUtf8ToU16 converted it.
    if (!wellFormed && (flags & MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return Deliver(converted, wide, wideLength);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, BOOL* usedDefaultChar) {
    if (!KnownCodePage(codePage) || wide == nullptr || wideLength == 0 || wideLength < -1 ||
        multiByteLength < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // UTF-8 has a character for everything: a default character is never used
    // (Windows refuses one for CP_UTF8; for the ANSI page it is simply unused).
    if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefaultChar != nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Set to FALSE before converting, because no character is ever replaced by the default.
    if (usedDefaultChar != nullptr) {
        *usedDefaultChar = FALSE;
    }
    const std::size_t length =
        wideLength == -1 ? WideLength(wide) + 1 : static_cast<std::size_t>(wideLength);
    bool wellFormed = true;
    const std::string converted = KzToUtf8(std::u16string_view(wide, length), &wellFormed);
    if (!wellFormed && (flags & WC_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return Deliver(converted, multiByte, multiByteLength);
}

// A null pointer gives an empty string.
std::u16string KzWinWide(LPCSTR text) {
    return text == nullptr ? std::u16string() : KzUtf8ToU16(text);
}

// A null pointer gives an empty string through KzWinWideView.
std::string KzWinNarrow(LPCWSTR text) {
    return KzToUtf8(KzWinWideView(text));
}

std::u16string_view KzWinWideView(LPCWSTR text) {
    return text == nullptr ? std::u16string_view() : std::u16string_view(text, WideLength(text));
}

// `capacity` counts the terminating zero, so 5 units need a capacity of 6. On failure nothing is
// written and no last error is set.
bool KzWinCopyOut(std::u16string_view text, LPWSTR buffer, DWORD capacity) {
    if (buffer == nullptr || text.size() >= capacity) {
        return false;
    }
    std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
    buffer[text.size()] = 0;
    return true;
}

// The same rule holds for bytes: `capacity` includes the '\0'.
bool KzWinCopyOut(std::string_view text, LPSTR buffer, DWORD capacity) {
    if (buffer == nullptr || text.size() >= capacity) {
        return false;
    }
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return true;
}
