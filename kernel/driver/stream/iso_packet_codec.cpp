#include "kernel/driver/stream/iso_packet_codec.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "kernel/driver/audio/sample_rate_converter.h"
#include "kernel/engine/audio/input_converters.h"
#include "kernel/engine/audio/pcm_writer.h"

namespace KzIsoPacketCodec {

namespace {

// Visits every valid IN packet of the set: (bytes, length). A packet whose offset and length do
// not lie inside the IN buffer, or that failed, is skipped.
template <typename F>
void ForEachInPacket(KzTransferSet* set, F&& visit) {
    PURB urb = set->InUrb();
    if (urb == nullptr || set->InBuffer() == nullptr) {
        return;
    }
    auto& iso = urb->UrbIsochronousTransfer;
    const std::uint32_t packets =
        iso.NumberOfPackets < set->PacketsPerUrb() ? iso.NumberOfPackets : set->PacketsPerUrb();
    for (std::uint32_t i = 0; i < packets; ++i) {
        const auto& p = iso.IsoPacket[i];
        if (!USBD_SUCCESS(p.Status) || p.Length == 0) {
            continue;
        }
        const std::uint64_t end = static_cast<std::uint64_t>(p.Offset) + p.Length;
        if (end > set->InBufferBytes()) {
            continue;
        }
        visit(set->InBuffer() + p.Offset, p.Length);
    }
}

bool FloatStream(const KzStreamFormatBlock* block) {
    return block->wordSize == 32 && block->engineSampleKind == KZ_SAMPLE_FLOAT;
}

// The wire formats, one a type, so that a packet's run of samples is one loop of a known word size
// (chosen once a set, not once a sample). Any other word size decodes as silence and encodes as
// nothing, as DecodeSample and EncodeSample do.
struct Pcm16 {
    static constexpr std::uint32_t kBytes = 2;
    static float Decode(const std::uint8_t* p) { return KzPcm16ToFloat(p); }
    static void Encode(float v, std::uint8_t* p) {
        const std::int32_t s = KzFloatToPcm16(v, 1.0f);
        p[0] = static_cast<std::uint8_t>(s);
        p[1] = static_cast<std::uint8_t>(s >> 8);
    }
};
struct Pcm24 {
    static constexpr std::uint32_t kBytes = 3;
    static float Decode(const std::uint8_t* p) { return KzPcm24ToFloat(p); }
    static void Encode(float v, std::uint8_t* p) {
        const std::int32_t s = KzFloatToPcm24(v, 1.0f);
        p[0] = static_cast<std::uint8_t>(s);
        p[1] = static_cast<std::uint8_t>(s >> 8);
        p[2] = static_cast<std::uint8_t>(s >> 16);
    }
};
struct Float32 {
    static constexpr std::uint32_t kBytes = 4;
    // KzLoadFloat's byte order spelled out; on a little-endian host the word as it lies.
    static float Decode(const std::uint8_t* p) {
        if constexpr (std::endian::native == std::endian::little) {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        } else {
            return KzLoadFloat(p);
        }
    }
    static void Encode(float v, std::uint8_t* p) { std::memcpy(p, &v, 4); }
};
struct Int32 {
    static constexpr std::uint32_t kBytes = 4;
    static float Decode(const std::uint8_t* p) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    static void Encode(float v, std::uint8_t* p) { EncodeSample(v, p, 32, false); }
};
struct Silent {
    static constexpr std::uint32_t kBytes = 0;  // the run's own sample bytes
    static float Decode(const std::uint8_t*) { return 0.0f; }
    static void Encode(float, std::uint8_t*) {}
};

// Calls run.template operator()<Format>() with the set's wire format.
template <typename Run>
void WithFormat(const KzStreamFormatBlock* block, Run&& run) {
    switch (block->wordSize) {
        case 16:
            run.template operator()<Pcm16>();
            break;
        case 24:
            run.template operator()<Pcm24>();
            break;
        case 32:
            if (FloatStream(block)) {
                run.template operator()<Float32>();
            } else {
                run.template operator()<Int32>();
            }
            break;
        default:
            run.template operator()<Silent>();
            break;
    }
}

// count samples, `stride` bytes apart from `src`, decoded into dst.
template <typename Format>
void DecodeRun(const std::uint8_t* src, std::uint32_t stride, float* dst, std::uint32_t count) {
    for (std::uint32_t f = 0; f < count; ++f) {
        dst[f] = Format::Decode(src + f * stride);
    }
}

// count floats of src encoded to samples `stride` bytes apart from dst. The run's bounds come in
// by value: a store through a byte pointer may alias anything captured by reference, which would
// be reloaded every sample.
template <typename Format>
void EncodeRun(const float* src, std::uint8_t* dst, std::uint32_t stride, std::uint32_t count) {
    for (std::uint32_t f = 0; f < count; ++f) {
        Format::Encode(src[f], dst + f * stride);
    }
}

// count samples of sampleBytes each, `stride` bytes apart from `src`, packed side by side at dst.
template <typename Format>
void CopyRun(const std::uint8_t* src, std::uint32_t stride, std::uint32_t sampleBytes,
             std::uint8_t* dst, std::uint32_t count) {
    if (stride == sampleBytes) {
        std::memcpy(dst, src, static_cast<std::size_t>(count) * sampleBytes);
        return;
    }
    for (std::uint32_t f = 0; f < count; ++f) {
        if constexpr (Format::kBytes == 3) {
            // Two and one: copies the compiler makes plain moves. A three-byte copy stays a
            // call to the library's memcpy, one a sample, in the sanitizer builds.
            std::memcpy(dst + f * 3, src + f * stride, 2);
            dst[f * 3 + 2] = src[f * stride + 2];
        } else if constexpr (Format::kBytes != 0) {
            std::memcpy(dst + f * Format::kBytes, src + f * stride, Format::kBytes);
        } else {
            std::memcpy(dst + f * sampleBytes, src + f * stride, sampleBytes);
        }
    }
}

// Every whole frame of every IN packet, one sample of each channel into that channel's buffer:
// decoded to float, or (raw) as the sample's bytes at frame x sample bytes. A packet is taken a
// channel at a time: its frames' samples of that channel are one strided run.
std::uint32_t Unpack(KzTransferSet* set, std::uint32_t firstChannel, std::uint32_t maxChannels,
                     bool raw) {
    const KzStreamFormatBlock* block = set->Block();
    const std::uint32_t sampleBytes = block->SampleBytes();
    const std::uint32_t frameBytes = block->InFrameBytes();
    if (sampleBytes == 0 || frameBytes == 0) {
        set->SetFrames(0);
        return 0;
    }
    const std::uint32_t channels =
        block->inChannels < maxChannels ? block->inChannels : maxChannels;
    const std::uint32_t capacity = set->ChannelCapacity();
    std::uint32_t frames = 0;
    WithFormat(block, [&]<typename Format>() {
        ForEachInPacket(set, [&](const std::uint8_t* bytes, std::uint32_t length) {
            const std::uint32_t whole = length / frameBytes;
            const std::uint32_t room = capacity - frames;
            const std::uint32_t count = whole < room ? whole : room;
            for (std::uint32_t c = 0; c < channels; ++c) {
                float* channel = set->Channel(firstChannel + c);
                const std::uint8_t* src = bytes + c * sampleBytes;
                if (raw) {
                    CopyRun<Format>(src, frameBytes, sampleBytes,
                                    reinterpret_cast<std::uint8_t*>(channel) + frames * sampleBytes,
                                    count);
                } else {
                    DecodeRun<Format>(src, frameBytes, channel + frames, count);
                }
            }
            frames += count;
        });
    });
    set->SetFrames(frames);
    return frames;
}

}  // namespace

float DecodeSample(const std::uint8_t* p, std::uint32_t bits, bool isFloat) {
    switch (bits) {
        case 16:
            return KzPcm16ToFloat(p);
        case 24:
            return KzPcm24ToFloat(p);
        case 32:
            if (isFloat) {
                return KzLoadFloat(p);
            } else {
                std::int32_t v;
                std::memcpy(&v, p, 4);
                return static_cast<float>(static_cast<double>(v) / 2147483648.0);
            }
        default:
            return 0.0f;
    }
}

void EncodeSample(float value, std::uint8_t* p, std::uint32_t bits, bool isFloat) {
    switch (bits) {
        case 16: {
            const std::int32_t s = KzFloatToPcm16(value, 1.0f);
            p[0] = static_cast<std::uint8_t>(s);
            p[1] = static_cast<std::uint8_t>(s >> 8);
            break;
        }
        case 24: {
            const std::int32_t s = KzFloatToPcm24(value, 1.0f);
            p[0] = static_cast<std::uint8_t>(s);
            p[1] = static_cast<std::uint8_t>(s >> 8);
            p[2] = static_cast<std::uint8_t>(s >> 16);
            break;
        }
        case 32:
            if (isFloat) {
                const std::uint32_t u = std::bit_cast<std::uint32_t>(value);
                std::memcpy(p, &u, 4);
            } else {
                double d = std::isnan(value) ? 0.0 : static_cast<double>(value) * 2147483648.0;
                d = d > 2147483647.0 ? 2147483647.0 : (d < -2147483647.0 ? -2147483647.0 : d);
                const auto s = static_cast<std::int32_t>(d);
                std::memcpy(p, &s, 4);
            }
            break;
        default:
            break;
    }
}

std::uint32_t UnpackBytes(KzTransferSet* set) {
    if (set == nullptr || set->Block() == nullptr || set->InputBytes() == nullptr) {
        return 0;
    }
    std::uint32_t total = 0;
    const std::uint32_t room = set->InBufferBytes();
    ForEachInPacket(set, [&](const std::uint8_t* bytes, std::uint32_t length) {
        const std::uint32_t n = length < room - total ? length : room - total;
        std::memcpy(set->InputBytes() + total, bytes, n);
        total += n;
    });
    const std::uint32_t frameBytes = set->Block()->InFrameBytes();
    const std::uint32_t frames = frameBytes == 0 ? 0 : total / frameBytes;
    set->SetFrames(frames);
    return set->Frames();
}

std::uint32_t UnpackChannels(KzTransferSet* set) {
    if (set == nullptr || set->Block() == nullptr || set->Channel(0) == nullptr) {
        return 0;
    }
    return Unpack(set, KZ_CH_DEVICE_IN, KZ_MAX_DEVICE_IN_CHANNELS, false);
}

std::uint32_t UnpackChannelsToEngine(KzTransferSet* set) {
    if (set == nullptr || set->Block() == nullptr || set->Channel(0) == nullptr) {
        return 0;
    }
    return Unpack(set, KZ_CH_ENGINE, KZ_MAX_ENGINE_CHANNELS, true);
}

void ClearOutputs(KzTransferSet* set) {
    if (set == nullptr || set->Block() == nullptr || set->Channel(0) == nullptr) {
        return;
    }
    const std::uint32_t channels = set->Block()->outChannels < KZ_MAX_OUT_CHANNELS
                                       ? set->Block()->outChannels
                                       : KZ_MAX_OUT_CHANNELS;
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::memset(set->Channel(KZ_CH_MONITOR + c), 0, sizeof(float) * set->Frames());
    }
}

