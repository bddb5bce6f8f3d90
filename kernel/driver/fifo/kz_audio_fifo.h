// KzAudioFifo: the byte ring between an audio pin's worker thread and the
// streaming engine's completion processing. There are two, both driver-wide:
// the capture FIFO (the engine writes device input, the capture pin reads it
// into its SRBs) and the render FIFO (the render pin writes its SRBs' data,
// the engine reads it). Data is in the pin's PCM format: 4-byte frames of
// 16-bit stereo or 6-byte frames of 24-bit stereo.
//
// The render FIFO also keeps the render SRBs whose data is in the ring and
// completes each once the device side has read all of its bytes.
//
// Sides: the device side runs at DISPATCH_LEVEL, never waits and moves whole
// blocks or nothing; the pin side runs at PASSIVE_LEVEL and may wait on the
// FIFO's event for room or data. A pin-side wait ends when the other side
// reaches the threshold, or when the FIFO is stopping or a cancel wakes it.
//
// Locks: the ring lock guards pointers and counts, and the data paths copy
// while they hold it (a reservation publishes its bytes at once, so copying
// outside the lock would let the other side see bytes not yet copied, or
// overwrite bytes not yet taken); the pending-list lock guards
// the render SRBs. Both are leaves. SRBs are completed after the lock that
// found them is released.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel/driver/pins/kz_srb_list.h"
#include "platform/kernel/event.h"
#include "platform/kernel/spin_lock.h"
#include "platform/ntstatus.h"
#include "platform/streamclass/stream_class.h"

inline constexpr std::uint64_t KZ_FIFO_BUFFER_BYTES = 34656;  // 8664 frames of 4 bytes
inline constexpr std::uint64_t KZ_FIFO_CHUNK_BYTES = 8664;    // the capture pin's read piece
inline constexpr std::uint32_t KZ_FIFO_UNITY_GAIN = 64;       // read-out gain in 1/64 steps

enum KzFifoResult : std::uint32_t {
    KZ_FIFO_OK = 0,
    KZ_FIFO_NO_ROOM = 1,
    KZ_FIFO_NO_DATA = 2,
    KZ_FIFO_TOO_LARGE = 3,
    KZ_FIFO_INCONSISTENT = 4,
};

// Up to two pieces of the ring (the second when the span wraps).
struct KzFifoReservation {
    std::uint8_t* first = nullptr;
    std::uint64_t firstLength = 0;
    std::uint8_t* second = nullptr;
    std::uint64_t secondLength = 0;
    std::uint32_t result = KZ_FIFO_OK;
};

class KzAudioFifo {
  public:
    KzAudioFifo();
    ~KzAudioFifo();
    KzAudioFifo(const KzAudioFifo&) = delete;
    KzAudioFifo& operator=(const KzAudioFifo&) = delete;

    // PASSIVE_LEVEL. Allocates the buffer (nothing when it exists) and sets
    // the FIFO to its load values; STATUS_INSUFFICIENT_RESOURCES without memory.
    NTSTATUS Allocate();
    // Frees the buffer; pending SRBs are cancelled first.
    void Free();
    bool HasBuffer() const { return bufferStart_ != nullptr; }

    // --- ring primitives (any level) ----------------------------------------
    KzFifoReservation ReserveWrite(std::uint64_t n);
    KzFifoReservation ReserveRead(std::uint64_t n);
    bool CopyIn(const void* data, std::uint64_t n);

    // --- device side (DISPATCH_LEVEL) ---------------------------------------
    // Capture FIFO: stores the whole block or nothing (false: overflow).
    bool DeviceWrite(const void* data, std::uint64_t n);
    // Render FIFO: takes the whole block or nothing (false: underrun); then
    // completes every pending SRB whose bytes have all been read.
    bool DeviceRead(void* out, std::uint64_t n);
    // Render FIFO: as DeviceRead, but takes what is there (whole frames, at
    // most n bytes) when the block is not all there; answers the bytes taken.
    // A stream's last buffer thus plays, and completes, without a later write.
    std::uint64_t DeviceReadUpTo(void* out, std::uint64_t n);

    // --- pin side (PASSIVE_LEVEL) -------------------------------------------
    // Capture FIFO: waits until n bytes are there, then copies them frame by
    // frame with the read-out gains. False when stopping or woken without the
    // data (a cancel), or when n is not a whole number of frames.
    bool PinRead(void* out, std::uint64_t n);
    // Render FIFO: writes all n bytes, waiting for room as needed. False when
    // the FIFO is stopping (or failed); the caller then owns the SRB again.
    bool PinWriteBytes(const void* data, std::uint64_t n);
    // Appends a render SRB whose bytes (its header's DataUsed) are in the ring;
    // it completes once the device side has read them.
    void AppendPending(PHW_STREAM_REQUEST_BLOCK srb);
    // Writes an SRB's data and appends it. When the FIFO is stopping the SRB is
    // completed at once as consumed and the answer is false.
    bool PinWrite(const void* data, std::uint64_t n, PHW_STREAM_REQUEST_BLOCK srb);
    // Waits without time-out for the FIFO's event.
    bool WaitData();
    // Makes a waiting (or the next) pin-side read give up without its data;
    // a waiting write rechecks.
    void WakePin();

