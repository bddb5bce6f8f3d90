// KzMeterChannel: the client's view of the level meters (KSPROPSETID_KzMeters). Each buffer
// hand-over waits for the next read of the meters and delivers the 30 entries (8 bytes each:
// u32 clip flag, f32 level in dB) behind a u32 count; a buffer too small for them gets a count
// of 0. The meter feed (`feedRunning`, `feedClosing`) is this channel's; the meters themselves
// live in the streaming engine.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/channels/kz_kmsg_channel.h"
#include "kernel/driver/meters/kz_level_meters.h"

class KzUsbDevice;

// The count word and 30 entries.
inline constexpr std::uint32_t KZ_METER_CHANNEL_BUFFER_BYTES =
    sizeof(std::uint32_t) + KZ_LEVEL_METER_ENTRIES * sizeof(KzMeterEntry);

class KzMeterChannel final : public KzKMsgChannel {
  public:
    explicit KzMeterChannel(KzUsbDevice* device);
    ~KzMeterChannel() override;

    bool Start() override;
    bool Stop() override;
    bool Open() override;
    bool Close() override;
    bool OnBufferReady(std::uint8_t* buffer, std::uint32_t size) override;
    void OnDeviceStop() {}

    bool FeedRunning() const { return feedRunning_.load(); }

  private:
    KzLevelMeters* Meters() const;
    // Drops a stale notification without losing the arm of a hand-over that waits.
    void ResetNotify(KzLevelMeters* meters);

    KzUsbDevice* const device_;
    std::atomic<bool> feedRunning_{false};
    std::atomic<bool> feedClosing_{false};
    std::atomic<bool> handOverWaiting_{false};  // OnBufferReady waits for the next read
};
