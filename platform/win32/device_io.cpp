// Opening devices and device interfaces, DeviceIoControl as IRPs of the
// calling process.
#include "platform/win32/device_io.h"

#include <cstring>
#include <string>

#include "platform/io/irp.h"
#include "platform/io/object_namespace.h"
#include "platform/io/unicode_string.h"
#include "platform/kernel/wait.h"
#include "platform/win32/device_database.h"
#include "platform/win32/user_process.h"

namespace {

// Type tag of device handles; DeviceIoControl accepts only handles whose object carries it.
OBJECT_TYPE g_fileType{"File"};

// The object behind a device handle: it owns one reference to the opened file object, dropped when
// the last reference to this wrapper goes.
class FileObject : public KzKernelObject {
  public:
    explicit FileObject(PFILE_OBJECT file) : KzKernelObject(&g_fileType), file_(file) {}
    ~FileObject() override { ObDereferenceObject(file_); }  // cleanup and close go out
    PFILE_OBJECT File() const { return file_; }

  private:
    PFILE_OBJECT file_;
};

// The device a name reaches, referenced: a device-interface path, or a name
// of the object namespace under \??\.
PDEVICE_OBJECT ReferenceTarget(std::string_view name) {
    if (name.substr(0, 4) == "\\\\?\\") {
        KzDeviceDatabase* database = KzDeviceDatabaseActive();
        return database ? database->ReferenceInterfaceTarget(name) : nullptr;
    }
    if (name.substr(0, 4) == "\\\\.\\") {
        KzObjectNamespace* ns = KzNamespaceActive();
        return ns ? ns->ReferenceDevice(u"\\??\\" + KzToU16(name.substr(4))) : nullptr;
    }
    return nullptr;
}

}  // namespace

DWORD KzWinErrorFromStatus(NTSTATUS status) {
    switch (status) {
        case STATUS_SUCCESS:
            return ERROR_SUCCESS;
        case STATUS_BUFFER_OVERFLOW:
            return ERROR_MORE_DATA;
        case STATUS_INVALID_PARAMETER:
            return ERROR_INVALID_PARAMETER;
        case STATUS_BUFFER_TOO_SMALL:
            return ERROR_INSUFFICIENT_BUFFER;
        case STATUS_INSUFFICIENT_RESOURCES:
            return ERROR_NOT_ENOUGH_MEMORY;
        case STATUS_OBJECT_NAME_NOT_FOUND:
            return ERROR_FILE_NOT_FOUND;
        case STATUS_DELETE_PENDING:
        case STATUS_ACCESS_DENIED:
            return ERROR_ACCESS_DENIED;
        case STATUS_NOT_SUPPORTED:
        case STATUS_NOT_IMPLEMENTED:
            return ERROR_NOT_SUPPORTED;
        case STATUS_INVALID_DEVICE_REQUEST:
            return 1;  // ERROR_INVALID_FUNCTION
        case STATUS_NO_SUCH_DEVICE:
        case STATUS_DEVICE_NOT_CONNECTED:
            return ERROR_DEVICE_NOT_CONNECTED;
        default:
            // Any status not listed becomes ERROR_GEN_FAILURE.
            return ERROR_GEN_FAILURE;
    }
}

HANDLE KzWinOpenDevice(std::string_view fileName, DWORD desiredAccess, DWORD creationDisposition,
                       DWORD flagsAndAttributes) {
    KzProcess* process = KzWinCurrentProcess();
    // Only opening an existing device, synchronously, is supported; other dispositions and
    // overlapped handles are refused before any lookup.
    if (creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if ((flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    PDEVICE_OBJECT target = ReferenceTarget(fileName);
    if (target == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status = KzIoOpenDevice(target, &file);
    // The lookup's reference is needed only across the open and is dropped whatever the open
    // answered.
    ObDereferenceObject(target);
    if (!NT_SUCCESS(status)) {
        SetLastError(KzWinErrorFromStatus(status));
        return INVALID_HANDLE_VALUE;
    }
    auto* object = new FileObject(file);
    HANDLE handle = process->OpenHandle(object, desiredAccess);
    // Drops the reference this function got from new, once the handle has been opened on the
    // object.
    KzObDereference(object);
    return handle;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
    // Zeroed first so every failure path reports no bytes.
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    if (overlapped != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Fails for a handle that is not a device handle opened by KzWinOpenDevice.
    auto file = KzWinReferenceHandle<FileObject>(device, &g_fileType);
    if (!file) {
        return FALSE;
    }
    if ((inBuffer == nullptr && inBufferSize != 0) ||
        (outBuffer == nullptr && outBufferSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The request goes to the device object the file object recorded when it was opened.
    PDEVICE_OBJECT top = file->File()->DeviceObject;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(ioControlCode, top, inBuffer, inBufferSize, outBuffer,
                                             outBufferSize, FALSE, &done, &iosb);
    if (irp == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    // Marks the request as coming from a program in user mode rather than from kernel code.
    irp->RequestorMode = UserMode;
    // Drivers see which open the request belongs to through the file object in their stack
    // location.
    IoGetNextIrpStackLocation(irp)->FileObject = file->File();
    // The I/O manager fills the status block and sets the event when the
    // request completes, whether at once or later.
    IoCallDriver(top, irp);
    // Blocks the calling thread until completion, with no timeout.
    KeWaitForSingleObject(&done, UserRequest, UserMode, FALSE, nullptr);
    // Warnings still report a count: STATUS_BUFFER_OVERFLOW with Information 8 sets the count to
    // 8, yet the call answers FALSE with ERROR_MORE_DATA; errors leave it 0.
    if (bytesReturned != nullptr && !NT_ERROR(iosb.Status)) {
        *bytesReturned = static_cast<DWORD>(iosb.Information);
    }
    if (!NT_SUCCESS(iosb.Status) || NT_WARNING(iosb.Status)) {
        SetLastError(KzWinErrorFromStatus(iosb.Status));
        return FALSE;
    }
    return TRUE;
}
