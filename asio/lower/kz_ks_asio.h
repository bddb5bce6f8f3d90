// KzKSASIO: the client of the audio driver's ASIO property set. It finds the
// driver's Kernel Streaming filter by the device's description and sends each
// request of KSPROPSETID_KzAsio through a handle of its own, in the layout of
// the calling program's word size (handles and addresses 4 or 8 bytes wide,
// reply of 292 or 552 bytes).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "asio/lower/kz_asio_stream_info.h"
#include "platform/win32/win_types.h"

inline constexpr unsigned KZ_KSASIO_PATH_ROOM = 256;
inline constexpr unsigned KZ_KSASIO_MAX_NAMES = 10;
inline constexpr unsigned KZ_KSASIO_NAME_ROOM = 256;
inline constexpr unsigned KZ_KSASIO_CLIENT_NAME_ROOM = 128;

class KzKSASIO {
  public:
    KzKSASIO() = default;
    KzKSASIO(const KzKSASIO&) = delete;
    KzKSASIO& operator=(const KzKSASIO&) = delete;

    // Look-up set-up: one description, or a list of up to ten tried in order.
    bool Init(const char* description);
    bool SetDeviceNames(const char* const* names, int count);
    bool FindFilter();
    bool Found() const { return found_.load(std::memory_order_acquire); }
    const char* FilterPath() const { return filterPath_; }
    DWORD LastError() const { return lastError_.load(); }

    // The requests; each answers whether the driver took it (see each).
    bool CreateBuffers(KzAsioStreamInfo& record);
    bool DisposeBuffers();
    bool SetSampleRate(std::uint32_t rate);
    // True only when nobody holds the buffers; the probe word goes to *probe.
    bool Open(std::uint32_t* probe);
    bool GetBufferSizes(std::uint32_t* minFrames, std::uint32_t* maxFrames,
                        std::uint32_t* preferredFrames);
    bool GetLatencies(std::uint32_t* input, std::uint32_t* output);
    bool Start();
    bool Stop();
    bool SetRemovalEvent(HANDLE event);
    bool SetNotifyEvent(HANDLE event);
    bool GetNotifyStatus(std::uint32_t* status);
    bool SetWordSize(std::uint32_t bits);
    bool GetFormat(std::uint32_t* rate, std::uint32_t* bits);
    bool Parameter(std::uint32_t index, std::uint32_t* value, bool write);
    bool SetReampMode(bool on);
    bool SetClientName(const char* name);
    bool GetClientName(char buffer[KZ_KSASIO_CLIENT_NAME_ROOM]);
    bool SetPreferredBufferSize(std::uint32_t frames);
    bool GetBufferSettings(std::uint32_t* minFrames, std::uint32_t* maxFrames,
                           std::uint32_t* setting);
    bool SetThreadPriority(std::uint32_t priority);

    // One request: the id at 16 and the parameters at 24 are the caller's; the
    // set and flags are written here. The reply is zeroed first.
    bool SendProperty(void* request, DWORD requestBytes, void* reply, DWORD replyBytes,
                      DWORD* bytesReturned);

  private:
    bool LookUp(const char* description);

    char filterPath_[KZ_KSASIO_PATH_ROOM] = "";
    char description_[512] = "";
    char names_[KZ_KSASIO_MAX_NAMES][KZ_KSASIO_NAME_ROOM] = {};
    int count_ = 0;
    // Look-ups run one at a time (the path is written only by them); the
    // requests read the path only once the found flag says it is complete.
    std::mutex lookUpLock_;
    std::atomic<bool> found_{false};
    std::atomic<DWORD> lastError_{0};
};

// Whether this program runs as a 32-bit program (the layout of its requests).
bool KzKSASIOIs32BitProgram();
