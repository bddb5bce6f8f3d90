/*
 * Builds and tears down one transfer set: two IRPs, two isochronous URBs sized for the packet
 * count, four equal byte buffers and one float block split into KZ_CH_COUNT channel buffers, all
 * from non-paged pool. Build calls Free first, so a rebuild replaces everything, and any failed
 * allocation releases what was already taken. Between transfers, SetFrames clamps the completed
 * frame count and derives the engine and byte counts from it. PrepareIo points the engine's io
 * record at this set's buffers, and MarkCompleted joins the IN and OUT halves under the set's spin
 * lock.
 */
#include "kernel/driver/stream/transfer_set.h"

#include <type_traits>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/stream/output_carry.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/pool_zero.h"
#include "platform/usb/usb_lower_device.h"

namespace {

// Every pool block of a set carries this tag; FreeBlock must free with the same one.
constexpr ULONG kSetTag = KzPoolTag("KzTs");

template <typename T>
T* AllocateZeroed(std::size_t bytes) {
    return static_cast<T*>(ExAllocatePoolZero(NonPagedPool, bytes, kSetTag));
}

template <typename T>
void FreeBlock(T*& block) {
    if (block != nullptr) {
        // The pointer is nulled after freeing, so Free can run again, as Build does, without a
        // double free.
        ExFreePoolWithTag(const_cast<std::remove_const_t<T>*>(block), kSetTag);
        block = nullptr;
    }
}

constexpr std::uint32_t Min(std::uint32_t a, std::uint32_t b) {
    return a < b ? a : b;
}

}  // namespace

