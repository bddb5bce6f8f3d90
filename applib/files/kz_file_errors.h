// The two maps from Win32 error codes to the library's codes: one for file
// objects, one for file-system operations. A code neither map names becomes
// KZ_E_FAIL; 0 stays 0.
#pragma once

#include "applib/files/kz_file_results.h"
#include "platform/win32/win_types.h"

KzResult KzFileErrorFromWin32(DWORD error);
KzResult KzFileSystemErrorFromWin32(DWORD error);
