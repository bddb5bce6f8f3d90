// KzMemoryFileStatic: IKzFile over a buffer the caller owns and keeps alive
// while the file (and every window of it) is used. It is only ever read:
// opening for writing or truncating is refused, and writes move nothing.
// Seeks are not bounded; reads stop at the end of the buffer.
#pragma once

#include <cstdint>
#include <memory>

#include "applib/files/kz_ifile.h"

class KzMemoryFileStatic : public IKzFile {
  public:
    KzMemoryFileStatic(const void* buffer, std::uint64_t size);

    int Kind() const override { return KZ_FILE_KIND_MEMORY; }
    KzResult Open(bool readOnly, std::uint64_t offset, bool create, bool truncate) override;
    KzResult Close() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    KzResult LastError() const override { return lastError_; }
    // KZ_SEEK_CURRENT adds, KZ_SEEK_START sets; another origin leaves the
    // position. A sum that would wrap stops at the largest position.
    KzResult Seek(std::uint64_t offset, int origin) override;
    KzResult Tell(std::uint64_t* offset) override;
    KzResult Size(std::uint64_t* size) override;
    KzResult Truncate() override;
    // A closed memory file over the rest of the buffer from `offset` (0 or
    // KZ_FILE_TO_END) or `length` bytes of it, never past its end.
    std::unique_ptr<IKzFile> SubFile(std::uint64_t offset, std::uint64_t length) override;
    bool Name(KzStringEx* path) const override;

  private:
    KzResult lastError_ = 0;
    bool open_ = false;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    const std::uint8_t* buffer_ = nullptr;
};
