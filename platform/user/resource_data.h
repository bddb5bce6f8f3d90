// A module's resources as raw data, found through its handle: FindResourceW
// by name and type, LoadResource, LockResource and SizeofResource, as a
// program reads a picture or its own version resource. The types served are
// "PNG" (by name, without regard to case) and RT_VERSION (id 1), from the
// module's resource table (resources.h). Handles are tokens of the calling
// process; the data stays valid while the module is loaded.
#pragma once

#include "platform/user/resources.h"

typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;

#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_RCDATA MAKEINTRESOURCEW(10)

// Null with ERROR_RESOURCE_DATA_NOT_FOUND (no table), ERROR_RESOURCE_TYPE_NOT_FOUND
// or ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
// The first byte of the resource, or null for a handle LoadResource did not give.
LPVOID LockResource(HGLOBAL resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// Resources need no freeing: FALSE, as on Windows.
BOOL FreeResource(HGLOBAL resource);

// The version resource of a module's table in Windows' layout, or empty.
std::vector<std::uint8_t> KzUserVersionBlock(const KzVersionResource& version);
