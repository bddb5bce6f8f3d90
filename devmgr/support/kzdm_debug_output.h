// Debug output of the library: text to the debugger (each line led by the
// prefix "KzDM: ") and, when a console is set, to the console in a colour by
// level; file-and-line reports, hex dumps and assertion reports. No program
// of the package sets a console.
#pragma once

#include <cstdint>

#include "platform/win32/win_types.h"

void KzDMDebugOutput(const char* text, std::uint32_t level);
// "%s (%d) : %s" with file, line and text.
void KzDMTraceAt(const char* text, std::uint32_t level, const char* file, int line);
// The address, the title (or "Buffer dump:"), then lines of 16 bytes in hex
// with their characters; a dump over 512 bytes pauses 10 ms after each line.
void KzDMHexDump(const char* title, const std::uint8_t* data, std::uint32_t length);
// Reports a failed assertion to the debugger and in a message box (Abort
// ends the process at once with exit code -1, Retry breaks into the
// debugger, Ignore goes on); the calling thread's last error is kept.
void KzDMAssertReport(const char* condition, const char* file, int line, const char* description);
void KzDMSetConsole(HANDLE console);
