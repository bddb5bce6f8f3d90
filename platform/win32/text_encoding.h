// Text in the stand-in's calls. Each call with text has a W form (UTF-16,
// WCHAR) and an A form; the narrow text of the A forms is UTF-8 (the machine's
// ANSI code page is UTF-8, as on Windows with code page 65001 for the
// system). Every pair shares one implementation: the A form converts with the
// helpers below (platform/io/unicode_string.h does the decoding) and calls
// the same code as the W form.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win_types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
inline constexpr DWORD ERROR_NO_UNICODE_TRANSLATION = 1113;

// CP_ACP, CP_THREAD_ACP and CP_UTF8 only (ERROR_INVALID_PARAMETER otherwise).
// A length of -1 converts up to and including the terminating zero; an output
// size of 0 answers the size needed; a buffer too small answers 0 with
// ERROR_INSUFFICIENT_BUFFER. Ill-formed input becomes U+FFFD, or fails with
// ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                        LPWSTR wide, int wideLength);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                        int multiByteLength, LPCSTR defaultChar, BOOL* usedDefaultChar);

// Internal to the stand-in: the text of an A call as UTF-16, of a W call as
// UTF-8, and a view of a W call's terminated text (null gives empty text).
std::u16string KzWinWide(LPCSTR text);
std::string KzWinNarrow(LPCWSTR text);
std::u16string_view KzWinWideView(LPCWSTR text);

// Internal to the stand-in: copies a text with its terminating zero into a
// caller's buffer of `capacity` characters; false (nothing copied) when the
// text and its zero do not fit.
bool KzWinCopyOut(std::u16string_view text, LPWSTR buffer, DWORD capacity);
bool KzWinCopyOut(std::string_view text, LPSTR buffer, DWORD capacity);
