// KzAsioClient: the input and output steps of the completion path (DISPATCH_LEVEL). They touch
// only what creating the buffers prepared, allocate nothing, wait for nothing, and read the
// shared current-half byte as a bit (the client may write anything there).
#include <cmath>
#include <cstring>

#include "kernel/driver/asio/kz_asio_client.h"
#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/engine/audio/input_converters.h"

namespace {

// Ring channels hold floats, so byte lengths divided by this give frame counts.
constexpr std::uint32_t kFloatBytes = sizeof(float);

// The exact inverse of the driver's PCM decoding (KzPcm16ToFloat, KzPcm24ToFloat): a device
// sample that reaches the client in its own word size arrives unchanged.
std::int32_t ToPcm(float x, double inverseScale, double lo, double hi) {
    // NaN is the only value unequal to itself, so it becomes silence.
    if (!(x == x)) {
        return 0;
    }
    double v = std::nearbyint(static_cast<double>(x) * inverseScale);
    // Out-of-range values saturate at the word's limits instead of wrapping.
    v = v < lo ? lo : (v > hi ? hi : v);
    return static_cast<std::int32_t>(v);
}

// With 32 bits the floats are copied unchanged. With 24 bits each sample is packed as three
// little-endian bytes. Any other bits value packs two little-endian bytes.
void EncodeClient(const float* in, std::uint32_t count, std::uint32_t bits, std::uint8_t* out) {
    if (count == 0) {
        return;  // an empty second span has no pointer
    }
    if (bits == 32) {
        std::memcpy(out, in, static_cast<std::size_t>(count) * kFloatBytes);
        return;
    }
    if (bits == 24) {
        const double inverse = 1.0 / static_cast<double>(KZ_PCM24_SCALE);
        for (std::uint32_t i = 0; i < count; ++i, out += 3) {
            const std::int32_t s = ToPcm(in[i], inverse, -8388608.0, 8388607.0);
            out[0] = static_cast<std::uint8_t>(s);
            out[1] = static_cast<std::uint8_t>(s >> 8);
            out[2] = static_cast<std::uint8_t>(s >> 16);
        }
        return;
    }
    const double inverse = 1.0 / static_cast<double>(KZ_PCM16_SCALE);
    for (std::uint32_t i = 0; i < count; ++i, out += 2) {
        const std::int32_t s = ToPcm(in[i], inverse, -32768.0, 32767.0);
        out[0] = static_cast<std::uint8_t>(s);
        out[1] = static_cast<std::uint8_t>(s >> 8);
    }
}

// Reverses EncodeClient. The step is 3 bytes for 24 bits, and any bits other than 24 or 32 decode
// as 16.
void DecodeClient(const std::uint8_t* in, std::uint32_t count, std::uint32_t bits, float* out) {
    if (count == 0) {
        return;
    }
    if (bits == 32) {
        std::memcpy(out, in, static_cast<std::size_t>(count) * kFloatBytes);
        return;
    }
    const std::uint32_t step = bits / 8;
    for (std::uint32_t i = 0; i < count; ++i, in += step) {
        out[i] = bits == 24 ? KzPcm24ToFloat(in) : KzPcm16ToFloat(in);
    }
}

}  // namespace

// The ring may hand back frames_ floats split into two spans. The second span is encoded after the
// first span's frames, counted in client bytes per frame.
void KzAsioClient::ReadHalfFromRing(KzStreamChannel& channel, std::uint8_t* half) {
    const KzRingRegion region = channel.ReadRegion(frames_ * kFloatBytes);
    const std::uint32_t first = region.firstLength / kFloatBytes;
    EncodeClient(reinterpret_cast<const float*>(region.first), first, clientWordSize_, half);
    EncodeClient(reinterpret_cast<const float*>(region.second), region.secondLength / kFloatBytes,
                 clientWordSize_,
                 half + static_cast<std::size_t>(first) * clientFormat_.bytesPerFrame);
}

void KzAsioClient::WriteHalfToRing(std::uint32_t n, std::uint8_t* half) {
    KzStreamChannel& channel = outputChannels_[n];
    // With differing rates the half is decoded into scratchIn_ and converted into scratchOut_,
    // whose room is given as 3 x frames_. Only the produced frames are written, and nothing is
    // written if the converter fails.
    if (ratesDiffer_) {
        DecodeClient(half, frames_, clientWordSize_, scratchIn_);
        std::uint32_t produced = 0;
        if (outputConverters_[n].ProcessFloat(scratchIn_, frames_, scratchOut_, 3 * frames_,
                                              &produced)) {
            channel.Write(scratchOut_, produced * kFloatBytes);
        }
        return;
    }
    // At equal rates the half decodes straight into the ring's writable spans, with no scratch
    // copy.
    const KzRingRegion region = channel.WriteRegion(frames_ * kFloatBytes);
    const std::uint32_t first = region.firstLength / kFloatBytes;
    DecodeClient(half, first, clientWordSize_, reinterpret_cast<float*>(region.first));
    DecodeClient(half + static_cast<std::size_t>(first) * clientFormat_.bytesPerFrame,
                 region.secondLength / kFloatBytes, clientWordSize_,
                 reinterpret_cast<float*>(region.second));
}

