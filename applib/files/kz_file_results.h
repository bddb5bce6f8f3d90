// The library's codes for files and file-system operations: 0x80001xxx for
// file objects (IKzFile), 0x80006xxx for operations on paths and folders
// (KzFileSystem). The maps from Win32 errors are in kz_file_errors.h.
#pragma once

#include "shared/kz_user_results.h"

// File objects.
inline constexpr KzResult KZ_E_FILE_NOT_FOUND = 0x80001000u;
inline constexpr KzResult KZ_E_FILE_NO_SPECIAL_FOLDER = 0x80001002u;  // a folder lookup failed
inline constexpr KzResult KZ_E_FILE_ACCESS = 0x80001003u;  // access, sharing, a lock, no media
inline constexpr KzResult KZ_E_FILE_EXISTS = 0x80001004u;
inline constexpr KzResult KZ_E_FILE_DISK_FULL = 0x80001005u;
inline constexpr KzResult KZ_E_FILE_NO_MEMORY = 0x80001006u;
inline constexpr KzResult KZ_E_FILE_WRITE_PROTECTED = 0x80001007u;
inline constexpr KzResult KZ_E_FILE_READ_FAULT = 0x80001008u;
inline constexpr KzResult KZ_E_FILE_WRITE_FAULT = 0x80001009u;
inline constexpr KzResult KZ_E_FILE_END = 0x8000100Au;
inline constexpr KzResult KZ_E_FILE_OPEN_FAILED = 0x8000100Bu;
inline constexpr KzResult KZ_E_FILE_NOT_OPEN = 0x8000100Cu;
inline constexpr KzResult KZ_E_FILE_ALREADY_OPEN = 0x8000100Du;
inline constexpr KzResult KZ_E_FILE_TOO_MANY_OPEN = 0x8000100Eu;
inline constexpr KzResult KZ_E_FILE_BAD_HANDLE = 0x8000100Fu;
inline constexpr KzResult KZ_E_FILE_SEEK = 0x80001010u;
inline constexpr KzResult KZ_E_FILE_CORRUPT = 0x80001012u;  // bad sector, volume or file
inline constexpr KzResult KZ_E_FILE_NOT_READY = 0x80001013u;
// A bad drive, name or path; also a folder where a file is expected, an
// empty path and a path longer than the calls take.
inline constexpr KzResult KZ_E_FILE_BAD_NAME = 0x80001017u;

// File-system operations.
inline constexpr KzResult KZ_E_FS_NOT_FOUND = 0x80006000u;
inline constexpr KzResult KZ_E_FS_BAD_PATH = 0x80006001u;  // also a path too long
inline constexpr KzResult KZ_E_FS_INVALID_CHARACTER = 0x80006002u;
inline constexpr KzResult KZ_E_FS_DEVICE = 0x80006003u;  // not ready, seek, a damaged volume
inline constexpr KzResult KZ_E_FS_ACCESS = 0x80006004u;
inline constexpr KzResult KZ_E_FS_EXISTS = 0x80006005u;
inline constexpr KzResult KZ_E_FS_READ_FAULT = 0x80006006u;
inline constexpr KzResult KZ_E_FS_WRITE_FAULT = 0x80006007u;
inline constexpr KzResult KZ_E_FS_DISK_FULL = 0x80006008u;
inline constexpr KzResult KZ_E_FS_SEEK_ON_DEVICE = 0x80006009u;
inline constexpr KzResult KZ_E_FS_FOLDER_NOT_EMPTY = 0x8000600Au;
inline constexpr KzResult KZ_E_FS_OTHER_DEVICE = 0x8000600Bu;

// A folder search that its callback stopped.
inline constexpr KzResult KZ_E_SEARCH_STOPPED = 0x80000004u;
// A write to a memory file, which is read only.
inline constexpr KzResult KZ_E_MEMORY_FILE_WRITE = 0x80000005u;
// GetSpecialFolder of a kind it does not know.
inline constexpr KzResult KZ_E_UNKNOWN_FOLDER_KIND = 0xFFFFFFFFu;
