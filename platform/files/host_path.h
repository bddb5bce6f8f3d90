// For the platform's own use, not a Win32 call: the host file behind a path
// of the active sandbox, so that what a program names by its simulated path
// (a module it loads) can be read from the host file. The path is read as a
// file call reads it, relative to the calling process's current folder.
#pragma once

#include <string>
#include <string_view>

// The host path of the file or folder, or empty with the last error set as
// a file call would set it (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND...).
std::string KzFilesHostPath(std::u16string_view path);
