// KzUsbRingReader: what the MIDI-in reader, the controller-event reader and
// the raw pipe's reader share. A KzUsbStreamReader keeps an IN transfer
// running on the reader's pipe; each packet goes into a byte ring (oldest
// bytes give way when it is full); the reader's own worker thread takes the
// bytes out and hands them to its target, a pass at a time.
//
// The ring keeps whole records of the reader's record size: a packet whose
// length is not a whole number of records (an odd-length controller report)
// loses its partial record instead of shifting every later record.
//
// A packet in error (the MIDI-in and controller-event readers): a stall has
// the pipe reset and reading goes on; a stall again straight after that reset
// ends the chain (resubmitting to a halted endpoint would only come back at
// once, for ever); a cancel the reader did not ask for re-arms; any other
// error ends the chain. The raw pipe's reader ends its chain on every error.
// The owner starts an ended chain again at the next start (StartTransfer
// resets a stalled pipe first).
//
// Life cycle (through the USB device object): Start (thread, events, ring),
// StartTransfer, ... StopAll (the transfer ends), Stop (thread, ring,
// events). Start, Stop and the transfer operations run at PASSIVE_LEVEL; the
// packet callback at DISPATCH_LEVEL touches only the ring (under its spin
// lock), dataEvent and atomic flags.
#pragma once

#include <atomic>

#include "kernel/driver/readers/kz_byte_fifo.h"
#include "kernel/driver/readers/kz_usb_stream_reader.h"
#include "kernel/driver/threads/worker_thread.h"
#include "platform/kernel/spin_lock.h"

class KzUsbDevice;
class UsbPipe;

// Where a reader's bytes go.
class KzReaderTarget {
  public:
    virtual void OnReaderBytes(const UCHAR* bytes, ULONG length) = 0;

  protected:
    ~KzReaderTarget() = default;
};

// Takes the bytes and does nothing with them: the target of the
// controller-event and raw pipe readers until their consumers exist.
class KzNullReaderTarget final : public KzReaderTarget {
  public:
    void OnReaderBytes(const UCHAR*, ULONG) override {}
};

// The sizes that make one reader.
struct KzRingReaderShape {
    ULONG transferBytes;  // bytes each IN transfer asks for
    ULONG ringCapacity;   // ring size (one byte stays free)
    ULONG passBytes;      // most bytes one pass of the thread hands on
    ULONG recordBytes;    // the ring keeps whole records of this many bytes
};
inline constexpr KzRingReaderShape KZ_MIDI_IN_READER_SHAPE{64, 16385, 64, 1};
inline constexpr KzRingReaderShape KZ_CONTROL_EVENT_READER_SHAPE{8, 4097, 2, 2};
inline constexpr KzRingReaderShape KZ_RAW_PIPE_READER_SHAPE{16, 32769, 16, 1};

// The largest transfer and pass a reader takes.
inline constexpr ULONG KZ_READER_MAX_BYTES = 64;

// How long a stop waits for the transfer chain and for the thread's pass.
inline constexpr ULONG KZ_READER_TRANSFER_STOP_MS = 5000;
inline constexpr ULONG KZ_READER_RUN_STOP_MS = 2000;
// A pass with nothing to read (no transfer, stopped) waits this long
// instead of spinning.
inline constexpr ULONG KZ_READER_IDLE_PASS_MS = 100;

class KzUsbRingReader : public KzWorkerThread {
  public:
    // Sizes above KZ_READER_MAX_BYTES are taken as that maximum.
    explicit KzUsbRingReader(const KzRingReaderShape& shape);
    // Derived readers call Stop in their own destructor (the thread calls
    // their Deliver).
    ~KzUsbRingReader() override;

    // Keeps the device and the target, starts the thread (paused), makes the
    // events and a new empty ring, sets blockingReads and resumes the thread.
    // False when the thread, an event or the ring cannot be made.
    bool Start(KzUsbDevice* device, KzReaderTarget* target);
    // Starts the transfer chain on the reader's pipe (emptying the ring).
    // True when it runs.
    bool StartTransfer();
    // Ends the chain: aborts the pipe (unless the device is gone), cancels
    // the transfer, waits up to 5 s for it and up to 2 s for the thread's pass.
    void StopTransfer();
    // StopTransfer and frees the transfer object.
    void StopAll();
    // Stops the thread and the transfer, frees the ring and the events,
    // forgets the device.
    void Stop();
    // The device left: no pipe is touched any more.
    void MarkDeviceGone() { deviceGone_.store(true); }

    // --- KzWorkerThread ---------------------------------------------------------
    void Run() override;
    void OnPause() override;

    // --- state, for the owner and tests ------------------------------------------
    bool HasThreadAndEvent() const { return thread.IsStarted() && dataEvent_ != nullptr; }
    bool Stopped() const { return stopped_.load(); }
    bool TransferRunning() const { return transfer_ != nullptr && transfer_->Pending(); }
    KzUsbStreamReader* Transfer() const { return transfer_; }
    ULONG Buffered();

  protected:
    // The pipe the reader reads on this device (null when it has none).
    virtual UsbPipe* PipeOf(KzUsbDevice* device) const = 0;
    // The transfer object (the MIDI-in reader's is a KzMidiInTransfer).
    virtual KzUsbStreamReader* NewTransfer(UsbPipe* pipe);
    // Hands one pass's bytes on (possibly none); the target's by default.
    virtual void Deliver(const UCHAR* bytes, ULONG length);
    // Whether a stall or a stray cancel lets reading go on (see above); false ends the chain on
    // every error.
    virtual bool GoesOnAfterErrors() const { return true; }
    KzUsbDevice* Device() const { return device_; }
    bool Gone() const;

  private:
    static KzReaderNext OnPacket(PURB urb, PVOID self);
    KzReaderNext TakePacket(PURB urb);
    void LockRing(KIRQL* irql);
    void UnlockRing(KIRQL irql);
    // Waits for dataEvent (or the thread's stop); false when stopping.
    void WaitForData();
    // Lets a pass of Run end: sets dataEvent and waits for runBusy.
    void ReleaseRun();
    void CloseEvents();

    const KzRingReaderShape shape_;
    KzUsbDevice* device_ = nullptr;
    KzReaderTarget* target_ = nullptr;
    KzUsbStreamReader* transfer_ = nullptr;
    UsbPipe* pipe_ = nullptr;  // the pipe of the transfer (kept for the stop)
    KzByteFifo ring_;
    KSPIN_LOCK ringLock_ = 0;
    KernelEvent* dataEvent_ = nullptr;  // notification: bytes arrived (or a wake-up)
    KernelEvent* runBusy_ = nullptr;    // notification: clear while Run works
    std::atomic<bool> stopped_{true};
    std::atomic<bool> deviceGone_{false};
    std::atomic<bool> blockingReads_{true};
    bool stallSeen_ = false;  // the last chain ended on a halted endpoint
    UCHAR transferBuffer_[KZ_READER_MAX_BYTES] = {};
    UCHAR passBuffer_[KZ_READER_MAX_BYTES] = {};
};
