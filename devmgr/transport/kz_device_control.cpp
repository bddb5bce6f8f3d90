/*
 * Holds one Win32 device handle and sends every control request through Exchange, a synchronous
 * DeviceIoControl on that handle. Open must succeed first: the Control methods use handle_ as it
 * is and never open it. Open chooses a fixed path or the first present interface of a class, by
 * whether path_ was set. The public Control variants differ only in which buffers and lengths they
 * pass to Exchange and whether the returned byte count reaches the caller. The destructor closes
 * the handle.
 */
#include "devmgr/transport/kz_device_control.h"

#include <cstddef>
#include <vector>

#include "devmgr/support/kzdm_records.h"

KzDeviceControl::KzDeviceControl(const char* fixedPath) : path_(fixedPath) {}

KzDeviceControl::KzDeviceControl(const GUID& interfaceClass) : interfaceClass_(interfaceClass) {}

KzDeviceControl::~KzDeviceControl() {
    Close();
}

bool KzDeviceControl::Open() {
    if (IsOpen()) {
        return true;
    }
    // The GUID constructor leaves path_ null, so it takes interface index 0; both calls get a null
    // error pointer, so the cause of a failure is lost.
    handle_ =
        path_ != nullptr ? OpenPath(path_, nullptr) : OpenInterface(interfaceClass_, 0, nullptr);
    return IsOpen();
}

bool KzDeviceControl::Close() {
    if (!IsOpen()) {
        return false;
    }
    CloseHandle(handle_);
    // Resetting the handle makes IsOpen false, so a second Close answers false and Open opens
    // again.
    handle_ = INVALID_HANDLE_VALUE;
    return true;
}

HANDLE KzDeviceControl::OpenPath(const char* path, DWORD* error) {
    HANDLE handle =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE && error != nullptr) {
        *error = GetLastError();
    }
    return handle;
}

HANDLE KzDeviceControl::OpenInterface(const GUID& interfaceClass, DWORD index, DWORD* error) {
    DWORD failure = ERROR_SUCCESS;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Lists only devices that are present and expose the interface class, so `index` counts among
    // those alone.
    HDEVINFO set = SetupDiGetClassDevsA(&interfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        failure = GetLastError();
    } else {
        SP_DEVICE_INTERFACE_DATA iface{};
        // SetupDi checks cbSize before it fills the record.
        iface.cbSize = KzDMDevInfoDataSize();
        DWORD size = 0;
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interfaceClass, index, &iface)) {
            failure = GetLastError();
        } else if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, nullptr, 0, &size, nullptr) &&
                   GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            failure = GetLastError();
        } else if (size <= offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath)) {
            failure = ERROR_INVALID_DATA;
        } else {
            std::vector<char> storage(size, '\0');
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
            // cbSize names the record's fixed part, not the allocated `size`, as SetupDi requires.
            detail->cbSize = KzDMInterfaceDetailSize();
            if (!SetupDiGetDeviceInterfaceDetailA(set, &iface, detail, size, nullptr, nullptr)) {
                failure = GetLastError();
            } else {
                storage.back() = '\0';  // the path ends inside the record whatever it says
                // OpenPath writes CreateFileA's error into `failure`, so that error is the one
                // reported.
                handle = OpenPath(detail->DevicePath, &failure);
            }
        }
        // The list is destroyed on every path once it was created; the opened handle does not
        // depend on it.
        SetupDiDestroyDeviceInfoList(set);
    }
    // *error is written only on failure; after a success it keeps what the caller had there.
    if (handle == INVALID_HANDLE_VALUE && error != nullptr) {
        *error = failure;
    }
    return handle;
}

// The overlapped pointer is null, so the call blocks until the driver finishes. The const_cast
// exists only because DeviceIoControl's input parameter is not const.
bool KzDeviceControl::Exchange(DWORD code, const void* input, std::uint32_t inputLength,
                               void* output, std::uint32_t outputLength, std::uint32_t* returned) {
    DWORD bytes = 0;
    const BOOL done = DeviceIoControl(handle_, code, const_cast<void*>(input), inputLength, output,
                                      outputLength, &bytes, nullptr);
    // The byte count is reported even when the call fails or claims too much; with a 16-byte
    // output and 20 bytes claimed, *returned is 20 and the result false.
    if (returned != nullptr) {
        *returned = bytes;
    }
    // A driver that claims more bytes than the buffer holds answered nothing usable.
    return done != FALSE && bytes <= outputLength;
}

bool KzDeviceControl::Control(DWORD code) {
    return Exchange(code, nullptr, 0, nullptr, 0, nullptr);
}

bool KzDeviceControl::ControlIn(DWORD code, const void* input, std::uint32_t inputLength) {
    return Exchange(code, input, inputLength, nullptr, 0, nullptr);
}

// *length is the capacity going in; because Exchange writes the byte count into it, it changes
// even when the exchange fails.
bool KzDeviceControl::ControlOut(DWORD code, void* output, std::uint32_t* length) {
    if (length == nullptr) {
        return false;
    }
    return Exchange(code, nullptr, 0, output, *length, length);
}

bool KzDeviceControl::ControlInPlace(DWORD code, void* buffer, std::uint32_t length) {
    return Exchange(code, buffer, length, buffer, length, nullptr);
}

// Unlike ControlOut, the count lands in a local first, so *length changes only on success.
bool KzDeviceControl::ControlInPlaceVar(DWORD code, void* buffer, std::uint32_t* length) {
    if (length == nullptr) {
        return false;
    }
    std::uint32_t returned = 0;
    if (!Exchange(code, buffer, *length, buffer, *length, &returned)) {
        return false;
    }
    *length = returned;
    return true;
}

// One length serves both directions, so the output buffer must hold at least as many bytes as the
// input sends.
bool KzDeviceControl::ControlInOut(DWORD code, const void* input, void* output,
                                   std::uint32_t length) {
    return Exchange(code, input, length, output, length, nullptr);
}

bool KzDeviceControl::ControlInOutEx(DWORD code, const void* input, std::uint32_t inputLength,
                                     void* output, std::uint32_t outputLength,
                                     std::uint32_t* returned) {
    return Exchange(code, input, inputLength, output, outputLength, returned);
}
