// KzVendorChannel: the road of every vendor control request to the device.
// Submit lets one request be in flight at a time: a second request that
// arrives meanwhile fails at once with STATUS_UNSUCCESSFUL and is not sent.
// The timed memory sequences (ReadMemory, WriteMemory) hold the driver-wide
// vendor mutex and still send every request through Submit, so an unrelated
// request that arrives during a sequence fails instead of slipping between
// the sequence's requests.
//
// One channel lives in the USB device object; the driver's other objects
// reach it through KzVendorChannel::Published().
#pragma once

#include <cstdint>

#include "kernel/driver/device_caps.h"
#include "kernel/driver/usb/kz_vendor_request.h"
#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"
#include "platform/ntstatus.h"

class UsbLowerDevice;
class KzModelControlPort;

// What the channel asks of the device object that owns it.
class KzVendorChannelHost {
  public:
    virtual bool IsDeviceGone() const = 0;
    virtual const KzDeviceCaps& Caps() const = 0;
    virtual KzModelControlPort* ModelControl() const = 0;

  protected:
    ~KzVendorChannelHost() = default;
};

// The answer of KZ_VREQ_FIRMWARE_STATUS.
struct KzFirmwareStatus {
    std::uint16_t version;
    std::uint8_t state;
};

// How long a timed sequence polls the busy status before it gives up.
inline constexpr ULONG KZ_VENDOR_POLL_LIMIT_MS = 1000;
// The pause before a timed write on models that ask for it.
inline constexpr ULONG KZ_VENDOR_WRITE_PAUSE_MS = 50;
// The most bytes one memory-data fetch carries.
inline constexpr ULONG KZ_VENDOR_MEMORY_FETCH_MAX = 8;

// Builds, submits and frees one vendor URB on `device` and waits for it
// (PASSIVE_LEVEL); counts the failures in the statistics. It takes no part in
// the one-request rule: that is KzVendorChannel::Submit's.
NTSTATUS KzSendVendorUrb(UsbLowerDevice* device, const KzVendorSetup& setup, void* data);

class KzVendorChannel {
  public:
    KzVendorChannel();
    ~KzVendorChannel();
    KzVendorChannel(const KzVendorChannel&) = delete;
    KzVendorChannel& operator=(const KzVendorChannel&) = delete;

    // The owner and its lower device (null: nothing can be sent).
    void Bind(KzVendorChannelHost* host, UsbLowerDevice* device);
    // No request in flight, idle event set, not removed (at PnP start).
    void Reset();
    // Makes this channel the one the driver's other objects reach (null clears).
    static void Publish(KzVendorChannel* channel);
    static KzVendorChannel* Published();

    // Sends one request and waits for it (PASSIVE_LEVEL). STATUS_UNSUCCESSFUL
    // without a device or while another request is in flight;
    // STATUS_INVALID_PARAMETER when data is asked for and no buffer given or
    // the length is above 255; STATUS_DEVICE_REMOVED once removed or gone.
    NTSTATUS Submit(const KzVendorSetup& setup, void* data);

    NTSTATUS SendControl(UCHAR controlId);
    NTSTATUS SendControlIndexed(UCHAR controlId, UCHAR value);
    // On models with the MIDI-in reader the switch belongs to the model
    // control (STATUS_UNSUCCESSFUL without one); else control 0x0D / 0x0C.
    NTSTATUS SetSwitchA(bool on);
    NTSTATUS ReadFirmwareStatus(KzFirmwareStatus* out);
    NTSTATUS ReadBusyStatus(UCHAR* out);

    // The timed sequences (see the file comment). Length 0 succeeds without
    // sending; lengths above 255 are refused. ReadMemory fetches at most 8
    // bytes: a longer read runs its sequence and then fails with
    // STATUS_INVALID_PARAMETER.
    NTSTATUS ReadMemory(USHORT address, ULONG length, void* out);
    NTSTATUS WriteMemory(USHORT address, ULONG length, const void* data);

    // Direct senders: they do not take part in the one-request rule.
    NTSTATUS SendLeds(UCHAR bits);
    NTSTATUS SendMeterBytes(UCHAR first, UCHAR second);
    NTSTATUS SendEventRequest(USHORT value);
    NTSTATUS SendKeyboardInit(USHORT value);

    // Surprise removal: every later request fails with STATUS_DEVICE_REMOVED.
    void MarkRemoved();
    // Waits until no request is in flight; STATUS_TIMEOUT when the time passes.
    NTSTATUS WaitIdle(ULONG milliseconds);
    LONG InFlight() const { return inFlight_; }

  private:
    // A direct sender's control request (no one-request rule).
    NTSTATUS SendDirectControl(UCHAR controlId, USHORT index);
    // Polls the busy status for up to one second.
    NTSTATUS PollUntilDone();
    bool DeviceGone() const;

    LONG inFlight_ = 0;  // guarded by lock_
    UsbLowerDevice* device_ = nullptr;
    KSPIN_LOCK lock_ = 0;
    KEVENT channelIdle_{};
    bool removed_ = false;
    KzVendorChannelHost* host_ = nullptr;
};
