/*
 * Implements IKzFile on a Win32 handle, mapping between the caller's positions, which count from
 * Start() (window base plus open offset), and the physical file pointer cached in State::position.
 * Open computes that start and moves the handle there. Read and Write clamp to the window through
 * Allowed, while Seek is bounded by Size. Every sum of offsets goes through AddOffsets, so none
 * wraps. Win32 failures become library codes through KzFileErrorFromWin32; Read and Write report
 * theirs through LastError, and the rest return them.
 */
#include "applib/files/kz_file.h"

#include <limits>
#include <new>

#include "applib/files/kz_file_errors.h"
#include "platform/files/files.h"

namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
// The file pointer is a signed 64-bit value.
constexpr std::uint64_t kLargestPosition = static_cast<std::uint64_t>(INT64_MAX);

// a + b, or false when the sum would wrap.
bool AddOffsets(std::uint64_t a, std::uint64_t b, std::uint64_t* sum) {
    // Compares b with the room left above a instead of adding, since the sum itself could wrap.
    if (b > kLargest - a) {
        return false;
    }
    *sum = a + b;
    return true;
}

}  // namespace

KzFile::KzFile(const KzStringEx& path, std::uint64_t windowBase, std::uint64_t windowLength)
    : path_(path),
      windowBase_(windowBase),
      windowLength_(windowLength),
      state_(std::make_unique<State>()) {
    // Converted once here; Open refuses with KZ_E_FILE_BAD_NAME when this failed or the path is
    // empty.
    state_->pathFits = !path_.IsEmpty() && KzToWidePath(path_, &state_->widePath);
}

KzFile::~KzFile() {
    Close();
}

std::uint64_t KzFile::Start() const {
    // Open refused any offset for which this wraps.
    return windowBase_ + state_->openOffset;
}

std::uint64_t KzFile::WindowEnd() const {
    std::uint64_t end = kLargest;
    // A window that would pass the largest offset ends there instead of wrapping.
    return AddOffsets(windowBase_, windowLength_, &end) ? end : kLargest;
}

std::uint32_t KzFile::Allowed(std::uint32_t count) const {
    if (!HasWindow()) {
        return count;
    }
    const std::uint64_t end = WindowEnd();
    if (state_->position >= end) {
        return 0;
    }
    // Example: window base 100, length 50, position 140 and count 20 leave room for 10 bytes.
    const std::uint64_t room = end - state_->position;
    return room < count ? static_cast<std::uint32_t>(room) : count;
}

DWORD KzFile::MoveTo(std::uint64_t position) {
    // SetFilePointerEx takes a signed distance, so larger positions are refused before the cast,
    // and the cached position changes only after a successful move.
    if (position > kLargestPosition) {
        return ERROR_NEGATIVE_SEEK;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(position);
    if (!SetFilePointerEx(state_->handle, distance, nullptr, FILE_BEGIN)) {
        return GetLastError();
    }
    state_->position = position;
    return ERROR_SUCCESS;
}

DWORD KzFile::PhysicalSize(std::uint64_t* size) const {
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(state_->handle, &value)) {
        return GetLastError();
    }
    *size = static_cast<std::uint64_t>(value.QuadPart);
    return ERROR_SUCCESS;
}

KzResult KzFile::Open(bool readOnly, std::uint64_t offset, bool create, bool truncate) {
    // Closing first releases any handle left by an earlier Open on this object.
    Close();
    if (!state_->pathFits) {
        return KZ_E_FILE_BAD_NAME;
    }
    const DWORD attributes = GetFileAttributesW(state_->widePath.text);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return KZ_E_FILE_BAD_NAME;  // a folder where a file is expected
    }
    std::uint64_t start = 0;
    // Checked before CreateFileW, so a bad offset never leaves a handle behind.
    if (!AddOffsets(windowBase_, offset, &start) || start > kLargestPosition) {
        return KZ_E_FILE_SEEK;
    }
    const DWORD access = readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD share = readOnly ? FILE_SHARE_READ : 0;
    // Only a writable open may create the file; a read-only open always needs an existing one.
    const DWORD disposition = !readOnly && create ? OPEN_ALWAYS : OPEN_EXISTING;
    HANDLE handle =
        CreateFileW(state_->widePath.text, access, share, nullptr, disposition, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return KzFileErrorFromWin32(GetLastError());
    }
    state_->handle = handle;
    state_->openOffset = offset;
    state_->position = start;
    DWORD error = MoveTo(start);
    // SetEndOfFile cuts at the pointer, which MoveTo has just put at the open offset.
    if (error == ERROR_SUCCESS && !readOnly && truncate && !SetEndOfFile(handle)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        Close();  // not left half open
        return KzFileErrorFromWin32(error);
    }
    return 0;
}

KzResult KzFile::Close() {
    if (IsOpen()) {
        CloseHandle(state_->handle);
        state_->handle = INVALID_HANDLE_VALUE;
    }
    state_->position = 0;
    return 0;
}

