// The audio FIFO: ring reservations, the device and pin sides, and the
// accounting that completes render SRBs once their bytes have been read.
#include "kernel/driver/fifo/kz_audio_fifo.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/pool_zero.h"
#include "platform/kernel/wait.h"

namespace {

constexpr ULONG kFifoTag = KzPoolTag("KzFi");
// This is the priority boost given to the thread that each KeSetEvent below releases.
constexpr KPRIORITY kWakeIncrement = 8;

void CompleteWithStatus(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
    // The status is set first because completing the request hands the SRB back to the stream
    // class.
    srb->Status = status;
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

KSSTREAM_HEADER* FirstHeader(PHW_STREAM_REQUEST_BLOCK srb) {
    // Returns null for an SRB with no buffers, so every caller checks the header before touching
    // it.
    return srb->NumberOfBuffers != 0 ? srb->CommandData.DataBufferArray : nullptr;
}

// The converted bytes of a render SRB that went into the ring.
std::uint64_t WrittenBytes(PHW_STREAM_REQUEST_BLOCK srb) {
    const KSSTREAM_HEADER* header = FirstHeader(srb);
    return header != nullptr ? header->DataUsed : 0;
}

void CompleteCancelled(PHW_STREAM_REQUEST_BLOCK srb) {
    // A cancelled SRB reports no bytes moved, both in its header and in its IRP.
    if (KSSTREAM_HEADER* header = FirstHeader(srb)) {
        header->DataUsed = 0;
    }
    if (srb->Irp != nullptr) {
        srb->Irp->IoStatus.Information = 0;
    }
    CompleteWithStatus(srb, STATUS_CANCELLED);
}

// Reads sample `index` (0 left, 1 right) of a frame as a signed value.
std::int32_t ReadSample(const std::uint8_t* frame, std::uint32_t bytesPerSample, int index) {
    const std::uint8_t* s = frame + index * bytesPerSample;
    if (bytesPerSample == 2) {
        // The uint16 to int16 cast sign-extends, so the bytes FF 7F read 32767 and 00 80 read
        // -32768.
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(s[0] | (s[1] << 8)));
    }
    // Any width other than 2 is read as 24-bit little-endian. When bit 23 is set the value is
    // negative, so the bytes FF FF FF become -1 once 2^24 is subtracted.
    std::int32_t v = s[0] | (s[1] << 8) | (s[2] << 16);
    if ((v & 0x800000) != 0) {
        v -= 0x1000000;
    }
    return v;
}

void WriteSample(std::uint8_t* frame, std::uint32_t bytesPerSample, int index, std::int32_t v) {
    std::uint8_t* s = frame + index * bytesPerSample;
    // Only the low 2 or 3 bytes are stored, so the value must already lie in the width's range;
    // ScaleFrames clamps it before calling here.
    s[0] = static_cast<std::uint8_t>(v & 0xFF);
    s[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    if (bytesPerSample == 3) {
        s[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
    }
}

// Both FIFO locks are taken from either side: at DISPATCH_LEVEL (the device
// side) the lock is taken where the caller already is, below it the caller
// is raised to DISPATCH_LEVEL; the answer is the level to return to.
KIRQL AcquireAtAnyLevel(PKSPIN_LOCK lock) {
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
        KeAcquireSpinLockAtDpcLevel(lock);
        return DISPATCH_LEVEL;
    }
    return KeAcquireSpinLockRaiseToDpc(lock);
}

void ReleaseAtAnyLevel(PKSPIN_LOCK lock, KIRQL irql) {
    // The level that was saved decides how to release. DISPATCH_LEVEL means the lock was taken
    // without raising the level, so the level is not lowered here.
    if (irql >= DISPATCH_LEVEL) {
        KeReleaseSpinLockFromDpcLevel(lock);
    } else {
        KeReleaseSpinLock(lock, irql);
    }
}

}  // namespace

KzAudioFifo::KzAudioFifo() {
    // The locks and the event are ready from construction, but the ring has no buffer until
    // Allocate runs, and until then every reservation answers KZ_FIFO_TOO_LARGE.
    KeInitializeSpinLock(&ringLock_);
    KeInitializeSpinLock(&pendingLock_);
    KeInitializeEvent(&fifoEvent_, SynchronizationEvent, FALSE);
}

KzAudioFifo::~KzAudioFifo() {
    // Free completes any pending SRBs before the buffer is released.
    Free();
}

NTSTATUS KzAudioFifo::Allocate() {
    // A second call keeps the existing ring and its state untouched, without any reset.
    if (bufferStart_ != nullptr) {
        return STATUS_SUCCESS;
    }
    // Silence from the start: a zeroed block, which the pool neither fills first nor clears twice.
    auto* buffer = static_cast<std::uint8_t*>(
        ExAllocatePoolZero(NonPagedPool, KZ_FIFO_BUFFER_BYTES, kFifoTag));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The event goes back to not signalled before the ring exists again, so no signal from an
    // earlier buffer survives.
    KeInitializeEvent(&fifoEvent_, SynchronizationEvent, FALSE);
    // The fields are published under the ring lock, so a device-side call sees either no buffer or
    // a whole one.
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    bufferStart_ = buffer;
    bufferSize_ = KZ_FIFO_BUFFER_BYTES;
    bufferEnd_ = buffer + bufferSize_;
    gainLeft_ = KZ_FIFO_UNITY_GAIN;
    gainRight_ = KZ_FIFO_UNITY_GAIN;
    bitsPerSample_ = 16;
    sampleRate_ = 44100;
    ReleaseAtAnyLevel(&ringLock_, irql);
    // Reset puts both pointers at the new start and makes the ring empty, with all of bufferSize_
    // free.
    Reset();
    return STATUS_SUCCESS;
}

void KzAudioFifo::Free() {
    if (bufferStart_ == nullptr) {
        return;
    }
    // Pending SRBs are completed first: the head counts as consumed and the rest count as
    // cancelled.
    CancelPending();
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    std::uint8_t* buffer = bufferStart_;
    bufferStart_ = bufferEnd_ = readPointer_ = writePointer_ = nullptr;
    bufferSize_ = 0;
    bytesAvailable_ = bytesFree_ = 0;
    running_ = false;
    ReleaseAtAnyLevel(&ringLock_, irql);
    // The buffer is freed outside the lock, after every pointer has been nulled, so the next
    // locked caller sees no buffer.
    ExFreePoolWithTag(buffer, kFifoTag);
}

// --- ring primitives -----------------------------------------------------------------

void KzAudioFifo::Recount() {
    // The caller holds the ring lock. When the ring is not wrapped, the data lies from read to
    // write; once write has passed the end, the data is read to end plus start to write. With size
    // 100, read 80 and write 20 wrapped, 20 + 20 = 40 bytes are available and 60 are free. Equal
    // pointers mean empty when unwrapped and full when wrapped.
    if (!wrapped_) {
        bytesAvailable_ = static_cast<std::uint64_t>(writePointer_ - readPointer_);
    } else {
        bytesAvailable_ = static_cast<std::uint64_t>((bufferEnd_ - readPointer_) +
                                                     (writePointer_ - bufferStart_));
    }
    bytesFree_ = bufferSize_ - bytesAvailable_;
}

std::uint64_t KzAudioFifo::BytesAvailable() {
    // The value is a snapshot and may be stale as soon as the lock is dropped.
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    const std::uint64_t value = bytesAvailable_;
    ReleaseAtAnyLevel(&ringLock_, irql);
    return value;
}

std::uint64_t KzAudioFifo::BytesFree() {
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    const std::uint64_t value = bytesFree_;
    ReleaseAtAnyLevel(&ringLock_, irql);
    return value;
}

KzFifoReservation KzAudioFifo::ReserveWrite(std::uint64_t n) {
    // This takes the ring lock around ReserveWriteLocked; code that already holds the lock calls
    // ReserveWriteLocked directly.
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    const KzFifoReservation r = ReserveWriteLocked(n);
    ReleaseAtAnyLevel(&ringLock_, irql);
    return r;
}

KzFifoReservation KzAudioFifo::ReserveWriteLocked(std::uint64_t n) {
    KzFifoReservation r;
    // A request larger than the whole ring can never fit, and a missing buffer leaves nothing to
    // reserve, so both give KZ_FIFO_TOO_LARGE. An n of 0 passes and reserves nothing.
    if (n > bufferSize_ || bufferStart_ == nullptr) {
        r.result = KZ_FIFO_TOO_LARGE;
        return r;
    }
    // Both pointers must lie inside the buffer. When wrapped, write may not have passed read; when
    // unwrapped, read may not have passed write. Any other state is reported and left as it is.
    const bool consistent =
        writePointer_ >= bufferStart_ && writePointer_ < bufferEnd_ &&
        readPointer_ >= bufferStart_ && readPointer_ < bufferEnd_ &&
        (wrapped_ ? writePointer_ <= readPointer_ : writePointer_ >= readPointer_);
    if (!consistent) {
        r.result = KZ_FIFO_INCONSISTENT;
        return r;
    }
    // The pieces describe the free space. Unwrapped, it is write to end and then start to read;
    // wrapped, it is only write to read. With size 100, read 30 and write 70 unwrapped, the pieces
    // are 30 and 30.
    if (!wrapped_) {
        r.first = writePointer_;
        r.firstLength = static_cast<std::uint64_t>(bufferEnd_ - writePointer_);
        r.second = bufferStart_;
        r.secondLength = static_cast<std::uint64_t>(readPointer_ - bufferStart_);
    } else {
        r.first = writePointer_;
        r.firstLength = static_cast<std::uint64_t>(readPointer_ - writePointer_);
    }
    if (n > r.firstLength + r.secondLength) {
        r.result = KZ_FIFO_NO_ROOM;  // the pieces describe the free space
        return r;
    }
    // The request fits before the end, so it takes one piece. Filling exactly to the end wraps
    // write to the start: with size 100, write 90 and n 10, write moves to the start and wrapped_
    // is set.
    if (n <= r.firstLength) {
        r.firstLength = n;
        r.second = nullptr;
        r.secondLength = 0;
        writePointer_ += n;
        if (writePointer_ == bufferEnd_) {
            writePointer_ = bufferStart_;
            wrapped_ = true;
        }
    } else {
        // The remainder goes at the start. With size 100, write 90 and n 25, the pieces are 10 and
        // 15, and write ends at start + 15.
        r.secondLength = n - r.firstLength;
        writePointer_ = bufferStart_ + r.secondLength;
        wrapped_ = true;
    }
    Recount();
    // This is the lifetime total of reserved bytes. AppendPending stamps it on each SRB, and
    // CompleteConsumed compares the read total against that stamp.
    bytesWritten_ += n;
    return r;
}

KzFifoReservation KzAudioFifo::ReserveRead(std::uint64_t n) {
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    const KzFifoReservation r = ReserveReadLocked(n);
    ReleaseAtAnyLevel(&ringLock_, irql);
    return r;
}

KzFifoReservation KzAudioFifo::ReserveReadLocked(std::uint64_t n) {
    KzFifoReservation r;
    // The read rules match the write side: too large or no buffer gives KZ_FIFO_TOO_LARGE.
    if (n > bufferSize_ || bufferStart_ == nullptr) {
        r.result = KZ_FIFO_TOO_LARGE;
        return r;
    }
    // Reads are all or nothing: fewer than n bytes gives KZ_FIFO_NO_DATA and moves nothing.
    if (n > bytesAvailable_) {
        r.result = KZ_FIFO_NO_DATA;
        return r;
    }
    const std::uint64_t toEnd = static_cast<std::uint64_t>(bufferEnd_ - readPointer_);
    r.first = readPointer_;
    // The read takes one piece when the data does not wrap or when n stops short of the end.
    // Reaching the end exactly takes the else branch with an empty second piece, so read returns
    // to the start and the ring unwraps. With size 100, read 90 wrapped and n 15, the pieces are
    // 10 and 5 and read ends at start + 5.
    if (!wrapped_ || n < toEnd) {
        r.firstLength = n;
        readPointer_ += n;
    } else {
        r.firstLength = toEnd;
        r.secondLength = n - toEnd;
        r.second = r.secondLength != 0 ? bufferStart_ : nullptr;
        readPointer_ = bufferStart_ + r.secondLength;
        wrapped_ = false;
    }
    Recount();
    // This is the lifetime read total, which the device side passes to CompleteConsumed.
    bytesRead_ += n;
    return r;
}

// The copies run under the ring lock: a reservation makes its bytes count as
// written (or as free) at once, so the other side must not see them before
// the data is really there (or really taken).
bool KzAudioFifo::CopyIn(const void* data, std::uint64_t n) {
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    const bool ok = CopyInLocked(data, n);
    ReleaseAtAnyLevel(&ringLock_, irql);
    return ok;
}

bool KzAudioFifo::CopyInLocked(const void* data, std::uint64_t n) {
    // The caller holds the ring lock. A failed reservation copies nothing and leaves the ring
    // unchanged.
    const KzFifoReservation r = ReserveWriteLocked(n);
    if (r.result != KZ_FIFO_OK) {
        return false;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::memcpy(r.first, bytes, r.firstLength);
    if (r.secondLength != 0) {
        std::memcpy(r.second, bytes + r.firstLength, r.secondLength);
    }
    return true;
}

bool KzAudioFifo::CopyOutLocked(void* out, std::uint64_t n) {
    // A ring holding fewer than n bytes fails the whole copy and leaves out untouched.
    const KzFifoReservation r = ReserveReadLocked(n);
    if (r.result != KZ_FIFO_OK) {
        return false;
    }
    auto* bytes = static_cast<std::uint8_t*>(out);
    std::memcpy(bytes, r.first, r.firstLength);
    if (r.secondLength != 0) {
        std::memcpy(bytes + r.firstLength, r.second, r.secondLength);
    }
    return true;
}

bool KzAudioFifo::TakeWaitThresholdLocked(std::uint64_t level) {
    // The threshold is one-shot, and zero means no one waits. Once the level reaches it, the
    // threshold is cleared so the waiter is woken only once; a waiter that still sees it set after
    // waking knows some other call woke it. DeviceWrite passes the bytes available for a waiting
    // reader, and the reads pass the bytes free for a waiting writer.
    if (waitThreshold_ == 0 || level < waitThreshold_) {
        return false;
    }
    waitThreshold_ = 0;
    return true;
}

void KzAudioFifo::WakeWaiterIf(bool wake) {
    if (wake) {
        KeSetEvent(&fifoEvent_, kWakeIncrement, FALSE);
    }
}

// --- device side ----------------------------------------------------------------
//
// Each call takes the ring lock once: the copy and the wait-threshold test
// share one locked section, and the event is set after the lock is released.

bool KzAudioFifo::DeviceWrite(const void* data, std::uint64_t n) {
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    const bool ok = CopyInLocked(data, n);
    // The threshold is tested even when the copy failed, against the level as it stands at that
    // moment.
    const bool wake = TakeWaitThresholdLocked(bytesAvailable_);
    ReleaseAtAnyLevel(&ringLock_, irql);
    WakeWaiterIf(wake);
    return ok;
}

std::uint64_t KzAudioFifo::DeviceReadUpTo(void* out, std::uint64_t n) {
    const std::uint32_t frameBytes = FrameBytes();
    bool ok = false;
    bool wake = false;
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    // Only whole frames are taken. With 4-byte frames, 10 bytes available and n of 64, the call
    // takes 8; with fewer bytes than one frame, it takes nothing.
    std::uint64_t take = std::min(bytesAvailable_, n);
    take -= take % frameBytes;
    if (take != 0) {
        ok = CopyOutLocked(out, take);
        wake = TakeWaitThresholdLocked(bytesFree_);
    }
    ReleaseAtAnyLevel(&ringLock_, irql);
    WakeWaiterIf(wake);
    // Also when nothing was read: an SRB appended after the device side had
    // already read all of its bytes completes here.
    CompleteConsumed(bytesRead_);
    // The result is either the number of bytes moved, which is a multiple of the frame size, or 0.
    return ok ? take : 0;
}

bool KzAudioFifo::DeviceRead(void* out, std::uint64_t n) {
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    // Unlike DeviceReadUpTo, n is neither trimmed to whole frames nor cut to what is there: a
    // short ring reads nothing, and pending SRBs are still checked.
    const bool ok = CopyOutLocked(out, n);
    const bool wake = TakeWaitThresholdLocked(bytesFree_);
    ReleaseAtAnyLevel(&ringLock_, irql);
    WakeWaiterIf(wake);
    CompleteConsumed(bytesRead_);
    return ok;
}

// --- pin side ----------------------------------------------------------------------

template <std::uint32_t kSampleBytes>
void KzAudioFifo::ScaleFrames(const std::uint8_t* in, std::uint8_t* out,
                              std::uint64_t frames) const {
    constexpr std::int32_t kLimit = kSampleBytes == 2 ? 32767 : 8388607;
    constexpr std::uint32_t kFrameBytes = 2 * kSampleBytes;
    // The gains are copied once per call. Working in 64 bits keeps a 24-bit sample times a gain
    // from overflowing.
    const std::int64_t gains[2] = {gainLeft_, gainRight_};
    for (std::uint64_t f = 0; f < frames; ++f) {
        const std::uint8_t* frame = in + f * kFrameBytes;
        for (int ch = 0; ch < 2; ++ch) {
            // The shift by 6 makes the gain a multiple of 1/64: a gain of 64 leaves the sample as
            // it is, 32 halves it and 128 doubles it before the clamp.
            std::int64_t v =
                (static_cast<std::int64_t>(ReadSample(frame, kSampleBytes, ch)) * gains[ch]) >> 6;
            // The clamp is symmetric, so -32768 at gain 64 comes out as -32767.
            v = std::clamp<std::int64_t>(v, -kLimit, kLimit);
            WriteSample(out + f * kFrameBytes, kSampleBytes, ch, static_cast<std::int32_t>(v));
        }
    }
}

void KzAudioFifo::CopyOutWithGain(std::uint8_t* out, const KzFifoReservation& r) {
    const std::uint32_t frameBytes = FrameBytes();
    // Each frame holds two channels, so 4-byte frames mean 16-bit samples and 6-byte frames mean
    // 24-bit; any width other than 2 is scaled as 24-bit.
    const std::uint32_t sampleBytes = frameBytes / 2;
    const std::uint64_t total = r.firstLength + r.secondLength;
    // Frames wholly inside a piece are read where they lie, with the width fixed for the loop; a
    // frame split between the pieces (which whole frames never are, but the copy does not rely
    // on it) is gathered first.
    const auto scale = [&](const std::uint8_t* in, std::uint8_t* to, std::uint64_t frames) {
        sampleBytes == 2 ? ScaleFrames<2>(in, to, frames) : ScaleFrames<3>(in, to, frames);
    };
    // With 6-byte frames and pieces of 20 and 16 bytes, the first piece yields 3 whole frames, or
    // 18 bytes, here.
    const std::uint64_t firstFrames = std::min(r.firstLength, total) / frameBytes;
    scale(r.first, out, firstFrames);
    std::uint64_t at = firstFrames * frameBytes;
    // Continuing the example, at 18 the last 2 bytes of the first piece and the first 4 of the
    // second form one frame. That frame is gathered, written at out + 18, and at becomes 24.
    if (at < r.firstLength && at + frameBytes <= total) {
        std::uint8_t frame[6];
        for (std::uint32_t b = 0; b < frameBytes; ++b) {
            const std::uint64_t i = at + b;
            frame[b] = i < r.firstLength ? r.first[i] : r.second[i - r.firstLength];
        }
        scale(frame, out + at, 1);
        at += frameBytes;
    }
    // The rest starts 24 - 20 = 4 bytes into the second piece and gives (36 - 24) / 6 = 2 frames.
    // A tail shorter than a frame is not written.
    if (at < total) {
        scale(r.second + (at - r.firstLength), out + at, (total - at) / frameBytes);
    }
}

bool KzAudioFifo::PinRead(void* out, std::uint64_t n) {
    // A read must be whole frames and must fit in the ring; otherwise the call returns false
    // without waiting.
    if (n == 0 || n % FrameBytes() != 0 || n > bufferSize_ || bufferStart_ == nullptr) {
        return false;
    }
    // One locked section from the check to the reservation and its copy,
    // except while waiting for the data.
    KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    if (bytesAvailable_ < n) {
        // stopping_ and pinWake_ change under this lock, so no wake-up is lost
        // between this check and the wait.
        if (stopping_ || pinWake_) {
            // A WakePin that arrived before this wait is spent here and makes this read return
            // false.
            pinWake_ = false;
            ReleaseAtAnyLevel(&ringLock_, irql);
            return false;
        }
        // DeviceWrite clears this and sets the event once n bytes are available.
        waitThreshold_ = n;
        KeClearEvent(&fifoEvent_);  // any earlier signal was for an earlier wait
        ReleaseAtAnyLevel(&ringLock_, irql);
        // The wait is alertable and its status is not checked; the state found under the lock
        // afterwards decides what happens.
        KeWaitForSingleObject(&fifoEvent_, Executive, KernelMode, TRUE, nullptr);
        irql = AcquireAtAnyLevel(&ringLock_);
        // A threshold that is still set means DeviceWrite did not cause the wake: it came from
        // WakePin, MarkStopping or an alert, so the read gives up.
        const bool gaveUp = stopping_ || waitThreshold_ != 0;
        waitThreshold_ = 0;
        // A WakePin that came during this wait is spent here rather than on the next call.
        pinWake_ = false;
        if (gaveUp) {
            ReleaseAtAnyLevel(&ringLock_, irql);
            return false;
        }
    }
    const KzFifoReservation r = ReserveReadLocked(n);
    if (r.result == KZ_FIFO_OK) {
        // The gain is applied only on this pin read path, while the lock is still held; the device
        // reads copy raw bytes.
        CopyOutWithGain(static_cast<std::uint8_t*>(out), r);
    }
    ReleaseAtAnyLevel(&ringLock_, irql);
    return r.result == KZ_FIFO_OK;
}

bool KzAudioFifo::PinWriteBytes(const void* data, std::uint64_t n) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::uint32_t frameBytes = FrameBytes();
    while (n != 0) {
        // These flags are checked without the lock on each pass. MarkStopping also sets the event,
        // so a waiting writer comes round and sees the flag.
        if (stopping_ || bufferStart_ == nullptr) {
            return false;
        }
        KIRQL irql = AcquireAtAnyLevel(&ringLock_);
        std::uint64_t piece = std::min(bytesFree_, n);
        // A copy happens when at least one frame fits or the whole remainder fits. With 4-byte
        // frames, 10 bytes free and n of 30, the call copies 8 and loops; with 2 bytes free and n
        // of 30, it waits.
        if (piece >= frameBytes || piece == n) {
            // CopyIn takes the ring lock itself, so the lock is released first.
            ReleaseAtAnyLevel(&ringLock_, irql);
            if (piece != n) {
                piece -= piece % frameBytes;  // whole frames while more follow
            }
            // CopyIn fails if the free space has fallen below piece in the meantime. The write
            // then stops, and the pieces already copied stay in the ring.
            if (!CopyIn(bytes, piece)) {
                return false;
            }
            bytes += piece;
            n -= piece;
            continue;
        }
        // No room: wait until the device side has freed a frame's worth.
        if (stopping_) {
            ReleaseAtAnyLevel(&ringLock_, irql);
            return false;
        }
        // DeviceRead or DeviceReadUpTo sets the event once a frame's worth of space is free.
        waitThreshold_ = frameBytes;
        KeClearEvent(&fifoEvent_);
        ReleaseAtAnyLevel(&ringLock_, irql);
        KeWaitForSingleObject(&fifoEvent_, Executive, KernelMode, TRUE, nullptr);
        irql = AcquireAtAnyLevel(&ringLock_);
        // The loop rechecks the free space on its own, so the reason for the wake does not matter
        // here.
        waitThreshold_ = 0;
        pinWake_ = false;
        ReleaseAtAnyLevel(&ringLock_, irql);
    }
    return true;
}

void KzAudioFifo::AppendPending(PHW_STREAM_REQUEST_BLOCK srb) {
    const KIRQL irql = AcquireAtAnyLevel(&pendingLock_);
    // An SRB without an extension gets no stamp; CompleteConsumed then uses its header's DataUsed
    // as the end offset.
    if (KzSrbExtension* ext = KzSrbExt(srb)) {
        // Every byte of this SRB is in the ring now: it is consumed once the
        // device side's read total reaches the write total.
        ext->fifoEndOffset = bytesWritten_;
    }
    // SRBs are appended in write order, so their end offsets rise along the list and
    // CompleteConsumed can stop at the first SRB that is not yet read.
    pending_.PushTail(srb);
    ReleaseAtAnyLevel(&pendingLock_, irql);
}

bool KzAudioFifo::PinWrite(const void* data, std::uint64_t n, PHW_STREAM_REQUEST_BLOCK srb) {
    // An SRB whose bytes could not all be written is completed at once as a success with its
    // unconverted count, and it is not queued.
    if (!PinWriteBytes(data, n)) {
        CompleteRenderSrb(srb);
        return false;
    }
    AppendPending(srb);
    return true;
}

bool KzAudioFifo::WaitData() {
    // This waits on the event shared with the pin paths without setting a threshold of its own. It
    // ends on WakePin, on MarkStopping, or on a threshold wake that was meant for a pin wait.
    return NT_SUCCESS(KeWaitForSingleObject(&fifoEvent_, Executive, KernelMode, TRUE, nullptr));
}

void KzAudioFifo::WakePin() {
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    // The flag makes a PinRead that has not yet begun to wait return at once, and the event
    // releases a waiter that is already asleep.
    pinWake_ = true;
    ReleaseAtAnyLevel(&ringLock_, irql);
    KeSetEvent(&fifoEvent_, kWakeIncrement, FALSE);
}

void KzAudioFifo::MarkStopping() {
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    // The flag stays set until Reset. From then on, a pin write returns false, and a pin read that
    // would have to wait returns false.
    stopping_ = true;
    ReleaseAtAnyLevel(&ringLock_, irql);
    KeSetEvent(&fifoEvent_, kWakeIncrement, FALSE);
}

void KzAudioFifo::SetFormat(std::uint32_t bitsPerSample, std::uint32_t sampleRate) {
    // Any width other than 24 is stored as 16. Both fields are written without the ring lock.
    bitsPerSample_ = bitsPerSample == 24 ? 24 : 16;
    sampleRate_ = sampleRate;
}

// --- render SRB accounting -------------------------------------------------------------

void KzAudioFifo::CompleteRenderSrb(PHW_STREAM_REQUEST_BLOCK srb) {
    const KzSrbExtension* ext = KzSrbExt(srb);
    KSSTREAM_HEADER* header = FirstHeader(srb);
    // The SRB reports the bytes the caller handed in before conversion, taken from the extension
    // or otherwise from DataUsed, and not the converted bytes the ring held.
    const std::uint64_t unconverted =
        ext != nullptr ? ext->unconvertedBytes : (header != nullptr ? header->DataUsed : 0);
    if (header != nullptr) {
        header->DataUsed = static_cast<ULONG>(unconverted);
        header->FrameExtent = static_cast<ULONG>(unconverted);
    }
    if (srb->Irp != nullptr) {
        srb->Irp->IoStatus.Information = 0;
    }
    // These running totals are cleared by Reset.
    ++srbsCompleted_;
    bytesCompleted_ += unconverted;
    CompleteWithStatus(srb, STATUS_SUCCESS);
}

void KzAudioFifo::CompleteChain(PHW_STREAM_REQUEST_BLOCK consumed,
                                PHW_STREAM_REQUEST_BLOCK cancelled) {
    while (consumed != nullptr) {
        // The next link is read and cleared before completion, because the SRB is not touched once
        // it has been handed back.
        PHW_STREAM_REQUEST_BLOCK next = consumed->NextSRB;
        consumed->NextSRB = nullptr;
        CompleteRenderSrb(consumed);
        consumed = next;
    }
    while (cancelled != nullptr) {
        PHW_STREAM_REQUEST_BLOCK next = cancelled->NextSRB;
        cancelled->NextSRB = nullptr;
        CompleteCancelled(cancelled);
        cancelled = next;
    }
}

void KzAudioFifo::CompleteConsumed(std::uint64_t totalRead) {
    // Finished SRBs are moved off the list under the pending lock and completed after the lock is
    // released. With end offsets 400 and 800 and totalRead 500, only the first completes; the
    // second waits until 800 bytes have been read.
    KzSrbList done;
    const KIRQL irql = AcquireAtAnyLevel(&pendingLock_);
    while (PHW_STREAM_REQUEST_BLOCK head = pending_.Head()) {
        const KzSrbExtension* ext = KzSrbExt(head);
        const std::uint64_t end = ext != nullptr ? ext->fifoEndOffset : WrittenBytes(head);
        if (end > totalRead) {
            break;
        }
        done.PushTail(pending_.PopHead());
    }
    ReleaseAtAnyLevel(&pendingLock_, irql);
    CompleteChain(done.Head(), nullptr);
}

void KzAudioFifo::CancelPending() {
    KzSrbList consumed;
    KzSrbList cancelled;
    const KIRQL irql = AcquireAtAnyLevel(&pendingLock_);
    // The first pending SRB is the one being read: it counts as consumed.
    if (PHW_STREAM_REQUEST_BLOCK current = pending_.PopHead()) {
        consumed.PushTail(current);
    }
    // Every SRB after the head is completed as cancelled, reporting zero bytes.
    pending_.MoveAllTo(cancelled);
    ReleaseAtAnyLevel(&pendingLock_, irql);
    CompleteChain(consumed.Head(), cancelled.Head());
}

bool KzAudioFifo::CancelOne(PHW_STREAM_REQUEST_BLOCK srb) {
    PHW_STREAM_REQUEST_BLOCK consumed = nullptr;
    PHW_STREAM_REQUEST_BLOCK cancelled = nullptr;
    const KIRQL irql = AcquireAtAnyLevel(&pendingLock_);
    // The head completes as consumed, as in CancelPending, and any other listed SRB completes as
    // cancelled. An SRB not in the list is left alone, and the call returns false.
    if (pending_.Head() == srb) {
        pending_.PopHead();
        consumed = srb;
    } else if (pending_.Remove(srb)) {
        cancelled = srb;
    }
    ReleaseAtAnyLevel(&pendingLock_, irql);
    const bool found = consumed != nullptr || cancelled != nullptr;
    if (found) {
        WakePin();  // a waiting pin operation rechecks
    }
    CompleteChain(consumed, cancelled);
    return found;
}

std::uint32_t KzAudioFifo::PendingCount() {
    const KIRQL irql = AcquireAtAnyLevel(&pendingLock_);
    const std::uint32_t count = pending_.Count();
    ReleaseAtAnyLevel(&pendingLock_, irql);
    return count;
}

void KzAudioFifo::Reset() {
    const KIRQL irql = AcquireAtAnyLevel(&ringLock_);
    // Reset empties the ring without clearing its bytes and zeroes every counter; the pending list
    // is left as it is.
    readPointer_ = writePointer_ = bufferStart_;
    wrapped_ = false;
    running_ = false;
    stopping_ = false;
    waitThreshold_ = 0;
    pinWake_ = false;
    bytesAvailable_ = 0;
    bytesFree_ = bufferSize_;
    bytesWritten_ = 0;
    bytesRead_ = 0;
    bytesCompleted_ = 0;
    srbsCompleted_ = 0;
    // The stale signal is cleared so that the next wait blocks.
    KeClearEvent(&fifoEvent_);
    ReleaseAtAnyLevel(&ringLock_, irql);
}

KzAudioFifo& KzCaptureFifo() {
    // There is one render FIFO and one capture FIFO for the process, each built on first call and
    // without a buffer until Allocate.
    static KzAudioFifo fifo;
    return fifo;
}

KzAudioFifo& KzRenderFifo() {
    static KzAudioFifo fifo;
    return fifo;
}
