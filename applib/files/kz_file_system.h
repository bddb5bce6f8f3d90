// KzFileSystem: the library's operations on paths and folders, a stateless
// singleton. Paths are UTF-8; they reach the Win32 calls as UTF-16 of at most
// MAX_PATH - 1 characters, and a longer one is refused (never cut).
// Characters no path may hold: / * ? " < > |.
#pragma once

#include <cstdint>

#include "applib/support/kz_string_ex.h"
#include "shared/kz_result.h"

// The kinds and variants of GetSpecialFolder.
inline constexpr int KZ_FOLDER_TEMPORARY = 0;  // 0 the user's, 1 the Windows folder's Temp
inline constexpr int KZ_FOLDER_APP_DATA = 1;   // 1 the common one, else the user's roaming one
inline constexpr int KZ_FOLDER_DOCUMENTS = 2;  // 1 the common one, else the user's
inline constexpr int KZ_FOLDER_VARIANT_COMMON = 1;

class KzFileSystem {
  public:
    // fn(folder, name, is folder, context): false stops the search.
    using FindCallback = bool (*)(const KzStringEx& folder, const KzStringEx& name, bool isFolder,
                                  void* context);

    // Made on first use, gone at the program's exit.
    static KzFileSystem& Instance();

    bool IsFolder(const KzStringEx& path) const;
    // The length of the path's root: 3 for "C:\", that of "\\server\share\"
    // for a share (each name at least one character of none of the invalid
    // ones), 0 for anything else and for paths of at most 2 characters.
    static std::uint32_t PathKind(const WCHAR* path);
    // Makes the path full (its long form when it exists) and, with `strip`,
    // takes trailing backslashes off (never the root's). KZ_E_FS_BAD_PATH for
    // a path without a root or longer than the calls take,
    // KZ_E_FS_INVALID_CHARACTER for one with an invalid character.
    KzResult FullPath(KzStringEx& path, bool strip) const;
    // The special folder of a kind and variant (see above); folders of
    // application data and documents are made when missing.
    KzResult GetSpecialFolder(int kind, int variant, KzStringEx* path) const;
    // Deletes a file, read-only or not; a folder is KZ_E_FILE_BAD_NAME.
    KzResult DeleteFile(const KzStringEx& path) const;
    // Moves a file into a folder under its own name; never replaces a file.
    KzResult MoveToFolder(const KzStringEx& path, const KzStringEx& folder) const;
    // Calls back for each entry of the folder (not the dot entries, hidden or
    // system ones) and, when recursive, for those of its folders, but never
    // through a junction or link. KZ_E_SEARCH_STOPPED when the callback
    // stopped it, else the last sub-search's result.
    KzResult FindFiles(const KzStringEx& folder, bool recursive, FindCallback callback,
                       void* context) const;
    // Makes an empty file of a unique name in the folder (the temporary
    // folder when empty) with up to three characters of the prefix.
    KzResult TempFileName(const KzStringEx& folder, const KzStringEx& prefix,
                          KzStringEx* path) const;

  private:
    KzFileSystem() = default;
};