std::uint32_t KzFile::Read(void* buffer, std::uint32_t count) {
    if (!IsOpen()) {
        state_->lastError = KZ_E_FILE_NOT_OPEN;
        return 0;
    }
    const std::uint32_t allowed = Allowed(count);
    DWORD moved = 0;
    // With no room left in the window, ReadFile is skipped and the call returns 0 with lastError
    // 0, as at the end of the file.
    if (allowed != 0 && !ReadFile(state_->handle, buffer, allowed, &moved, nullptr)) {
        state_->lastError = KzFileErrorFromWin32(GetLastError());
        return 0;
    }
    state_->lastError = 0;
    state_->position += moved;
    return moved;
}

std::uint32_t KzFile::Write(const void* buffer, std::uint32_t count) {
    if (!IsOpen()) {
        state_->lastError = KZ_E_FILE_NOT_OPEN;
        return 0;
    }
    const std::uint32_t allowed = Allowed(count);
    DWORD moved = 0;
    if (allowed != 0 && !WriteFile(state_->handle, buffer, allowed, &moved, nullptr)) {
        state_->lastError = KzFileErrorFromWin32(GetLastError());
        return 0;
    }
    state_->lastError = 0;
    state_->position += moved;
    return moved;
}

KzResult KzFile::Seek(std::uint64_t offset, int origin) {
    if (!IsOpen()) {
        return KZ_E_FILE_NOT_OPEN;
    }
    std::uint64_t target = 0;
    if (origin == KZ_SEEK_START) {
        // Start-relative offsets become physical ones here; KZ_SEEK_CURRENT adds to the physical
        // position.
        if (!AddOffsets(Start(), offset, &target)) {
            return KZ_E_FILE_SEEK;
        }
    } else if (origin == KZ_SEEK_CURRENT) {
        if (!AddOffsets(state_->position, offset, &target)) {
            return KZ_E_FILE_SEEK;
        }
    } else {
        return KZ_E_FILE_SEEK;  // no caller moves from the end
    }
    // A target equal to Start() plus the size, just past the last byte, is still allowed.
    std::uint64_t size = 0;
    if (const KzResult result = Size(&size); result != 0) {
        return result;
    }
    // Size is what lies between the start and the end of the data (and of
    // the window), so Start() + size does not wrap.
    if (target < Start() || target > Start() + size) {
        return KZ_E_FILE_SEEK;
    }
    const DWORD error = MoveTo(target);
    return error == ERROR_SUCCESS ? 0 : KzFileErrorFromWin32(error);
}

KzResult KzFile::Tell(std::uint64_t* offset) {
    if (!IsOpen()) {
        *offset = 0;
        return KZ_E_FILE_NOT_OPEN;
    }
    LARGE_INTEGER zero{};
    LARGE_INTEGER pointer{};
    // Reads the pointer from the handle rather than the cache, then stores it back so both agree.
    if (!SetFilePointerEx(state_->handle, zero, &pointer, FILE_CURRENT)) {
        *offset = 0;
        return KzFileErrorFromWin32(GetLastError());
    }
    state_->position = static_cast<std::uint64_t>(pointer.QuadPart);
    // A pointer before the start (moved there by someone else) reads as 0.
    *offset = state_->position > Start() ? state_->position - Start() : 0;
    return 0;
}

KzResult KzFile::Size(std::uint64_t* size) {
    *size = 0;
    if (!IsOpen()) {
        return KZ_E_FILE_NOT_OPEN;
    }
    std::uint64_t physical = 0;
    if (const DWORD error = PhysicalSize(&physical); error != ERROR_SUCCESS) {
        return KzFileErrorFromWin32(error);
    }
    // What lies from position 0 to the end of the data, or of the window
    // when it ends first: within a window opened at an offset that is the
    // window's length less the offset.
    std::uint64_t end = physical;
    // Example: in a 1000-byte file with window base 100 and length 500, opened at offset 50, the
    // end is 600, the start 150 and the size 450.
    if (HasWindow() && WindowEnd() < end) {
        end = WindowEnd();
    }
    *size = end > Start() ? end - Start() : 0;
    return 0;
}

KzResult KzFile::Truncate() {
    if (!IsOpen()) {
        return KZ_E_FILE_NOT_OPEN;
    }
    // Cuts the file at the current pointer, wherever it stands, without regard to the window.
    return SetEndOfFile(state_->handle) ? 0 : KzFileErrorFromWin32(GetLastError());
}

std::unique_ptr<IKzFile> KzFile::SubFile(std::uint64_t offset, std::uint64_t length) {
    if (length == KZ_FILE_TO_END) {
        length = 0;
    }
    if (HasWindow()) {
        // The offset counts from this window's base, not from the open offset.
        if (offset >= windowLength_) {
            return nullptr;  // nothing of this window is left for it
        }
        const std::uint64_t rest = windowLength_ - offset;
        if (length == 0 || length > rest) {
            length = rest;
        }
    }
    // Without a window the length passes through unchanged, so 0 still reaches to the end of the
    // file.
    std::uint64_t base = 0;
    if (!AddOffsets(windowBase_, offset, &base)) {
        return nullptr;
    }
    try {
        // new (std::nothrow) yields null when the object itself cannot be allocated.
        return std::unique_ptr<IKzFile>(new (std::nothrow) KzFile(path_, base, length));
    } catch (...) {
        return nullptr;  // the path's copy could not be allocated
    }
}

bool KzFile::Name(KzStringEx* path) const {
    *path = path_;
    // The path is copied even when it is empty; only the result tells the two cases apart.
    return !path_.IsEmpty();
}
