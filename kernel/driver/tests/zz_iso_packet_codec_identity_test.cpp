// The packet codec's run-at-a-time loops against the sample-at-a-time loops they replaced: the
// same frames, the same channel buffers and packed bytes to the byte (every buffer of the set
// compared whole, so a write past a run's end shows), over every word size and wire format,
// odd packet lengths and offsets, short, empty, failed and out-of-buffer packets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kernel/driver/stream/iso_packet_codec.h"
#include "kernel/driver/stream/transfer_set.h"
#include "platform/io/object_namespace.h"
#include "platform/usb/usb_lower_device.h"
#include "platform/usb/usbd_status.h"

namespace codec_identity {

// The loops as they were (one sample at a time, the word size chosen per sample).
std::uint32_t OldUnpack(KzTransferSet* set, std::uint32_t firstChannel, std::uint32_t maxChannels,
                        bool raw) {
    // Walks the URB's packets in order and, for each whole frame, writes one sample into each of
    // min(inChannels, maxChannels) channels starting at `firstChannel`. It stops at the channel
    // capacity, then stores and returns the frame count.
    const KzStreamFormatBlock* block = set->Block();
    const std::uint32_t sampleBytes = block->SampleBytes();
    const std::uint32_t frameBytes = block->InFrameBytes();
    // A zero sample or frame size yields no frames. Without this check, the frame count at the
    // inner loop would divide by zero.
    if (sampleBytes == 0 || frameBytes == 0) {
        set->SetFrames(0);
        return 0;
    }
    const std::uint32_t channels =
        block->inChannels < maxChannels ? block->inChannels : maxChannels;
    const std::uint32_t capacity = set->ChannelCapacity();
    // Only 32-bit words with a float engine kind are decoded as float. 32-bit PCM takes the
    // integer path.
    const bool isFloat = block->wordSize == 32 && block->engineSampleKind == KZ_SAMPLE_FLOAT;
    std::uint32_t frames = 0;
    auto& iso = set->InUrb()->UrbIsochronousTransfer;
    // Caps the packet count at the URB's array size, since FillIn can report one more packet than
    // the array holds.
    const std::uint32_t packets =
        iso.NumberOfPackets < set->PacketsPerUrb() ? iso.NumberOfPackets : set->PacketsPerUrb();
    for (std::uint32_t i = 0; i < packets; ++i) {
        const auto& p = iso.IsoPacket[i];
        // Skips failed, empty and out-of-buffer packets. The sum is widened to 64 bits so a large
        // Offset plus Length cannot wrap past the check.
        if (!USBD_SUCCESS(p.Status) || p.Length == 0 ||
            static_cast<std::uint64_t>(p.Offset) + p.Length > set->InBufferBytes()) {
            continue;
        }
        const std::uint8_t* bytes = set->InBuffer() + p.Offset;
        // Counts whole frames only. With Length 20 and frameBytes 6 it unpacks 3 frames and leaves
        // the last 2 bytes unread. `frames < capacity` also stops the loop across later packets
        // once the buffers are full.
        for (std::uint32_t f = 0; f + 1 <= p.Length / frameBytes && frames < capacity; ++f) {
            const std::uint8_t* frame = bytes + f * frameBytes;
            for (std::uint32_t c = 0; c < channels; ++c) {
                float* channel = set->Channel(firstChannel + c);
                if (raw) {
                    // Raw mode copies the wire bytes unchanged, packed at `sampleBytes` per frame
                    // into the float buffer, instead of one float per frame.
                    std::memcpy(reinterpret_cast<std::uint8_t*>(channel) + frames * sampleBytes,
                                frame + c * sampleBytes, sampleBytes);
                } else {
                    channel[frames] = KzIsoPacketCodec::DecodeSample(frame + c * sampleBytes,
                                                                     block->wordSize, isFloat);
                }
            }
            ++frames;
        }
    }
    set->SetFrames(frames);
    return frames;
}

// Encodes each frame's samples from the monitor channels into consecutive `frameBytes` slots of
// the packed output, then records and returns the byte count.
std::uint32_t OldPack(KzTransferSet* set) {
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
    // Clamps the frame count to what the OUT buffer holds. For example, 100 bytes with frameBytes
    // 12 allows 8 frames, so 96 bytes are packed.
    if (frames > set->OutBufferBytes() / frameBytes) {
        frames = set->OutBufferBytes() / frameBytes;
    }
    const bool isFloat = block->wordSize == 32 && block->engineSampleKind == KZ_SAMPLE_FLOAT;
    std::uint8_t* out = set->PackedOutput();
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            KzIsoPacketCodec::EncodeSample(set->Channel(KZ_CH_MONITOR + c)[f],
                                           out + f * frameBytes + c * sampleBytes, block->wordSize,
                                           isFloat);
        }
    }
    set->SetPackedOutputBytes(frames * frameBytes);
    return frames * frameBytes;
}