std::uint32_t PackChannels(KzTransferSet* set) {
    if (set == nullptr || set->Block() == nullptr || set->PackedOutput() == nullptr) {
        return 0;
    }
    const KzStreamFormatBlock* block = set->Block();
    const std::uint32_t sampleBytes = block->SampleBytes();
    const std::uint32_t frameBytes = block->OutFrameBytes();
    const std::uint32_t channels =
        block->outChannels < KZ_MAX_OUT_CHANNELS ? block->outChannels : KZ_MAX_OUT_CHANNELS;
    if (frameBytes == 0) {
        set->SetPackedOutputBytes(0);
        return 0;
    }
    std::uint32_t frames = set->Frames();
    if (frames > set->OutBufferBytes() / frameBytes) {
        frames = set->OutBufferBytes() / frameBytes;
    }
    std::uint8_t* out = set->PackedOutput();
    // A channel at a time: its samples are one strided run of the frames.
    WithFormat(block, [&]<typename Format>() {
        for (std::uint32_t c = 0; c < channels; ++c) {
            EncodeRun<Format>(set->Channel(KZ_CH_MONITOR + c), out + c * sampleBytes, frameBytes,
                              frames);
        }
    });
    set->SetPackedOutputBytes(frames * frameBytes);
    return frames * frameBytes;
}

