// IKzFile: the library's file object, implemented on Win32 files (KzFile) and
// on a caller's buffer (KzMemoryFileStatic). Offsets and sizes are unsigned
// 64-bit; results are the codes of kz_file_results.h, and nothing throws.
//
// A window is a byte range of a larger file seen as a file of its own
// (SubFile): its base is where it starts, its length how far it reaches, 0
// meaning to the end of the file.
#pragma once

#include <cstdint>
#include <memory>

#include "applib/support/kz_string_ex.h"
#include "shared/kz_result.h"

inline constexpr int KZ_FILE_KIND_WIN32 = 1;
inline constexpr int KZ_FILE_KIND_MEMORY = 2;

// Seek origins.
inline constexpr int KZ_SEEK_CURRENT = 0;
inline constexpr int KZ_SEEK_START = 1;

// SubFile's length for "up to the end".
inline constexpr std::uint64_t KZ_FILE_TO_END = ~std::uint64_t{0};

class IKzFile {
  public:
    virtual ~IKzFile() = default;

    // KZ_FILE_KIND_WIN32 or KZ_FILE_KIND_MEMORY.
    virtual int Kind() const = 0;
    // Opens the file; `offset` is the file's position 0 from then on.
    virtual KzResult Open(bool readOnly, std::uint64_t offset, bool create, bool truncate) = 0;
    virtual KzResult Close() = 0;
    // The bytes moved; LastError tells why fewer than asked.
    virtual std::uint32_t Read(void* buffer, std::uint32_t count) = 0;
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count) = 0;
    // The code of the last read or write.
    virtual KzResult LastError() const = 0;
    // KZ_SEEK_START or KZ_SEEK_CURRENT.
    virtual KzResult Seek(std::uint64_t offset, int origin) = 0;
    virtual KzResult Tell(std::uint64_t* offset) = 0;
    virtual KzResult Size(std::uint64_t* size) = 0;
    // Ends the file at the current position.
    virtual KzResult Truncate() = 0;
    // A new, unopened file object over a window of this one (null when the
    // window cannot be made, or memory ran out).
    virtual std::unique_ptr<IKzFile> SubFile(std::uint64_t offset, std::uint64_t length) = 0;
    // The path; true when it is not empty.
    virtual bool Name(KzStringEx* path) const = 0;
};
