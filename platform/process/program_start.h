// Internal to the process facility: starting a program that was found, for
// CreateProcess and ShellExecute alike.
#pragma once

#include <string>

#include "platform/process/create_process.h"

// Starts the program in a new process with the command line; answers
// ERROR_SUCCESS with the process and main-thread handles opened in the
// calling process, or the error.
DWORD KzStartProgram(const KzProgram& program, std::u16string commandLine,
                     PROCESS_INFORMATION* information);
