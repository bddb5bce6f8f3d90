// KzDeviceControl: one Win32 handle on a device, opened by a fixed path (the
// device proxy's "\\.\PCI860") or as the first device interface of an
// interface class, with DeviceIoControl in the few buffer shapes the command
// clients use. It carries requests; it does not read them. Every exchange uses
// the current handle (nothing is opened implicitly) and no overlapped I/O.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

class KzDeviceControl {
  public:
    // The object keeps the pointer: the path is a constant the caller owns.
    explicit KzDeviceControl(const char* fixedPath);
    explicit KzDeviceControl(const GUID& interfaceClass);
    virtual ~KzDeviceControl();
    KzDeviceControl(const KzDeviceControl&) = delete;
    KzDeviceControl& operator=(const KzDeviceControl&) = delete;

    // True at once when a handle is held; else opens the path, or the class's
    // first interface. The attempt's Win32 error is not kept.
    bool Open();
    // False when no handle was open.
    bool Close();
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

    // CreateFileA for reading and writing, shared; the Win32 error goes to
    // *error (when given) on failure.
    static HANDLE OpenPath(const char* path, DWORD* error);
    // The interface of the class at `index` among the present ones, opened as
    // OpenPath does; INVALID_HANDLE_VALUE with the error otherwise.
    static HANDLE OpenInterface(const GUID& interfaceClass, DWORD index, DWORD* error);

    bool Control(DWORD code);
    bool ControlIn(DWORD code, const void* input, std::uint32_t inputLength);
    // The bytes returned replace *length.
    bool ControlOut(DWORD code, void* output, std::uint32_t* length);
    // The buffer is input and output of `length` bytes; more bytes back than
    // that is a failure.
    bool ControlInPlace(DWORD code, void* buffer, std::uint32_t length);
    // As ControlInPlace; the bytes returned replace *length.
    bool ControlInPlaceVar(DWORD code, void* buffer, std::uint32_t* length);
    // Separate buffers of one length.
    bool ControlInOut(DWORD code, const void* input, void* output, std::uint32_t length);
    // Separate buffers and lengths; the bytes returned go to *returned when given.
    bool ControlInOutEx(DWORD code, const void* input, std::uint32_t inputLength, void* output,
                        std::uint32_t outputLength, std::uint32_t* returned = nullptr);

  private:
    bool Exchange(DWORD code, const void* input, std::uint32_t inputLength, void* output,
                  std::uint32_t outputLength, std::uint32_t* returned);

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    GUID interfaceClass_{};
    const char* path_ = nullptr;
};
