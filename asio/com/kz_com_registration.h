// Registration of the in-process server: the class key under
// HKEY_CLASSES_ROOT\CLSID and the host-visible key under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO.
#pragma once

#include "platform/com/com.h"
#include "platform/win32/registry.h"

// Failures of the steps before the registry is written.
inline constexpr long KZ_REG_NO_MODULE = -101;
inline constexpr long KZ_REG_NO_MODULE_PATH = -102;
inline constexpr long KZ_REG_NO_CLSID_TEXT = -103;
inline constexpr long KZ_REG_NO_ANSI_CLSID = -104;

long RegisterComServer(const CLSID& clsid, const char* moduleName, const char* keyName,
                       const char* description, const char* threadingModel);
long UnregisterComServer(const CLSID& clsid, const char* moduleName, const char* keyName);
// Deletes a key and every key below it, deepest first; -1 when it cannot be opened.
long DeleteRegKeyTree(HKEY root, const char* subKey);
