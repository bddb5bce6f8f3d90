// Internal to the Win32 stand-in's registry: what a key handle or a root
// names, shared by the key and the value calls.
#pragma once

#include <string>

#include "platform/registry/registry.h"
#include "platform/win32/win_types.h"

struct KzWinKey {
    KzRegistry* registry = nullptr;
    std::u16string path;  // the key's full path, as the program wrote it
    ACCESS_MASK access = 0;
    bool root = false;  // a predefined root: it always exists
};

// Resolves a root or an open key of the calling process: ERROR_SUCCESS,
// ERROR_INVALID_HANDLE (no such handle, or no machine registry) or
// ERROR_KEY_DELETED (the key went while the handle stayed open). With
// `needed`, a handle without all those rights answers ERROR_ACCESS_DENIED.
LSTATUS KzWinResolveKey(HKEY key, ACCESS_MASK needed, KzWinKey* out);

// The status code as the registry calls answer it.
inline LSTATUS KzWinRegStatus(DWORD error) {
    return static_cast<LSTATUS>(error);
}