struct Format {
    std::uint32_t wordSize;
    std::uint32_t sampleKind;
    std::uint32_t inChannels;
    std::uint32_t outChannels;
    std::uint32_t usbSpeed;
    std::uint8_t ppu;
};

// Every wire format the codec serves, the channel counts of the models, and word sizes it does
// not serve (decoded as silence, encoded as nothing).
const Format kFormats[] = {
    {16, KZ_SAMPLE_PCM, 2, 2, KZ_USB_FULL_SPEED, 2},
    {24, KZ_SAMPLE_PCM, 2, 2, KZ_USB_FULL_SPEED, 1},
    {24, KZ_SAMPLE_PCM, 1, 1, KZ_USB_FULL_SPEED, 3},
    {32, KZ_SAMPLE_FLOAT, 2, 2, KZ_USB_FULL_SPEED, 2},
    {32, KZ_SAMPLE_PCM, 2, 2, KZ_USB_FULL_SPEED, 2},
    {16, KZ_SAMPLE_PCM, 8, 8, KZ_USB_HIGH_SPEED, 1},
    {24, KZ_SAMPLE_PCM, 12, 8, KZ_USB_HIGH_SPEED, 1},
    {32, KZ_SAMPLE_FLOAT, 14, 10, KZ_USB_HIGH_SPEED, 1},
    {32, KZ_SAMPLE_PCM, 4, 6, KZ_USB_HIGH_SPEED, 2},
    {16, KZ_SAMPLE_PCM, 1, 3, KZ_USB_FULL_SPEED, 6},
    {8, KZ_SAMPLE_PCM, 2, 2, KZ_USB_FULL_SPEED, 2},
    {20, KZ_SAMPLE_PCM, 3, 2, KZ_USB_FULL_SPEED, 2},
};

// Two sets of one format fed the same bytes: one through the old loops, one through the codec.
class IsoPacketCodecIdentity : public ::testing::TestWithParam<Format> {
  protected:
    void SetUp() override {
        const Format& f = GetParam();
        block_.lower = &lower_;
        block_.wordSize = f.wordSize;
        block_.engineSampleKind = f.sampleKind;
        block_.inChannels = f.inChannels;
        block_.outChannels = f.outChannels;
        block_.usbSpeed = f.usbSpeed;
        block_.ppu = f.ppu;
        // Both sets are built from the same block, so their buffers and capacities match and can
        // be compared byte for byte.
        ASSERT_EQ(STATUS_SUCCESS, old_.Build(&block_, 0));
        ASSERT_EQ(STATUS_SUCCESS, new_.Build(&block_, 0));
    }

    // Random IN bytes and packets: most valid, with odd lengths and offsets, some empty, failed
    // or reaching past the buffer; and channel buffers full of a pattern.
    void FillIn(std::mt19937& rng) {
        std::vector<std::uint8_t> bytes(old_.InBufferBytes());
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(rng());
        }
        const std::uint32_t packets = old_.PacketsPerUrb();
        // The count can reach `packets + 1`, one past the array, which both loops must clamp.
        const std::uint32_t count = rng() % (packets + 2);
        for (KzTransferSet* set : {&old_, &new_}) {
            std::memcpy(set->InBuffer(), bytes.data(), bytes.size());
            // Prefills every channel buffer with the same pattern, so any write the old loop did
            // not make shows as a mismatch.
            FillChannels(set, 0xA5);
            set->InUrb()->UrbIsochronousTransfer.NumberOfPackets = count;
        }
        std::uint32_t offset = 0;
        for (std::uint32_t i = 0; i < packets; ++i) {
            std::uint32_t length = rng() % (KZ_ISO_PACKET_BYTES + 1);
            // Starts each packet up to 2 bytes after the previous one ends, giving odd offsets.
            std::uint32_t at = offset + rng() % 3;
            USBD_STATUS status = USBD_STATUS_SUCCESS;
            switch (rng() % 8) {
                case 0:
                    length = 0;
                    break;
                case 1:
                    status = USBD_STATUS_CRC;
                    break;
                case 2:
                    // Makes the packet end past the buffer for any length of 1 or more. For length
                    // 9 it starts 4 bytes before the end and ends 5 bytes past it.
                    at = old_.InBufferBytes() - length / 2;  // reaches past the buffer
                    break;
                case 3:
                    length = old_.InBufferBytes() - at;  // up to the buffer's last byte
                    break;
                default:
                    break;
            }
            for (KzTransferSet* set : {&old_, &new_}) {
                auto& p = set->InUrb()->UrbIsochronousTransfer.IsoPacket[i];
                p.Offset = at;
                p.Length = length;
                p.Status = status;
            }
            // The next packet follows this one. Once this one reaches the buffer's end, the next
            // starts again at 0.
            offset = at + length < old_.InBufferBytes() ? at + length : 0;
        }
    }

    static void FillChannels(KzTransferSet* set, std::uint8_t pattern) {
        for (std::uint32_t c = 0; c < KZ_CH_COUNT; ++c) {
            // Fills the whole ConverterCapacity, not just ChannelCapacity, so stray writes
            // anywhere in a buffer are caught.
            std::memset(set->Channel(c), pattern, sizeof(float) * set->ConverterCapacity());
        }
    }

    void ExpectSameChannels() {
        for (std::uint32_t c = 0; c < KZ_CH_COUNT; ++c) {
            ASSERT_EQ(0, std::memcmp(old_.Channel(c), new_.Channel(c),
                                     sizeof(float) * old_.ConverterCapacity()))
                << "channel " << c;
        }
    }

    KzObjectNamespace namespace_;
    UsbLowerDevice lower_;
    KzStreamFormatBlock block_;
    KzTransferSet old_;
    KzTransferSet new_;
};

