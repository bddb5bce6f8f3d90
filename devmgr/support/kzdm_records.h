// The record layouts of the program the library runs in: one build of the
// library runs as a 32-bit or a 64-bit program, and asks which it is (a
// 32-bit program on the 64-bit system runs under WOW64) before it fills the
// size fields of the system's records.
#pragma once

#include "platform/win32/setupapi.h"
#include "platform/win32/system_info.h"

inline bool KzDMIs32BitProgram() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// cbSize of SP_DEVINFO_DATA and SP_DEVICE_INTERFACE_DATA.
inline DWORD KzDMDevInfoDataSize() {
    return KzDMIs32BitProgram() ? KZ_SP_DEVINFO_DATA_SIZE_32 : KZ_SP_DEVINFO_DATA_SIZE_64;
}

// cbSize of SP_DEVICE_INTERFACE_DETAIL_DATA_A.
inline DWORD KzDMInterfaceDetailSize() {
    return KzDMIs32BitProgram() ? KZ_SP_INTERFACE_DETAIL_SIZE_32 : KZ_SP_INTERFACE_DETAIL_SIZE_64;
}
