// Service 5: the meters the driver delivers on KSPROPSETID_KzMeters, thirty
// entries of {u32 clip flag, f32 level in dB} kept as the latest delivery
// left them. The control connects the channel when the service is acquired
// (Start) and closes it when it is released (Close).
#pragma once

#include <atomic>
#include <cstdint>

#include "devmgr/control/kz_service_ids.h"
#include "devmgr/kmsg/kz_kmsg_client.h"

inline constexpr std::uint32_t KZ_METER_ENTRIES = 30;
inline constexpr std::uint32_t KZ_METER_BUFFER_BYTES = 480;
inline constexpr float KZ_METER_RESET_DB = -300.0f;

class KzMeterSystemService : public KzBaseService {
  public:
    // Index 0-29 and `out` (8 bytes: u32 clip flag, f32 dB): 0; else KZ_E_INVALIDARG.
    virtual std::uint32_t GetMeter(std::uint32_t index, void* out) = 0;
    // Every entry to flag 0 and -300 dB.
    virtual std::uint32_t ResetMeters() = 0;
};

class KzMeterIO : public KzKMsgClient, public KzMeterSystemService {
  public:
    KzMeterIO(const char* description, const GUID& set);
    ~KzMeterIO() override;

    std::uint32_t GetMeter(std::uint32_t index, void* out) override;
    std::uint32_t ResetMeters() override;

    // Connects (480 bytes) unless connected and starts delivery: whether it is started.
    bool StartMeters();
    // Stops delivery and disconnects; the service is initialised again by Init.
    void Close();
    bool Init(const char* description, const GUID& set);
    bool InitList(const char* const* descriptions, std::uint32_t count, const GUID& set);

  protected:
    void OnData() override;

  private:
    ChannelState channel_;
    KzDMCriticalSection stateLock_;
    KzDMCriticalSection entryLock_;  // the entries: copied in by the listener, read by callers
    KzMeterEntry32 entries_[KZ_METER_ENTRIES] = {};
};
