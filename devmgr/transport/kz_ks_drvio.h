// KzKSDrvIO: the legacy requests and engine messages as GET requests of the
// tunnel property set KSPROPSETID_KzDrvIO on the audio driver's Kernel
// Streaming filter, so that programs reach the driver without the proxy. It
// keeps the call shapes of KzDeviceControl: callers name the proxy's IOCTL,
// which becomes the property id that stands for it (only the command and the
// engine message are served; the driver refuses the rest).
//
// The filter is looked up by its device description (FindFilterPathByDescription)
// and opened for each exchange, never kept: a device that goes fails the next
// exchange, one that comes back is found again once the found mark is cleared
// (Open, Close, or a failed lookup). Nothing here locks; the command clients
// run under their control's open lock, and ControlInOutEx's buffers must not
// be used from two threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "shared/kz_drvio_tunnel.h"

class KzKSDrvIO {
  public:
    static constexpr std::uint32_t kMaxNames = 10;
    static constexpr std::uint32_t kNameRoom = 256;  // 255 characters and the terminator

    // Allocates the exchange buffers; looks nothing up.
    KzKSDrvIO();
    // Stores the name and looks the filter up at once.
    explicit KzKSDrvIO(const char* filterName);
    KzKSDrvIO(const KzKSDrvIO&) = delete;
    KzKSDrvIO& operator=(const KzKSDrvIO&) = delete;

    // Stores the name, empties the name list and looks the filter up: found.
    bool SetFilterName(const char* name);
    // Stores up to ten names and looks them up in order until one is found
    // (FoundIndex says which); null empties the list. Found.
    bool SetFilterNames(const char* const* names, std::uint32_t count);
    // Looks the filter up again (through the name list when it has names).
    bool FindFilter();
    // Both clear the found mark, so that the next exchange looks the filter up again.
    bool Open();
    bool Close();

    // The property id a proxy IOCTL stands for, -1 for none.
    static std::int32_t PropertyIdFromIoctl(DWORD code);

    // A request without payload (payload length 512, bytes zero).
    bool Control(DWORD code);
    // `length` (1 to 512) bytes sent; the reply data replaces the start of the
    // buffer. A reply longer than `length` is a failure.
    bool ControlInPlace(DWORD code, void* buffer, std::uint32_t length);
    // As ControlInPlace, and the reply length replaces *length. A code
    // without property id is sent as id -1, which the driver refuses.
    bool ControlInPlaceVar(DWORD code, void* buffer, std::uint32_t* length);
    // `length` (1 to 512) bytes sent from `input`; the reply data (at most
    // `length` bytes) goes to `output`.
    bool ControlInOut(DWORD code, const void* input, void* output, std::uint32_t length);
    // Any lengths (input not empty). `outputLength` bytes of reply data go to
    // `output`: the reply must carry that many.
    bool ControlInOutEx(DWORD code, const void* input, std::uint32_t inputLength, void* output,
                        std::uint32_t outputLength);
    // Exactly 8 bytes as a command; the reply is not read, the exchange's
    // success is answered.
    bool SendCommand8(const std::uint8_t* request);

    bool Found() const { return found_; }
    const char* FilterPath() const { return filterPath_.c_str(); }
    DWORD LastError() const { return lastError_; }
    std::int32_t FoundIndex() const { return foundIndex_; }

  private:
    // One exchange: looks the filter up when needed, opens it, sends the
    // request record and closes it. `returned` gets the bytes the driver returned.
    bool SendProperty(std::uint8_t* request, std::uint32_t requestBytes, std::uint8_t* reply,
                      std::uint32_t replyBytes, std::uint32_t* returned);
    // An exchange of up to 512 payload bytes in a 544-byte record with a
    // 524-byte reply: the checked reply data into `output`, which holds
    // *outputLength bytes; its length to *outputLength.
    bool ExchangeSmall(std::int32_t id, const void* payload, std::uint32_t payloadLength,
                       std::uint8_t* output, std::uint32_t* outputLength);

    std::string filterPath_;
    std::string filterName_;
    std::vector<std::string> names_;
    bool found_ = false;
    DWORD lastError_ = 0;
    std::int32_t foundIndex_ = -1;
    // The buffers of ControlInOutEx, grown to the largest exchange so far.
    std::vector<std::uint8_t> request_;
    std::vector<std::uint8_t> reply_;
};