void ConvertOutputs(KzTransferSet* set, KzSampleRateConverter* const* converters,
                    std::uint32_t count, KzOutputCarry* carry) {
    if (set == nullptr || converters == nullptr || carry == nullptr || set->Channel(0) == nullptr) {
        return;
    }
    const std::uint32_t channels = count < KZ_MAX_ENGINE_CHANNELS ? count : KZ_MAX_ENGINE_CHANNELS;
    const std::uint32_t room = set->ConverterCapacity();
    const std::uint32_t wanted = set->Frames();
    for (std::uint32_t c = 0; c < channels; ++c) {
        KzSampleRateConverter* converter = converters[c];
        float* engine = set->EngineBuffer(c);
        float* scratch = set->Channel(KZ_CH_CONVERTER + c);
        if (converter == nullptr || engine == nullptr || scratch == nullptr) {
            continue;
        }
        // The carry first, then this set's conversion behind it.
        const std::uint32_t carried = carry->count[c];
        std::memcpy(scratch, carry->samples[c], sizeof(float) * carried);
        std::uint32_t produced = 0;
        if (!converter->ProcessFloat(engine, set->EngineFrames(), scratch + carried, room - carried,
                                     &produced)) {
            produced = 0;
        }
        const std::uint32_t total = carried + produced;
        const std::uint32_t emitted = total < wanted ? total : wanted;
        std::memcpy(engine, scratch, sizeof(float) * emitted);
        std::memset(engine + emitted, 0, sizeof(float) * (wanted - emitted));
        const std::uint32_t left = total - emitted;
        const std::uint32_t kept = left < KZ_OUTPUT_CARRY_SAMPLES ? left : KZ_OUTPUT_CARRY_SAMPLES;
        std::memcpy(carry->samples[c], scratch + emitted, sizeof(float) * kept);
        carry->count[c] = kept;
    }
}

}  // namespace KzIsoPacketCodec
