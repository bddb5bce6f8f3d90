// The installed files that carry a version resource, as the driver packages
// install them: each file's fixed version information, by path (paths compare
// as Windows compares them). While a sandbox is active (the machine's,
// platform/files/sandbox.h) the installed files are files of it too, and only
// a file that is there has a version; without one the store stands alone.
// The simulated machine owns one and makes it active.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/files.h"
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
    // A file with a version resource a.b.c.d (file and product version
    // alike), written into the active sandbox.
    void AddFile(std::string_view path, WORD a, WORD b, WORD c, WORD d);
    // A file without a version resource.
    void AddFileWithoutVersion(std::string_view path);
    void RemoveFile(std::string_view path);
    bool Exists(std::string_view path) const;
    // Nothing for a missing file; a record without version for a file that
    // has none (in the sandbox, any file the store did not install).
    std::optional<std::optional<VS_FIXEDFILEINFO>> Version(std::string_view path) const;

  private:
    mutable std::mutex lock_;
    // By full path in one case.
    std::map<std::u16string, std::optional<VS_FIXEDFILEINFO>> files_;
};

void KzFileStoreSetActive(KzFileStore* store);
KzFileStore* KzFileStoreActive();
