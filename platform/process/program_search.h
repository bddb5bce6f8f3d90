// Internal to the process facility: finding the program a command line or a
// file names, as create_process.h describes.
#pragma once

#include <optional>
#include <string_view>

#include "platform/process/program_table.h"

// The program of an application name, or else of a command line's first part.
std::optional<KzProgram> KzFindProgramToRun(const KzProgramTable& table,
                                            std::u16string_view applicationName,
                                            std::u16string_view commandLine,
                                            std::u16string_view callerImagePath);
// The program a single name or path names (ShellExecute's file).
std::optional<KzProgram> KzFindProgramFile(const KzProgramTable& table, std::u16string_view file,
                                           std::u16string_view callerImagePath);
