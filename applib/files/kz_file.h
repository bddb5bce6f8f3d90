// KzFile: IKzFile on a Win32 file handle, optionally over a window of the
// file. The path is kept as given (UTF-8) and as the UTF-16 text the calls
// take; a path that does not fit that text is refused when the file is
// opened, never cut to a different path.
//
// Positions are physical (from the start of the file). Opening at an offset
// makes base + offset the file's position 0. A window with a length limits
// reads, writes, seeks and the size to [base, base + length); with length 0
// it reaches to the end of the file.
#pragma once

#include <cstdint>
#include <memory>

#include "applib/files/kz_ifile.h"
#include "applib/files/kz_wide_path.h"
#include "platform/win32/win_types.h"

class KzFile : public IKzFile {
  public:
    explicit KzFile(const KzStringEx& path, std::uint64_t windowBase = 0,
                    std::uint64_t windowLength = 0);
    ~KzFile() override;
    KzFile(const KzFile&) = delete;
    KzFile& operator=(const KzFile&) = delete;

    int Kind() const override { return KZ_FILE_KIND_WIN32; }
    // Read only: read access, others may read too. Else read and write
    // access, nobody else; `create` makes a missing file, `truncate` ends the
    // file at the offset.
    KzResult Open(bool readOnly, std::uint64_t offset, bool create, bool truncate) override;
    KzResult Close() override;
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    KzResult LastError() const override { return state_->lastError; }
    // Fails with KZ_E_FILE_SEEK (the position kept) for a target past the
    // end of the data or outside the window, one that would wrap, or another
    // origin.
    KzResult Seek(std::uint64_t offset, int origin) override;
    KzResult Tell(std::uint64_t* offset) override;
    KzResult Size(std::uint64_t* size) override;
    KzResult Truncate() override;
    // KZ_FILE_TO_END counts as 0. Inside a window with a length, a length of
    // 0 or one that passes the window's end reaches to the window's end; an
    // offset at or past that end, or one that would wrap, makes nothing.
    std::unique_ptr<IKzFile> SubFile(std::uint64_t offset, std::uint64_t length) override;
    bool Name(KzStringEx* path) const override;

    std::uint64_t WindowBase() const { return windowBase_; }
    std::uint64_t WindowLength() const { return windowLength_; }

  private:
    struct State {
        KzWidePath widePath;
        bool pathFits = false;  // the path converted whole and not empty
        HANDLE handle = INVALID_HANDLE_VALUE;
        std::uint64_t openOffset = 0;
        KzResult lastError = 0;
        std::uint64_t position = 0;  // physical
    };

    bool IsOpen() const { return state_->handle != INVALID_HANDLE_VALUE; }
    bool HasWindow() const { return windowLength_ != 0; }
    // Where position 0 of the open file is.
    std::uint64_t Start() const;
    // The end of the window (physical), saturated at the largest offset.
    std::uint64_t WindowEnd() const;
    // How many of `count` bytes a transfer at the current position may move.
    std::uint32_t Allowed(std::uint32_t count) const;
    // Moves the file pointer to a physical position.
    DWORD MoveTo(std::uint64_t position);
    // The physical size of the file, or a Win32 error.
    DWORD PhysicalSize(std::uint64_t* size) const;

    KzStringEx path_;
    std::uint64_t windowBase_ = 0;
    std::uint64_t windowLength_ = 0;
    std::unique_ptr<State> state_;
};
