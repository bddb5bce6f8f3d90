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

// Every whole frame of every IN packet, one sample of each channel into that channel's buffer:
// decoded to float, or (raw) as the sample's bytes at frame x sample bytes.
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
    const bool isFloat = FloatStream(block);
    std::uint32_t frames = 0;
    ForEachInPacket(set, [&](const std::uint8_t* bytes, std::uint32_t length) {
        for (std::uint32_t f = 0; f + 1 <= length / frameBytes && frames < capacity; ++f) {
            const std::uint8_t* frame = bytes + f * frameBytes;
            for (std::uint32_t c = 0; c < channels; ++c) {
                float* channel = set->Channel(firstChannel + c);
                if (raw) {
                    std::memcpy(reinterpret_cast<std::uint8_t*>(channel) + frames * sampleBytes,
                                frame + c * sampleBytes, sampleBytes);
                } else {
                    channel[frames] =
                        DecodeSample(frame + c * sampleBytes, block->wordSize, isFloat);
                }
            }
            ++frames;
        }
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
    const bool isFloat = FloatStream(block);
    std::uint8_t* out = set->PackedOutput();
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            EncodeSample(set->Channel(KZ_CH_MONITOR + c)[f], out + f * frameBytes + c * sampleBytes,
                         block->wordSize, isFloat);
        }
    }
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
