/*
 * Sends library text to the debugger and, when a console handle is set, also to that console.
 * Trace, hex dump and assertion reports each format a string and pass it through KzDMDebugOutput.
 * KzDMDebugOutput keeps in one process-wide state, with no lock, whether the last text ended a
 * line, so that the prefix is written only at line starts.
 */
#include "devmgr/support/kzdm_debug_output.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/module/module.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/win_user.h"

namespace {

struct DebugState {
    char prefix[256] = "KzDM: ";
    bool lineStart = true;
    HANDLE console = nullptr;
};

// The process's debug output state (unguarded, as the library keeps it).
DebugState g_state;

DebugState& State() {
    return g_state;
}

WORD ConsoleColour(std::uint32_t level) {
    // Level 1 gives attribute 2 (green), level 2 gives 4 (red), and any other level gives 7
    // (grey).
    return level == 1 ? 2 : level == 2 ? 4 : 7;
}

constexpr std::uint32_t kSlowDumpLength = 512;

}  // namespace

void KzDMDebugOutput(const char* text, std::uint32_t level) {
    DebugState& state = State();
    // The prefix goes out only at a line start, so a line sent in several pieces gets one prefix.
    if (state.prefix[0] != '\0' && state.lineStart) {
        OutputDebugStringA(state.prefix);
    }
    OutputDebugStringA(text);
    // Any newline in the text counts, not only a trailing one: after "a\nb" the next text still
    // counts as starting a line, though "b" was left open.
    state.lineStart = std::strchr(text, '\n') != nullptr;
    if (state.console != nullptr) {
        SetConsoleTextAttribute(state.console, ConsoleColour(level));
        DWORD written = 0;
        WriteConsoleA(state.console, text, static_cast<DWORD>(std::strlen(text)), &written,
                      nullptr);
    }
}

void KzDMTraceAt(const char* text, std::uint32_t level, const char* file, int line) {
    // The 30 extra bytes cover " (", ") : ", the line number's digits and the terminator.
    std::vector<char> buffer(std::strlen(text) + std::strlen(file) + 30);
    std::snprintf(buffer.data(), buffer.size(), "%s (%d) : %s", file, line, text);
    KzDMDebugOutput(buffer.data(), level);
}

void KzDMHexDump(const char* title, const std::uint8_t* data, std::uint32_t length) {
    char line[128];
    std::snprintf(line, sizeof line, "(%016llX) ",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(data)));
    KzDMDebugOutput(line, 0);
    // A title of 255 characters or more is replaced by the fixed heading.
    if (title != nullptr && std::strlen(title) < 255) {
        KzDMDebugOutput((std::string(title) + "\n").c_str(), 0);
    } else {
        KzDMDebugOutput("Buffer dump:\n", 0);
    }
    if (data == nullptr) {
        KzDMDebugOutput("<null>\n", 0);
        return;
    }
    std::string hex = "0000: ";
    std::string chars;
    // Prints the finished row, then starts the next with its offset in four hex digits; after byte
    // 15 the next row begins "0010: ".
    auto sendLine = [&](std::uint32_t nextOffset) {
        KzDMDebugOutput((hex + " " + chars + "\n").c_str(), 0);
        if (length > kSlowDumpLength) {
            Sleep(10);
        }
        char head[16];
        std::snprintf(head, sizeof head, "%04x: ", nextOffset);
        hex = head;
        chars.clear();
    };
    for (std::uint32_t i = 0; i < length; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X ", data[i]);
        hex += byte;
        chars.push_back(data[i] >= 32 && data[i] <= 126 ? static_cast<char>(data[i]) : '.');
        if (i % 16 == 15) {
            sendLine(i + 1);
        }
    }
    // A partial last row is padded with three spaces per missing byte so that its characters line
    // up: 20 bytes give one full row, then a row of 4 bytes and 12 pads.
    if (length % 16 != 0) {
        for (std::uint32_t pad = length % 16; pad < 16; ++pad) {
            hex += "   ";
        }
        sendLine(length);
    }
}

void KzDMAssertReport(const char* condition, const char* file, int line, const char* description) {
    // Saved first because the calls below can overwrite the last error; it is restored before
    // returning.
    const DWORD kept = GetLastError();
    const std::size_t size = (description ? std::strlen(description) : 0) + 1024;
    std::vector<char> text(size);
    char module[261] = "";
    GetModuleFileNameA(nullptr, module, 260);
    char message[128] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, kept, 0,
                   message, 127, nullptr);
    int used = std::snprintf(text.data(), size,
                             "**WARNING**: Assertion failed in: %-128.128s\n\tCond:\t%-128.128s\n"
                             "\tFile:\t%-128.128s\n\tLine:\t%-32d\n\tWin32:\t%-128.128s\n"
                             "\tDescriptions:\n",
                             module, condition ? condition : "", file ? file : "", line, message);
    // snprintf answers the length it wanted, which can exceed the buffer; clamping keeps the
    // description's write inside the vector.
    used = used < 0 ? 0 : std::min<int>(used, static_cast<int>(size) - 1);
    std::snprintf(text.data() + used, size - static_cast<std::size_t>(used), "%s\n",
                  description ? description : "");
    KzDMDebugOutput(text.data(), 2);
    switch (MessageBoxA(GetActiveWindow(), text.data(), "Assertion Failed!",
                        MB_ABORTRETRYIGNORE | MB_ICONHAND)) {
        case IDABORT:
            KzWinEndProcessNow(static_cast<UINT>(-1));
        case IDRETRY:
            DebugBreak();
            break;
        default:
            break;
    }
    SetLastError(kept);
}

void KzDMSetConsole(HANDLE console) {
    State().console = console;
}