TEST_P(IsoPacketCodecIdentity, UnpackingDecodesAndCopiesAsTheSampleLoopDid) {
    // The seed depends on the format, so each format gets its own reproducible byte and packet
    // sequence.
    std::mt19937 rng(GetParam().wordSize * 131 + GetParam().inChannels);
    for (int round = 0; round < 200; ++round) {
        // Alternates decoding into the device-in channels with raw copying into the engine
        // channels.
        const bool raw = round % 2 == 1;
        FillIn(rng);
        const std::uint32_t expected =
            raw ? OldUnpack(&old_, KZ_CH_ENGINE, KZ_MAX_ENGINE_CHANNELS, true)
                : OldUnpack(&old_, KZ_CH_DEVICE_IN, KZ_MAX_DEVICE_IN_CHANNELS, false);
        const std::uint32_t got = raw ? KzIsoPacketCodec::UnpackChannelsToEngine(&new_)
                                      : KzIsoPacketCodec::UnpackChannels(&new_);
        ASSERT_EQ(expected, got) << "round " << round;
        ASSERT_EQ(old_.Frames(), new_.Frames());
        ExpectSameChannels();
    }
}

TEST_P(IsoPacketCodecIdentity, PackingEncodesAsTheSampleLoopDid) {
    std::mt19937 rng(GetParam().wordSize * 17 + GetParam().outChannels);
    // Edge values cover signed zeros, values just past ±1, infinities, NaN, the smallest denormal
    // and a huge value. Clipping and special values must encode to the same bytes on both paths.
    const float edges[] = {0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           1.0000001f,
                           -1.0000001f,
                           0.99999994f,
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::denorm_min(),
                           1e30f};
    std::uniform_real_distribution<float> wide(-1.5f, 1.5f);
    for (int round = 0; round < 100; ++round) {
        // Frames up to the channel capacity: beyond what one OUT buffer takes, clamped.
        const std::uint32_t frames = rng() % (old_.ChannelCapacity() + 1);
        for (KzTransferSet* set : {&old_, &new_}) {
            set->SetFrames(frames);
            // Prefills the packed output, so bytes beyond the packed count must also stay the same
            // on both sides.
            std::memset(set->PackedOutput(), 0x5A, set->OutBufferBytes());
        }
        for (std::uint32_t c = 0; c < KZ_MAX_OUT_CHANNELS; ++c) {
            for (std::uint32_t f = 0; f < old_.ChannelCapacity(); ++f) {
                // About one value in five comes from the edge list; the rest are uniform in [-1.5,
                // 1.5).
                const float v = rng() % 5 == 0 ? edges[rng() % std::size(edges)] : wide(rng);
                old_.Channel(KZ_CH_MONITOR + c)[f] = v;
                new_.Channel(KZ_CH_MONITOR + c)[f] = v;
            }
        }
        const std::uint32_t expected = OldPack(&old_);
        ASSERT_EQ(expected, KzIsoPacketCodec::PackChannels(&new_)) << "round " << round;
        ASSERT_EQ(old_.OutputByteCount(), new_.OutputByteCount());
        // Compares the whole OUT buffer, not just the packed bytes, so a write past the last frame
        // shows.
        ASSERT_EQ(0, std::memcmp(old_.PackedOutput(), new_.PackedOutput(), old_.OutBufferBytes()))
            << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWireFormat, IsoPacketCodecIdentity, ::testing::ValuesIn(kFormats));

}  // namespace codec_identity
