// KzTransferSet: one exchange with the device: one isochronous IN URB and one isochronous OUT URB,
// each on an IRP of its own, with the transfer buffers and the per-channel float buffers that the
// processing of one completed set needs. Everything is allocated by Build (when the stream is
// allocated) and reused for every resubmission: the completion path allocates nothing.
//
// Channel buffers (all float, ChannelCapacity() frames each) are reached through one table that
// the gain banks index (KzChannelBufferTable):
//   0..7    engine channel buffers (the tone engine's output taps 0..7)
//   8..11   output mix pairs (banks C, D, M, E)
//   12..23  input pairs (banks A and B write 12..15 in stream mode 0, 20..23 in stream mode 1)
//   24..31  monitor / device output channels (render tap, ASIO output, banks G and H, M's input)
//   32..43  device input channels (stream mode 1)
//   44      the engine's capture buffer
//   45, 46  the two routed input channels after rate conversion
//   47..54  per-engine-channel converter buffers (ConvertOutputs)
// On a rate-converting stream every buffer has room for the output carry behind its frames.
#pragma once

#include <cstdint>

#include "kernel/driver/audio/channel_buffer_table.h"
#include "kernel/driver/stream/stream_format_block.h"
#include "kernel/engine/engine_types.h"
#include "platform/io/irp.h"
#include "platform/kernel/spin_lock.h"
#include "platform/usb/urb.h"

inline constexpr std::uint32_t KZ_CH_ENGINE = 0;
inline constexpr std::uint32_t KZ_CH_MIX = 8;
inline constexpr std::uint32_t KZ_CH_INPUT_PAIRS = 12;
inline constexpr std::uint32_t KZ_CH_MONITOR = 24;
inline constexpr std::uint32_t KZ_CH_DEVICE_IN = 32;
inline constexpr std::uint32_t KZ_CH_CAPTURE = 44;
inline constexpr std::uint32_t KZ_CH_ROUTED = 45;
inline constexpr std::uint32_t KZ_CH_CONVERTER = 47;
inline constexpr std::uint32_t KZ_CH_COUNT = 55;

inline constexpr std::uint32_t KZ_MAX_ENGINE_CHANNELS = 8;
inline constexpr std::uint32_t KZ_MAX_DEVICE_IN_CHANNELS = 12;
inline constexpr std::uint32_t KZ_MAX_OUT_CHANNELS = 8;

// Bytes per packet of both transfer buffers; a high-speed buffer is always 48 packets.
inline constexpr std::uint32_t KZ_ISO_PACKET_BYTES = 512;
inline constexpr std::uint32_t KZ_HIGH_SPEED_BUFFER_BYTES = 48 * KZ_ISO_PACKET_BYTES;

class KzTransferSet {
  public:
    KzTransferSet() { KeInitializeSpinLock(&lock_); }
    ~KzTransferSet() { Free(); }
    KzTransferSet(const KzTransferSet&) = delete;
    KzTransferSet& operator=(const KzTransferSet&) = delete;

    // Frees what the set held and allocates everything for `block` (see the file comment).
    // STATUS_INVALID_PARAMETER without a device; STATUS_INSUFFICIENT_RESOURCES (statistics 0 and
    // 7, the set freed) when any allocation fails.
    NTSTATUS Build(const KzStreamFormatBlock* block, std::uint32_t index);
    void Free();
    bool IsBuilt() const { return inIrp_ != nullptr; }

    // Stream mode 1: points the engine's two input slots at the routed device input channels
    // (or at the rate-converted pair while converting).
    void ResetMap();
    // Re-points the engine's io record before a processing call (the engine advances it).
    KzEngineIo* PrepareIo();

    // --- what the codec, the builder and the engine host read -------------------------------
    std::uint32_t Index() const { return index_; }
    const KzStreamFormatBlock* Block() const { return block_; }
    PIRP InIrp() const { return inIrp_; }
    PIRP OutIrp() const { return outIrp_; }
    PURB InUrb() const { return inUrb_; }
    PURB OutUrb() const { return outUrb_; }
    std::uint8_t* InBuffer() const { return inBuffer_; }
    std::uint8_t* OutBuffer() const { return outBuffer_; }
    std::uint32_t InBufferBytes() const { return inBufferBytes_; }
    std::uint32_t OutBufferBytes() const { return outBufferBytes_; }
    std::uint32_t PacketsPerUrb() const { return packets_; }
    std::uint32_t FramesPerSet() const { return framesPerSet_; }
    std::uint32_t InFrames() const { return inFrames_; }    // capacity of the IN buffer
    std::uint32_t OutFrames() const { return outFrames_; }  // capacity of the OUT buffer
    std::uint32_t ChannelCapacity() const { return channelFrames_; }
    // Samples a rate converter may write into one channel buffer: the frames plus, on a
    // rate-converting stream, the room for the output carry.
    std::uint32_t ConverterCapacity() const { return channelRoom_; }