NTSTATUS KzTransferSet::Build(const KzStreamFormatBlock* block, std::uint32_t index) {
    if (block == nullptr || block->lower == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    Free();
    block_ = block;
    index_ = index;
    // Clamps ppu into 1..6: ppu 0 gives 1 and ppu 9 gives 6.
    framesPerSet_ = block->ppu < 1 ? 1u : (block->ppu > 6 ? 6u : block->ppu);
    // High speed takes eight packets per frame of the set: ppu 3 gives 24 packets, ppu 6 the most,
    // 48.
    packets_ = block->HighSpeed() ? 8 * framesPerSet_ : framesPerSet_;
    const CCHAR stack = block->lower->StackRequirement();

    // Free checks each member for null, so this undoes whatever succeeded before the failing
    // allocation.
    auto fail = [this]() {
        KzStatisticsCount(KzStatAllocationFailed);
        Free();
        return STATUS_INSUFFICIENT_RESOURCES;
    };
    inIrp_ = IoAllocateIrp(stack, FALSE);
    if (inIrp_ == nullptr) {
        return fail();
    }
    outIrp_ = IoAllocateIrp(stack, FALSE);
    if (outIrp_ == nullptr) {
        return fail();
    }
    const ULONG urbBytes = GET_ISO_URB_SIZE(packets_);
    inUrb_ = AllocateZeroed<URB>(urbBytes);
    if (inUrb_ == nullptr) {
        return fail();
    }
    outUrb_ = AllocateZeroed<URB>(urbBytes);
    if (outUrb_ == nullptr) {
        return fail();
    }

    // High speed always gets the 48-packet size, enough for the largest packet count; otherwise
    // 512 bytes per packet, e.g. 3 packets give 1536 bytes.
    const std::uint32_t bufferBytes =
        block->HighSpeed() ? KZ_HIGH_SPEED_BUFFER_BYTES : KZ_ISO_PACKET_BYTES * packets_;
    inBufferBytes_ = outBufferBytes_ = bufferBytes;
    inBuffer_ = AllocateZeroed<std::uint8_t>(bufferBytes);
    outBuffer_ = AllocateZeroed<std::uint8_t>(bufferBytes);
    inputBytes_ = AllocateZeroed<std::uint8_t>(bufferBytes);
    packedOutput_ = AllocateZeroed<std::uint8_t>(bufferBytes);
    if (inBuffer_ == nullptr || outBuffer_ == nullptr || inputBytes_ == nullptr ||
        packedOutput_ == nullptr) {
        return fail();
    }

    const std::uint32_t inFrameBytes = block->InFrameBytes();
    const std::uint32_t outFrameBytes = block->OutFrameBytes();
    // A zero frame size yields zero frames rather than a division by zero; e.g. 24576 bytes of
    // 24-byte frames give 1024 frames.
    inFrames_ = inFrameBytes == 0 ? 0 : bufferBytes / inFrameBytes;
    outFrames_ = outFrameBytes == 0 ? 0 : bufferBytes / outFrameBytes;
    // Both sides of the processing run on the IN frame count; the channel buffers also hold
    // every frame one OUT buffer can carry.
    channelFrames_ = inFrames_ > outFrames_ ? inFrames_ : outFrames_;
    // Both frame sizes zero leaves no channel buffer to size, so the build fails.
    if (channelFrames_ == 0) {
        return fail();
    }
    // A rate-converting stream gives every buffer room for the output carry behind its frames.
    channelRoom_ = channelFrames_ + (block->halfRate ? KZ_OUTPUT_CARRY_SAMPLES : 0);
    // One block holds channelRoom_ floats for each of the 55 channels, laid out channel after
    // channel.
    channelStore_ =
        AllocateZeroed<float>(sizeof(float) * static_cast<std::size_t>(channelRoom_) * KZ_CH_COUNT);
    if (channelStore_ == nullptr) {
        return fail();
    }
    for (std::uint32_t c = 0; c < KZ_CH_COUNT; ++c) {
        channels_[c] = channelStore_ + static_cast<std::size_t>(c) * channelRoom_;
    }
    engineBuffers_ = Min(block->srcChannels, KZ_MAX_ENGINE_CHANNELS);
    table_.buffers = channels_;
    table_.count = KZ_CH_COUNT;
    table_.frames = 0;
    // Default routing is the first two device inputs; only the multichannel mode re-points them.
    routed_[0] = channels_[KZ_CH_DEVICE_IN];
    routed_[1] = channels_[KZ_CH_DEVICE_IN + 1];
    if (block->streamMode == KZ_STREAM_MODE_MULTICHANNEL) {
        ResetMap();
    }
    // Stale flags from an earlier run would let the first half of a new exchange look like a
    // completed pair.
    ClearCompleted();
    ClearFrames();
    return STATUS_SUCCESS;
}

void KzTransferSet::Free() {
    if (inIrp_ != nullptr) {
        IoFreeIrp(inIrp_);
        inIrp_ = nullptr;
    }
    if (outIrp_ != nullptr) {
        IoFreeIrp(outIrp_);
        outIrp_ = nullptr;
    }
    FreeBlock(inUrb_);
    FreeBlock(outUrb_);
    FreeBlock(inBuffer_);
    FreeBlock(outBuffer_);
    FreeBlock(inputBytes_);
    FreeBlock(packedOutput_);
    FreeBlock(channelStore_);
    for (auto& c : channels_) {
        c = nullptr;
    }
    routed_[0] = routed_[1] = nullptr;
    table_ = KzChannelBufferTable{};
    inBufferBytes_ = outBufferBytes_ = 0;
    packets_ = framesPerSet_ = inFrames_ = outFrames_ = channelFrames_ = channelRoom_ = 0;
    engineBuffers_ = 0;
    ClearFrames();
}

void KzTransferSet::ResetMap() {
    if (block_ == nullptr || channelStore_ == nullptr) {
        return;
    }
    // While converting, the engine reads the converted pair in channels 45 and 46 instead of raw
    // device inputs.
    if (block_->halfRate) {
        routed_[0] = channels_[KZ_CH_ROUTED];
        routed_[1] = channels_[KZ_CH_ROUTED + 1];
        return;
    }
    // With 12 usable inputs, a routing byte of 14 falls back to input i.
    const std::uint32_t available = Min(block_->frameChannels, KZ_MAX_DEVICE_IN_CHANNELS);
    for (std::uint32_t i = 0; i < 2; ++i) {
        // A routing byte names a device input channel; one the set does not have falls back to
        // the first channels rather than reading outside the table.
        const std::uint32_t channel =
            block_->inputRouting[i] < available ? block_->inputRouting[i] : i;
        routed_[i] = channels_[KZ_CH_DEVICE_IN + channel];
    }
}

KzEngineIo* KzTransferSet::PrepareIo() {
    io_.source = nullptr;
    io_.secondSource = nullptr;
    // EngineBuffer returns null past engineBuffers_, so taps beyond the model's source channels
    // get no buffer.
    for (std::uint32_t t = 0; t < KzEngineIo::kTapCount; ++t) {
        io_.Tap(t) = EngineBuffer(t);
    }
    io_.capture = channels_[KZ_CH_CAPTURE];
    if (block_ != nullptr && block_->streamMode == KZ_STREAM_MODE_MULTICHANNEL) {
        io_.source = reinterpret_cast<const std::uint8_t*>(routed_[0]);
        io_.secondSource = reinterpret_cast<const std::uint8_t*>(routed_[1]);
    } else {
        io_.source = inputBytes_;
    }
    return &io_;
}

void KzTransferSet::SetFrames(std::uint32_t frames) {
    // A count beyond capacity is clamped: 1100 frames with 1024 capacity give 1024, and at half
    // rate 512 engine frames.
    frames_ = frames > channelFrames_ ? channelFrames_ : frames;
    engineFrames_ = (block_ != nullptr && block_->halfRate) ? frames_ / 2 : frames_;
    inputByteCount_ = block_ != nullptr ? frames_ * block_->InFrameBytes() : 0;
    table_.frames = frames_;
}

void KzTransferSet::ClearFrames() {
    frames_ = engineFrames_ = inputByteCount_ = outputByteCount_ = 0;
    table_.frames = 0;
}

void KzTransferSet::ClearCompleted() {
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock_);
    inCompleted_ = outCompleted_ = false;
    KeReleaseSpinLock(&lock_, old);
}

// Only the call that sets the second flag answers true; marking the same half twice keeps
// answering false.
bool KzTransferSet::MarkCompleted(bool in) {
    const KIRQL old = KeAcquireSpinLockRaiseToDpc(&lock_);
    (in ? inCompleted_ : outCompleted_) = true;
    const bool both = inCompleted_ && outCompleted_;
    KeReleaseSpinLock(&lock_, old);
    return both;
}