void KzAsioClient::Input(const KzChannelBufferTable& table) {
    if (!EnterBuffers()) {
        return;
    }
    const std::uint32_t frames = table.frames;
    // The low bit of the shared byte selects the half. When it is set, the second half at
    // halfBytes_ is used; any higher bits are ignored.
    const std::uint32_t offset = (*currentHalf_ & 1u) != 0 ? halfBytes_ : 0;
    for (std::uint32_t c = 0; c < inputCount_; ++c) {
        const float* device = table.At(inputIndex_[c]);
        // A missing device buffer or an empty transfer adds nothing to that channel's ring.
        if (device == nullptr || frames == 0) {
            continue;
        }
        if (ratesDiffer_) {
            std::uint32_t produced = 0;
            if (inputConverters_[c].ProcessFloat(device, frames, scratchIn_, 3 * frames_,
                                                 &produced)) {
                inputChannels_[c].Write(scratchIn_, produced * kFloatBytes);
            }
        } else {
            inputChannels_[c].Write(device, frames * kFloatBytes);
        }
    }
    bool done = false;
    // Each channel that already holds a full half is copied into the client buffer. done ends as
    // the last channel's result and stays false with no inputs.
    for (std::uint32_t c = 0; c < inputCount_; ++c) {
        done = inputChannels_[c].CanRead(static_cast<std::uint64_t>(frames_) * kFloatBytes);
        if (done) {
            ReadHalfFromRing(inputChannels_[c], buffers_[c] + offset);
        }
    }
    inputHalfDone_ = done;
    // Tells the next Output to take the client's output half from the same buffer half.
    if (done) {
        outputPending_ = true;
    }
    LeaveBuffers();
}

void KzAsioClient::Output(const KzChannelBufferTable& table) {
    if (!EnterBuffers()) {
        return;
    }
    const std::uint32_t frames = table.frames;
    const std::uint32_t offset = (*currentHalf_ & 1u) != 0 ? halfBytes_ : 0;
    // The output half is pushed into the rings once per completed input half, before the device's
    // share is read out.
    if (outputPending_) {
        for (std::uint32_t c = 0; c < outputCount_; ++c) {
            WriteHalfToRing(c, buffers_[inputCount_ + c] + offset);
        }
        outputPending_ = false;
    }
    // Having no output channels is counted as an underrun.
    bool underrun = outputCount_ == 0;
    for (std::uint32_t c = 0; c < outputCount_ && frames != 0; ++c) {
        float* device = table.At(outputIndex_[c]);
        KzStreamChannel& channel = outputChannels_[c];
        const KzRingRegion region = channel.ReadRegion(frames * kFloatBytes);
        // A ring that cannot supply a full transfer counts as an underrun and leaves that device
        // buffer untouched.
        if (region.status != KZ_RING_OK) {
            underrun = true;
            continue;
        }
        if (device == nullptr) {
            continue;
        }
        const std::uint32_t first = region.firstLength / kFloatBytes;
        // Both spans run through the channel's smoother with accumulate true, so they are added
        // into the device buffer at successive offsets.
        channel.smoother()->Process(reinterpret_cast<const float*>(region.first), first, device,
                                    true);
        channel.smoother()->Process(reinterpret_cast<const float*>(region.second),
                                    region.secondLength / kFloatBytes, device + first, true);
    }
    if (underrun) {
        KzStatisticsCount(KzStatAsioUnderrun);
    }
    // The half is flipped and the client woken only after a full input half, so the client is
    // never handed a half still being filled.
    if (inputHalfDone_) {
        *currentHalf_ = static_cast<std::uint8_t>((*currentHalf_ & 1u) ^ 1u);
        // KeSetEvent returns the event's previous state. Nonzero means the last signal had not
        // been consumed yet, which is counted as a late client.
        if (bufferEvent_ != nullptr && KeSetEvent(bufferEvent_, IO_SOUND_INCREMENT, FALSE) != 0) {
            KzStatisticsCount(KzStatAsioLateClient);
        }
        *counterA_ = 0;
    }
    LeaveBuffers();
}