    // The concatenated IN bytes (stream mode 0) and the packed OUT bytes.
    std::uint8_t* InputBytes() const { return inputBytes_; }
    std::uint8_t* PackedOutput() const { return packedOutput_; }

    float* Channel(std::uint32_t index) const {
        return index < KZ_CH_COUNT ? channels_[index] : nullptr;
    }
    float* EngineBuffer(std::uint32_t i) const {
        return i < KZ_MAX_ENGINE_CHANNELS && i < engineBuffers_ ? channels_[KZ_CH_ENGINE + i]
                                                                : nullptr;
    }
    // The engine channel buffers 0..7 as one array (entries beyond the model's source channels
    // are still valid buffers).
    float* const* EngineBuffers() const { return channels_ + KZ_CH_ENGINE; }
    std::uint32_t EngineBufferCount() const { return engineBuffers_; }
    const KzChannelBufferTable& Table() const { return table_; }
    KzEngineIo* Io() { return &io_; }

    // Frames of the last completed IN transfer and the byte counts derived from them.
    std::uint32_t Frames() const { return frames_; }
    std::uint32_t EngineFrames() const { return engineFrames_; }
    std::uint32_t InputByteCount() const { return inputByteCount_; }
    std::uint32_t EngineBytes() const { return engineFrames_ * 4u; }
    std::uint32_t CaptureBytes() const { return engineFrames_ * 4u; }
    std::uint32_t OutputByteCount() const { return outputByteCount_; }
    void SetFrames(std::uint32_t frames);
    void SetPackedOutputBytes(std::uint32_t bytes) { outputByteCount_ = bytes; }
    // Frames at the engine's rate when the converters produced a count of their own.
    void SetEngineFrames(std::uint32_t frames) {
        engineFrames_ = frames > channelFrames_ ? channelFrames_ : frames;
    }
    void ClearFrames();

    // The halves of one exchange meet under the set's spin lock. MarkCompleted answers true for
    // the call that completes the pair.
    void ClearCompleted();
    bool MarkCompleted(bool in);

  private:
    // No lock: Build and Free run on the command side while the set is not in flight.
    const KzStreamFormatBlock* block_ = nullptr;
    std::uint32_t index_ = 0;
    PIRP inIrp_ = nullptr;
    PIRP outIrp_ = nullptr;
    PURB inUrb_ = nullptr;
    PURB outUrb_ = nullptr;
    std::uint8_t* inBuffer_ = nullptr;
    std::uint8_t* outBuffer_ = nullptr;
    std::uint32_t inBufferBytes_ = 0;
    std::uint32_t outBufferBytes_ = 0;
    std::uint32_t packets_ = 0;
    std::uint32_t framesPerSet_ = 0;
    std::uint32_t inFrames_ = 0;
    std::uint32_t outFrames_ = 0;
    std::uint32_t channelFrames_ = 0;
    std::uint32_t channelRoom_ = 0;
    std::uint32_t engineBuffers_ = 0;
    std::uint8_t* inputBytes_ = nullptr;
    std::uint8_t* packedOutput_ = nullptr;
    float* channelStore_ = nullptr;  // every channel buffer, back to back
    float* channels_[KZ_CH_COUNT] = {};
    KzChannelBufferTable table_{};
    // No lock: the completion path's while the set is in flight (one thread finishes a set at a
    // time); the command side touches them only while it is not.
    KzEngineIo io_{};
    // Stream mode 1: the engine's two input channels. ResetMap may re-point them while the set
    // is in flight (a routing change): each is one pointer the processing reads once per set.
    float* routed_[2] = {};
    std::uint32_t frames_ = 0;
    std::uint32_t engineFrames_ = 0;
    std::uint32_t inputByteCount_ = 0;
    std::uint32_t outputByteCount_ = 0;
    // The halves' completion flags, guarded by lock_ (a leaf lock).
    KSPIN_LOCK lock_ = 0;
    bool inCompleted_ = false;
    bool outCompleted_ = false;
};
