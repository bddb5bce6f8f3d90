#include "applib/files/kz_file_errors.h"

#include <algorithm>
#include <iterator>

namespace {

// One row a Win32 error: its code for file objects and for file-system
// operations.
struct ErrorRow {
    DWORD win32;
    KzResult file;
    KzResult fileSystem;
};

constexpr ErrorRow kRows[] = {
    {0, 0, 0},
    {2, KZ_E_FILE_NOT_FOUND, KZ_E_FS_NOT_FOUND},  // file not found
    {3, KZ_E_FILE_NOT_FOUND, KZ_E_FS_NOT_FOUND},  // path not found
    {4, KZ_E_FILE_TOO_MANY_OPEN, KZ_E_FS_ACCESS},
    {5, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},  // access denied
    {6, KZ_E_FILE_BAD_HANDLE, KZ_E_FAIL},
    {8, KZ_E_FILE_NO_MEMORY, KZ_E_FAIL},         // not enough memory
    {14, KZ_E_FILE_NO_MEMORY, KZ_E_FAIL},        // out of memory
    {15, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // invalid drive
    {17, KZ_E_FAIL, KZ_E_FS_OTHER_DEVICE},       // not the same device
    {19, KZ_E_FILE_WRITE_PROTECTED, KZ_E_FS_ACCESS},
    {20, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // bad unit
    {21, KZ_E_FILE_NOT_READY, KZ_E_FS_DEVICE},
    {25, KZ_E_FILE_SEEK, KZ_E_FS_DEVICE},
    {26, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},   // not a DOS disk
    {27, KZ_E_FILE_CORRUPT, KZ_E_FS_DEVICE},  // sector not found
    {29, KZ_E_FILE_WRITE_FAULT, KZ_E_FS_WRITE_FAULT},
    {30, KZ_E_FILE_READ_FAULT, KZ_E_FS_READ_FAULT},
    {32, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},  // sharing violation
    {33, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},  // lock violation
    {38, KZ_E_FILE_END, KZ_E_FAIL},
    {39, KZ_E_FILE_DISK_FULL, KZ_E_FS_DISK_FULL},
    {80, KZ_E_FILE_EXISTS, KZ_E_FS_EXISTS},
    {82, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},   // cannot make
    {108, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},  // drive locked
    {110, KZ_E_FILE_OPEN_FAILED, KZ_E_FS_ACCESS},
    {111, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // name too long for the buffer
    {123, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // invalid name
    {131, KZ_E_FILE_SEEK, KZ_E_FAIL},             // negative seek
    {132, KZ_E_FILE_SEEK, KZ_E_FS_SEEK_ON_DEVICE},
    {144, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // not a root folder
    {145, KZ_E_FAIL, KZ_E_FS_FOLDER_NOT_EMPTY},
    {148, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},      // path busy
    {161, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // bad path name
    {170, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},      // busy
    {183, KZ_E_FILE_EXISTS, KZ_E_FS_EXISTS},
    {206, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // file name too long
    {208, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // bad wildcards
    {267, KZ_E_FILE_BAD_NAME, KZ_E_FS_BAD_PATH},  // not a folder
    {1005, KZ_E_FILE_CORRUPT, KZ_E_FS_DEVICE},    // unrecognised volume
    {1006, KZ_E_FILE_CORRUPT, KZ_E_FS_DEVICE},    // file invalid
    {1112, KZ_E_FILE_ACCESS, KZ_E_FS_ACCESS},     // no media
    {1392, KZ_E_FILE_CORRUPT, KZ_E_FS_DEVICE},    // file corrupt
    {1393, KZ_E_FILE_CORRUPT, KZ_E_FS_DEVICE},    // disk corrupt
};

const ErrorRow* Find(DWORD error) {
    const auto* row = std::find_if(std::begin(kRows), std::end(kRows),
                                   [error](const ErrorRow& r) { return r.win32 == error; });
    return row != std::end(kRows) ? row : nullptr;
}

}  // namespace

KzResult KzFileErrorFromWin32(DWORD error) {
    const ErrorRow* row = Find(error);
    return row != nullptr ? row->file : KZ_E_FAIL;
}

KzResult KzFileSystemErrorFromWin32(DWORD error) {
    const ErrorRow* row = Find(error);
    return row != nullptr ? row->fileSystem : KZ_E_FAIL;
}
