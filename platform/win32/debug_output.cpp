// The debugger sink, the console, message boxes, system message texts.
#include "platform/win32/debug_output.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/io/unicode_string.h"
#include "platform/win32/text_encoding.h"

namespace {

// Guards the three hooks; the debugger and console sinks are called while it is held, the answerer
// from a copy taken under it.
std::mutex g_lock;
KzDebuggerSink g_debugger;
KzConsoleSink g_console;
KzMessageBoxAnswerer g_answerer;
// Handed to the console sink with each write; it starts at 7 and changes only through
// SetConsoleTextAttribute, and is atomic so writes read it without g_lock.
std::atomic<WORD> g_consoleAttributes{7};

struct SystemText {
    DWORD code;
    const char* text;
};

// The error codes FormatMessageA can describe, each text ending in CR LF; any other code answers
// ERROR_MR_MID_NOT_FOUND.
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
    {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
    {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY,
     "Not enough memory resources are available to process this command.\r\n"},
    {ERROR_INVALID_DATA, "The data is invalid.\r\n"},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning.\r\n"},
    {ERROR_NOT_SUPPORTED, "The request is not supported.\r\n"},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
    {ERROR_NO_MORE_ITEMS, "No more data is available.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle.\r\n"},
};

// Only the button bits of the type count, so icon bits are ignored: MB_YESNO | MB_ICONHAND (0x14)
// reduces to 0x4 and answers IDNO, and any unlisted type answers IDOK.
int QuietAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_ABORTRETRYIGNORE:
            return IDIGNORE;
        case MB_OKCANCEL:
            return IDCANCEL;
        case MB_YESNO:
            return IDNO;
        default:
            return IDOK;
    }
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
    std::lock_guard<std::mutex> hold(g_lock);
    // A null text or an absent sink drops the output silently.
    if (g_debugger && text != nullptr) {
        g_debugger(text, false);
    }
}

void OutputDebugStringW(LPCWSTR text) {
    if (text != nullptr) {
        // The UTF-16 text is narrowed and passed on, so the sink only ever sees the narrow form;
        // the temporary lives until the call returns.
        OutputDebugStringA(KzWinNarrow(text).c_str());
    }
}

void DebugBreak() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_debugger) {
        g_debugger("", true);
    }
}

HANDLE GetStdHandle(DWORD which) {
    if (which != STD_OUTPUT_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return KZ_CONSOLE_OUTPUT_HANDLE;
}

BOOL WriteConsoleA(HANDLE console, const void* buffer, DWORD charsToWrite, LPDWORD charsWritten,
                   LPVOID) {
    if (console != KZ_CONSOLE_OUTPUT_HANDLE || (buffer == nullptr && charsToWrite != 0)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Exactly charsToWrite bytes are taken, embedded zeros included; a null buffer with a count of
    // 0 makes an empty write that still succeeds.
    const std::string text(static_cast<const char*>(buffer), charsToWrite);
    // Host standard output gets the text whether or not a console sink is installed.
    std::fwrite(text.data(), 1, text.size(), stdout);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_console) {
            g_console(text, g_consoleAttributes.load());
        }
    }
    if (charsWritten != nullptr) {
        *charsWritten = charsToWrite;
    }
    return TRUE;
}

BOOL WriteConsoleW(HANDLE console, const void* buffer, DWORD charsToWrite, LPDWORD charsWritten,
                   LPVOID reserved) {
    if (buffer == nullptr && charsToWrite != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Converted to UTF-8 first; WriteConsoleA then checks the handle and sets the error for a
    // wrong one.
    const std::string text =
        KzToUtf8(std::u16string_view(static_cast<const WCHAR*>(buffer), charsToWrite));
    // The narrow count differs from the caller's: the two UTF-16 units of "é" and "a" become three
    // UTF-8 bytes, so no count is asked for here.
    if (!WriteConsoleA(console, text.data(), static_cast<DWORD>(text.size()), nullptr, reserved)) {
        return FALSE;
    }
    if (charsWritten != nullptr) {
        *charsWritten = charsToWrite;  // counted in the caller's characters
    }
    return TRUE;
}

BOOL SetConsoleTextAttribute(HANDLE console, WORD attributes) {
    if (console != KZ_CONSOLE_OUTPUT_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    g_consoleAttributes.store(attributes);
    return TRUE;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    // The answerer is copied under the lock and called after releasing it, so an answerer may
    // itself show a box or replace the hook without deadlocking on the non-recursive mutex.
    KzMessageBoxAnswerer answerer;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        answerer = g_answerer;
    }
    return answerer ? answerer(text ? text : "", caption ? caption : "", type) : QuietAnswer(type);
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    return MessageBoxA(owner, text != nullptr ? KzWinNarrow(text).c_str() : nullptr,
                       caption != nullptr ? KzWinNarrow(caption).c_str() : nullptr, type);
}

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     void*) {
    // Only system texts copied into a caller's buffer are served; any other request fails with
    // ERROR_INVALID_PARAMETER.
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    for (const SystemText& entry : kSystemTexts) {
        if (entry.code == messageId) {
            const std::size_t length = std::strlen(entry.text);
            // The size must leave room for the terminating zero: "Access is denied.\r\n" is 19
            // characters, needs a size of at least 20 and then answers 19.
            if (size <= length) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(buffer, entry.text, length + 1);
            return static_cast<DWORD>(length);
        }
    }
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
}

void KzWinEndProcessNow(UINT exitCode) {
    std::fflush(stdout);
    // Only the low byte of the code survives, so 257 ends the host with 1; stdout is flushed first
    // because _Exit runs no handlers that would flush it.
    std::_Exit(static_cast<int>(exitCode & 0xFF));
}

void KzWinSetDebuggerSink(KzDebuggerSink sink) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_debugger = std::move(sink);
}

void KzWinSetConsoleSink(KzConsoleSink sink) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_console = std::move(sink);
}

void KzWinSetMessageBoxAnswerer(KzMessageBoxAnswerer answerer) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_answerer = std::move(answerer);
}