    // --- render SRB accounting ------------------------------------------------
    void CompleteConsumed(std::uint64_t totalRead);
    // A render SRB completes as consumed: DataUsed and FrameExtent become its
    // unconverted byte count, the IRP's information 0, status success.
    void CompleteRenderSrb(PHW_STREAM_REQUEST_BLOCK srb);
    // Completes the current SRB as consumed and every pending one cancelled.
    void CancelPending();
    // Finds the SRB (current or pending) and completes it; true when found.
    bool CancelOne(PHW_STREAM_REQUEST_BLOCK srb);
    std::uint32_t PendingCount();

    // Both pointers to the start, flags, counts and totals cleared.
    void Reset();

    // --- flags and format -------------------------------------------------------
    void SetRunning(bool running) { running_ = running; }
    bool Running() const { return running_; }
    // Marks the FIFO stopping and wakes a waiting pin-side operation.
    void MarkStopping();
    bool Stopping() const { return stopping_; }
    void SetFormat(std::uint32_t bitsPerSample, std::uint32_t sampleRate);
    std::uint32_t BitsPerSample() const { return bitsPerSample_; }
    std::uint32_t SampleRate() const { return sampleRate_; }
    std::uint32_t FrameBytes() const { return bitsPerSample_ == 24 ? 6 : 4; }

    // --- totals since the last reset ---------------------------------------------
    std::uint64_t BytesAvailable();
    std::uint64_t BytesFree();
    std::uint64_t BytesWritten() const { return bytesWritten_; }
    std::uint64_t BytesRead() const { return bytesRead_; }
    std::uint64_t BytesCompleted() const { return bytesCompleted_; }
    std::uint32_t SrbsCompleted() const { return srbsCompleted_; }
    std::uint64_t BufferSize() const { return bufferSize_; }
    std::uint64_t ChunkSize() const { return KZ_FIFO_CHUNK_BYTES; }

  private:
    KzFifoReservation ReserveWriteLocked(std::uint64_t n);
    KzFifoReservation ReserveReadLocked(std::uint64_t n);
    // Reserve and copy in one step (ring lock held); false when the whole
    // block does not fit (or is not there).
    bool CopyInLocked(const void* data, std::uint64_t n);
    bool CopyOutLocked(void* out, std::uint64_t n);
    // True (and the threshold cleared) when a pin-side wait's threshold is
    // set and `level` reaches it (ring lock held).
    bool TakeWaitThresholdLocked(std::uint64_t level);
    // Sets the FIFO event when `wake`; called after the ring lock is released.
    void WakeWaiterIf(bool wake);
    void Recount();  // bytesAvailable / bytesFree from the pointers (ring lock held)
    // Completes a chain (linked through NextSRB) outside every lock.
    void CompleteChain(PHW_STREAM_REQUEST_BLOCK consumed, PHW_STREAM_REQUEST_BLOCK cancelled);
    void CopyOutWithGain(std::uint8_t* out, const KzFifoReservation& r);
    // `frames` whole frames of kSampleBytes-byte samples from `in` to `out` with the read-out
    // gains, clamped to the symmetric range.
    template <std::uint32_t kSampleBytes>
    void ScaleFrames(const std::uint8_t* in, std::uint8_t* out, std::uint64_t frames) const;

    // Ring.
    KSPIN_LOCK ringLock_ = 0;
    std::uint8_t* bufferStart_ = nullptr;
    std::uint8_t* bufferEnd_ = nullptr;
    std::uint8_t* readPointer_ = nullptr;
    std::uint8_t* writePointer_ = nullptr;
    std::uint64_t bufferSize_ = 0;
    bool wrapped_ = false;
    std::uint64_t bytesAvailable_ = 0;
    std::uint64_t bytesFree_ = 0;
    std::uint64_t waitThreshold_ = 0;
    bool pinWake_ = false;  // WakePin asked a pin-side wait to give up
    std::atomic<std::uint64_t> bytesWritten_{0};
    std::atomic<std::uint64_t> bytesRead_{0};

    // Pending render SRBs.
    KSPIN_LOCK pendingLock_ = 0;
    KzSrbList pending_;
    PHW_STREAM_REQUEST_BLOCK currentSrb_ = nullptr;
    std::uint64_t pendingBytes_ = 0;
    std::atomic<std::uint64_t> bytesCompleted_{0};
    std::atomic<std::uint32_t> srbsCompleted_{0};

    std::uint32_t bitsPerSample_ = 16;
    std::uint32_t sampleRate_ = 44100;
    std::uint32_t gainLeft_ = KZ_FIFO_UNITY_GAIN;
    std::uint32_t gainRight_ = KZ_FIFO_UNITY_GAIN;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
    KEVENT fifoEvent_;
};

// The driver's two FIFOs (static objects; their buffers come and go with
// the device).
KzAudioFifo& KzCaptureFifo();
KzAudioFifo& KzRenderFifo();
