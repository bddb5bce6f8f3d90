// The machine's files as user programs read them here: there is no file
// system, only a store of the files a driver package installs, each with the
// fixed part of its version resource. The simulated machine owns one and makes
// it active. Paths compare without case.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win32/win_types.h"

typedef struct tagVS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

inline constexpr DWORD KZ_VS_FFI_SIGNATURE = 0xFEEF04BD;

class KzFileStore {
  public:
    // A file with a version resource a.b.c.d (file and product version alike).
    void AddFile(std::string_view path, WORD a, WORD b, WORD c, WORD d);
    // A file without a version resource.
    void AddFileWithoutVersion(std::string_view path);
    void RemoveFile(std::string_view path);
    bool Exists(std::string_view path) const;
    // Nothing for a missing file; a record without version for a file that has none.
    std::optional<std::optional<VS_FIXEDFILEINFO>> Version(std::string_view path) const;

  private:
    static std::string Key(std::string_view path);
    mutable std::mutex lock_;
    std::map<std::string, std::optional<VS_FIXEDFILEINFO>> files_;
};

void KzFileStoreSetActive(KzFileStore* store);
KzFileStore* KzFileStoreActive();

// The Windows directory of the simulated machine: "C:\Windows".
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);
