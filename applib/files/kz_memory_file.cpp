/*
 * Serves IKzFile reads from a caller's buffer that is never written. The constructor records the
 * bytes, and Open must come before any read, seek, tell or size, each of which checks open_. Read
 * copies from position_ up to size_ and records lastError_ on every call. SubFile builds a new
 * closed object that points into the same buffer.
 */
#include "applib/files/kz_memory_file.h"

#include <cstring>
#include <limits>
#include <new>

#include "applib/files/kz_file_results.h"

KzMemoryFileStatic::KzMemoryFileStatic(const void* buffer, std::uint64_t size)
    : size_(buffer != nullptr ? size : 0), buffer_(static_cast<const std::uint8_t*>(buffer)) {}

KzResult KzMemoryFileStatic::Open(bool readOnly, std::uint64_t offset, bool /*create*/,
                                  bool truncate) {
    if (open_) {
        return KZ_E_FILE_ALREADY_OPEN;
    }
    // Every writable or truncating open is refused; the create flag is ignored.
    if (!readOnly || truncate) {
        return KZ_E_FILE_ACCESS;
    }
    open_ = true;
    position_ = offset;
    return 0;
}

KzResult KzMemoryFileStatic::Close() {
    open_ = false;
    position_ = 0;
    return 0;
}

std::uint32_t KzMemoryFileStatic::Read(void* buffer, std::uint32_t count) {
    if (!open_) {
        lastError_ = KZ_E_FILE_NOT_OPEN;
        return 0;
    }
    if (count == 0) {
        lastError_ = 0;
        return 0;
    }
    // A seek past the end is allowed, and the read after it reports KZ_E_FILE_END.
    if (position_ >= size_) {
        lastError_ = KZ_E_FILE_END;
        return 0;
    }
    const std::uint64_t rest = size_ - position_;
    // Size 10, position 8, count 5: rest is 2, so 2 bytes are copied and the position becomes 10,
    // after which the next read reports KZ_E_FILE_END. The cast fits because rest is less than
    // count.
    const std::uint32_t n = rest < count ? static_cast<std::uint32_t>(rest) : count;
    std::memcpy(buffer, buffer_ + position_, n);
    position_ += n;
    lastError_ = 0;
    return n;
}

std::uint32_t KzMemoryFileStatic::Write(const void* /*buffer*/, std::uint32_t /*count*/) {
    lastError_ = open_ ? KZ_E_MEMORY_FILE_WRITE : KZ_E_FILE_NOT_OPEN;
    return 0;
}

KzResult KzMemoryFileStatic::Seek(std::uint64_t offset, int origin) {
    if (!open_) {
        return KZ_E_FILE_NOT_OPEN;
    }
    if (origin == KZ_SEEK_CURRENT) {
        constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
        // Position 10 plus the largest value stops at the largest value instead of wrapping to 9.
        position_ = offset > kLargest - position_ ? kLargest : position_ + offset;
    } else if (origin == KZ_SEEK_START) {
        position_ = offset;
    }
    return 0;
}

KzResult KzMemoryFileStatic::Tell(std::uint64_t* offset) {
    *offset = open_ ? position_ : 0;
    return open_ ? 0 : KZ_E_FILE_NOT_OPEN;
}

KzResult KzMemoryFileStatic::Size(std::uint64_t* size) {
    *size = open_ ? size_ : 0;
    return open_ ? 0 : KZ_E_FILE_NOT_OPEN;
}

KzResult KzMemoryFileStatic::Truncate() {
    return open_ ? KZ_E_FILE_ACCESS : KZ_E_FILE_NOT_OPEN;
}

std::unique_ptr<IKzFile> KzMemoryFileStatic::SubFile(std::uint64_t offset, std::uint64_t length) {
    if (offset > size_) {
        offset = size_;  // an empty file at the end, never past it
    }
    const std::uint64_t rest = size_ - offset;
    // Size 100, offset 40: a length of 0 or 80 gives the 60 bytes from 40; a length of 20 gives
    // 20.
    if (length == 0 || length == KZ_FILE_TO_END || length > rest) {
        length = rest;
    }
    // The nothrow new yields null when memory runs out, which is the interface's answer for a
    // failed window.
    return std::unique_ptr<IKzFile>(new (std::nothrow)
                                        KzMemoryFileStatic(buffer_ + offset, length));
}

bool KzMemoryFileStatic::Name(KzStringEx* path) const {
    path->Clear();
    return false;
}
