// KzPipeReader: the raw data pipe's bytes for the pipe channel, in a ring of 32,769 bytes under
// a spin lock with a data event (notification) and an idle event.
//
// Where the bytes come from depends on the model: units with the MIDI-in reader send them as
// device messages, which their model control hands to DeliverPipeBytes; for the others a USB
// ring reader keeps one 16-byte read pending on the second MIDI IN pipe and hands each packet
// on. Either way the ring drops its oldest bytes when the client reads slower than the unit
// sends. Writes go through the USB device's raw pipe write (a device message on units with the
// MIDI-in reader, else pieces of the MIDI OUT packet size on the second MIDI OUT pipe).
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/model/kz_model_control_links.h"
#include "kernel/driver/readers/kz_byte_fifo.h"
#include "kernel/driver/readers/kz_usb_ring_reader.h"
#include "platform/kernel/pool.h"
#include "platform/kit/kernel_event.h"

class KzUsbDevice;

inline constexpr ULONG KZ_PIPE_RING_BYTES = 32769;
// A failed client read waits this long before the next hand-over.
inline constexpr ULONG KZ_PIPE_RETRY_MS = 20;

class KzPipeReader final : public KzPoolObject, public KzPipeByteSink, public KzReaderTarget {
  public:
    explicit KzPipeReader(KzUsbDevice* device);
    ~KzPipeReader();
    KzPipeReader(const KzPipeReader&) = delete;
    KzPipeReader& operator=(const KzPipeReader&) = delete;

    // The ring and its events; false without memory.
    bool Create();
    // Starts delivery into the ring (emptying it) and sets `reading`, so that a client read
    // waits for bytes again after a close; false without a ring, once stopped or with the
    // device gone.
    bool StartReading();
    // Ends delivery and wakes a waiting read.
    void StopReading();
    // The device stopped: ends reading for good and frees the ring.
    void Teardown();

    // Takes up to `want` bytes into `out`, waiting while the ring is empty and reading is on
    // (`wake` also ends the wait). STATUS_IO_DEVICE_ERROR when not reading, STATUS_CANCELLED
    // when reading stopped meanwhile, STATUS_DEVICE_REMOVED once torn down.
    NTSTATUS Read(std::uint8_t* out, ULONG want, ULONG* got, PKEVENT wake);
    NTSTATUS Write(const std::uint8_t* data, ULONG length);

    bool Reading() const { return reading_.load(); }
    ULONG Buffered();

    // --- where the bytes come in ---------------------------------------------------------------
    void DeliverPipeBytes(const std::uint8_t* bytes, std::uint32_t length) override;
    void OnReaderBytes(const UCHAR* bytes, ULONG length) override {
        DeliverPipeBytes(bytes, length);
    }

  private:
    class UsbSource;
    bool ViaDeviceMessages() const;
    bool Ready() const { return ring_.Allocated(); }
    void Lock(KIRQL* irql) { KeAcquireSpinLock(&lock_, irql); }
    void Unlock(KIRQL irql) { KeReleaseSpinLock(&lock_, irql); }

    KzUsbDevice* const device_;
    KzByteFifo ring_;
    KSPIN_LOCK lock_ = 0;
    KernelEvent dataEvent_{NotificationEvent, FALSE};
    KernelEvent idleEvent_{NotificationEvent, TRUE};
    std::atomic<bool> reading_{false};
    std::atomic<bool> paused_{true};
    std::atomic<bool> stopped_{false};
    UsbSource* usb_ = nullptr;
};
