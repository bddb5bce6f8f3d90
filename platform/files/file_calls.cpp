// Opening, reading, writing, seeking and sizing files: the handle calls.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <memory>
#include <mutex>

#include "platform/files/file_call.h"
#include "platform/files/files.h"
#include "platform/io/unicode_string.h"
#include "platform/win32/device_io.h"
#include "platform/win32/user_process.h"

namespace {

// Every FileObject is built with this type, and Reference names it when it looks a handle up.
OBJECT_TYPE g_fileType{"File"};

// A file handle's object: the open file and its position.
class FileObject : public KzKernelObject {
  public:
    // The object takes ownership of the opened sandbox file and keeps it for its whole life.
    explicit FileObject(std::unique_ptr<KzSandboxFile> file)
        : KzKernelObject(&g_fileType), file_(std::move(file)) {}
    const KzSandboxFile& File() const { return *file_; }
    // Seek, ReadFile, WriteFile and SetEndOfFile hold it for the whole call; GetFileSize,
    // GetFileSizeEx and FlushFileBuffers do not take it.
    std::mutex lock;         // guards the position across a call
    // It may lie past the end of the file, because Seek allows that; a read there gets 0 bytes and
    // a write there extends the file.
    ULONGLONG position = 0;  // the next read or write starts here

  private:
    std::unique_ptr<KzSandboxFile> file_;
};

using FileRef = KzObRef<FileObject>;

FileRef Reference(HANDLE handle) {
    return KzWinReferenceHandle<FileObject>(handle, &g_fileType);
}

// Space, quota and file-size errors become ERROR_DISK_FULL and EINVAL becomes
// ERROR_INVALID_PARAMETER; any other errno becomes ERROR_GEN_FAILURE.
DWORD HostIoError(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return ERROR_DISK_FULL;
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// The file a ReadFile or WriteFile goes to, once the checks they share
// passed; null with the last error set.
FileRef ForTransfer(HANDLE handle, const void* buffer, DWORD count, LPDWORD done,
                    LPOVERLAPPED overlapped, bool write) {
    // The count is cleared before any check, so every failing call still reports 0 bytes.
    if (done != nullptr) {
        *done = 0;
    }
    FileRef object = Reference(handle);
    if (!object) {
        return object;
    }
    DWORD error = ERROR_SUCCESS;
    // The checks run in this order, and the first one that fails sets the error. A null buffer is
    // accepted when the count is 0.
    if (overlapped != nullptr) {
        error = ERROR_NOT_SUPPORTED;
    } else if (done == nullptr) {
        error = ERROR_INVALID_PARAMETER;
    } else if (buffer == nullptr && count != 0) {
        error = ERROR_INVALID_USER_BUFFER;
    } else if (!(write ? object->File().CanWrite() : object->File().CanRead())) {
        error = ERROR_ACCESS_DENIED;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FileRef();
    }
    return object;
}

// A handle's file when the handle may write; else null with the last error set.
FileRef Writable(HANDLE handle) {
    FileRef object = Reference(handle);
    if (object && !object->File().CanWrite()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FileRef();
    }
    return object;
}

// The size comes from the host on each call through fstat and is never cached, so writes made
// through other handles to the same file show up.
bool FileSize(const FileObject& object, ULONGLONG* size) {
    struct stat st {};
    if (fstat(object.File().Descriptor(), &st) != 0) {
        SetLastError(HostIoError(errno));
        return false;
    }
    *size = static_cast<ULONGLONG>(st.st_size);
    return true;
}

// Moves the file pointer, to at most `limit`; the new position, or false
// with the last error.
bool Seek(HANDLE handle, LONGLONG distance, DWORD method, ULONGLONG limit, ULONGLONG* position) {
    FileRef object = Reference(handle);
    if (!object) {
        return false;
    }
    std::lock_guard<std::mutex> hold(object->lock);
    ULONGLONG base = 0;
    switch (method) {
        case FILE_BEGIN:
            break;
        case FILE_CURRENT:
            base = object->position;
            break;
        case FILE_END:
            if (!FileSize(*object, &base)) {
                return false;
            }
            break;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
    }
    const auto start = static_cast<LONGLONG>(base);
    // Example: a start of 4 with a distance of -6 gives 4 < 6, so the call answers
    // ERROR_NEGATIVE_SEEK and the position is left as it was.
    if (distance < 0 && start < -distance) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    // The overflow test comes before the sum is formed. Example: without a high half the limit is
    // 0xFFFFFFFE, so a start of 0xFFFFFFF0 moved by 0x20 is refused with ERROR_INVALID_PARAMETER.
    if ((distance > 0 && start > std::numeric_limits<LONGLONG>::max() - distance) ||
        static_cast<ULONGLONG>(start + distance) > limit) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The position changes only after every check has passed, so any failing seek leaves it
    // untouched.
    object->position = static_cast<ULONGLONG>(start + distance);
    *position = object->position;
    return true;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    KzWinCurrentProcess();
    // TRUNCATE_EXISTING is refused unless the access mask includes one of these write rights.
    const bool writes =
        (desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    if (fileName == nullptr || creationDisposition < CREATE_NEW ||
        creationDisposition > TRUNCATE_EXISTING ||
        (creationDisposition == TRUNCATE_EXISTING && !writes)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const KzWinFilePath path = KzWinParseFilePath(fileName, KzFilesCurrentFolder());
    // Devices are routed here, before KzFilesReach, which would otherwise turn a device target
    // into ERROR_FILE_NOT_FOUND. The overlapped check below therefore never applies to devices.
    if (path.error == ERROR_SUCCESS && path.target == KzWinTarget::Device) {
        return KzWinOpenDevice(KzToUtf8(path.full), desiredAccess, creationDisposition,
                               flagsAndAttributes);
    }
    KzFileSandbox* sandbox = KzFilesReach(path);
    if (sandbox == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    KzSandboxOpen opened =
        sandbox->OpenFile(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    if (opened.error != ERROR_SUCCESS) {
        SetLastError(opened.error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE handle = KzWinOpenNewObject(new FileObject(std::move(opened.file)), desiredAccess);
    // Even on success the sandbox's last error is passed on, for example ERROR_ALREADY_EXISTS when
    // an existing file is opened.
    SetLastError(opened.lastError);
    return handle;
}

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
    std::u16string wide;
    // A null name is passed through so that CreateFileW reports ERROR_INVALID_PARAMETER; text that
    // is not valid UTF-8 answers ERROR_INVALID_NAME.
    if (fileName != nullptr && !KzFromUtf8(fileName, &wide)) {
        SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(fileName ? wide.c_str() : nullptr, desiredAccess, shareMode, attributes,
                       creationDisposition, flagsAndAttributes, templateFile);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    FileRef object = ForTransfer(file, buffer, bytesToRead, bytesRead, overlapped, false);
    if (!object) {
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(object->lock);
    DWORD done = 0;
    // pread works at position + done and leaves the descriptor's own offset alone. Example: with 5
    // bytes, position 3 and a request for 8, pread returns 2 and then 0, so done is 2 and the
    // position becomes 5.
    while (done < bytesToRead) {
        const ssize_t n = pread(object->File().Descriptor(), static_cast<char*>(buffer) + done,
                                bytesToRead - done, static_cast<off_t>(object->position + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            SetLastError(HostIoError(errno));
            // On a host error the position does not move and *bytesRead stays 0, even if earlier
            // passes of the loop read bytes.
            return FALSE;
        }
        if (n == 0) {
            break;  // the end: a short read, not a failure
        }
        done += static_cast<DWORD>(n);
    }
    object->position += done;
    *bytesRead = done;
    return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    FileRef object = ForTransfer(file, buffer, bytesToWrite, bytesWritten, overlapped, true);
    if (!object) {
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(object->lock);
    DWORD done = 0;
    while (done < bytesToWrite) {
        const ssize_t n =
            pwrite(object->File().Descriptor(), static_cast<const char*>(buffer) + done,
                   bytesToWrite - done, static_cast<off_t>(object->position + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A failed write still advances the position by the bytes already written and reports
        // them, unlike ReadFile. A pwrite that returns 0 is taken as a full disk.
        if (n <= 0) {
            object->position += done;
            *bytesWritten = done;
            SetLastError(n < 0 ? HostIoError(errno) : ERROR_DISK_FULL);
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    object->position += done;
    *bytesWritten = done;
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
    LONGLONG move = distance;
    // Without the high half the answer must fit 32 bits and differ from the failure value.
    ULONGLONG limit = INVALID_SET_FILE_POINTER - 1;
    // Example: a high half of 1 with a low half of 0 gives a move of 0x100000000. Without a high
    // half the LONG distance is sign-extended.
    if (distanceHigh != nullptr) {
        move =
            static_cast<LONGLONG>(static_cast<ULONGLONG>(static_cast<ULONG>(*distanceHigh)) << 32 |
                                  static_cast<ULONG>(distance));
        limit = std::numeric_limits<LONGLONG>::max();
    }
    ULONGLONG position = 0;
    if (!Seek(file, move, moveMethod, limit, &position)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<LONG>(position >> 32);
    }
    SetLastError(ERROR_SUCCESS);  // tells a position of 0xFFFFFFFF from a failure
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod) {
    ULONGLONG position = 0;
    // There is no 32-bit limit here, so the whole signed 64-bit range is available, and
    // newPosition may be null.
    if (!Seek(file, distance.QuadPart, moveMethod, std::numeric_limits<LONGLONG>::max(),
              &position)) {
        return FALSE;
    }
    if (newPosition != nullptr) {
        newPosition->QuadPart = static_cast<LONGLONG>(position);
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
    FileRef object = Reference(file);
    ULONGLONG size = 0;
    if (!object || !FileSize(*object, &size)) {
        return INVALID_FILE_SIZE;
    }
    // With a null sizeHigh the high half is dropped: a size of 0x100000010 answers 0x10.
    if (sizeHigh != nullptr) {
        *sizeHigh = static_cast<DWORD>(size >> 32);
    }
    SetLastError(ERROR_SUCCESS);  // tells a size whose low half is 0xFFFFFFFF from a failure
    return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
    FileRef object = Reference(file);
    if (!object) {
        return FALSE;
    }
    // The handle is checked before the pointer, so a bad handle reports its error even when size
    // is null.
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ULONGLONG bytes = 0;
    if (!FileSize(*object, &bytes)) {
        return FALSE;
    }
    size->QuadPart = static_cast<LONGLONG>(bytes);
    return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
    // Access is checked before the lock is taken. The position stays where it is, and a position
    // past the end extends the file, because ftruncate fills the gap with zeros.
    FileRef object = Writable(file);
    if (!object) {
        return FALSE;
    }
    std::lock_guard<std::mutex> hold(object->lock);
    if (ftruncate(object->File().Descriptor(), static_cast<off_t>(object->position)) != 0) {
        SetLastError(HostIoError(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    FileRef object = Writable(file);
    if (!object) {
        return FALSE;
    }
    // fdatasync writes the file's data to host storage; failures are mapped through HostIoError.
    if (fdatasync(object->File().Descriptor()) != 0) {
        SetLastError(HostIoError(errno));
        return FALSE;
    }
    return TRUE;
}
