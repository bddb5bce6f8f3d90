// The whole audio path of one completed transfer set, pinned sample for sample: fixed IN packets go
// through the unpacking, the device's engine host and tone engine, the gain banks, the capture sink
// into the capture FIFO (read back on the pin side), the render FIFO (filled on the pin side)
// through the render source, and the output writer or channel packer into the OUT bytes. Each
// stream mode's run is compared with a recorded checksum of every byte it produced, so any change
// in what the path computes, or in the order of its hops, shows here.
//
// The sets are processed one after another on the test's thread (no bus, no timing), so the run is
// the same every time. The engine runs a variant that copies its input pair to its outputs: the
// checksums pin the driver's path and the engine core, not the block library's graphs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/driver/fifo/kz_audio_taps.h"
#include "kernel/driver/tests/support/stereo_copy_host.h"
#include "kernel/driver/tests/support/stream_rig.h"
#include "shared/kz_device_ids.h"

namespace {

// FNV-1a, 64 bits.
struct Checksum {
    std::uint64_t value = 0xCBF29CE484222325ull;
    void Add(const void* data, std::size_t bytes) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < bytes; ++i) {
            value = (value ^ p[i]) * 0x100000001B3ull;
        }
    }
};

// A device sample in 16-bit units: two tones and a little deterministic noise per channel.
std::int32_t InputSample(std::uint64_t frame, std::uint32_t channel) {
    const double t = static_cast<double>(frame);
    const double tone = 9000.0 * std::sin(0.0317 * t + channel) + 4000.0 * std::sin(0.29 * t);
    const auto noise = static_cast<std::int32_t>((frame * 2654435761u + channel * 40503u) % 257u);
    return static_cast<std::int32_t>(tone) + noise - 128;
}

void EncodeSample(std::uint8_t* at, std::int32_t v16, std::uint32_t wordSize) {
    if (wordSize == 32) {
        const float x = static_cast<float>(v16) / 32767.0f;
        std::memcpy(at, &x, 4);
        return;
    }
    const std::int32_t v = wordSize == 24 ? v16 * 256 + (v16 & 0xFF) : v16;
    for (std::uint32_t b = 0; b < wordSize / 8; ++b) {
        at[b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
}

// Fills the set's IN URB as the bus leaves it: `frames` frames spread over its packets.
void FillInPackets(KzTransferSet& set, std::uint64_t firstFrame, std::uint32_t frames) {
    const KzStreamFormatBlock* block = set.Block();
    const std::uint32_t frameBytes = block->InFrameBytes();
    const std::uint32_t packets = set.PacketsPerUrb();
    const std::uint32_t stride = set.InBufferBytes() / packets;
    auto& iso = set.InUrb()->UrbIsochronousTransfer;
    iso.NumberOfPackets = packets;
    std::uint64_t frame = firstFrame;
    for (std::uint32_t i = 0; i < packets; ++i) {
        const std::uint32_t n = frames / packets + (i < frames % packets ? 1 : 0);
        iso.IsoPacket[i].Offset = i * stride;
        iso.IsoPacket[i].Length = n * frameBytes;
        iso.IsoPacket[i].Status = 0;
        for (std::uint32_t f = 0; f < n; ++f, ++frame) {
            std::uint8_t* at = set.InBuffer() + i * stride + f * frameBytes;
            for (std::uint32_t c = 0; c < block->inChannels; ++c) {
                EncodeSample(at + c * block->SampleBytes(), InputSample(frame, c), block->wordSize);
            }
        }
    }
}

struct GoldenCase {
    const char* name;
    std::uint16_t productId;
    std::uint32_t pinBits;           // the capture and render pins' PCM
    std::uint32_t framesPerSet[2];   // alternating, as the bus delivers them
    std::uint64_t expectedChecksum;  // recorded from the path as built
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioPathGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(AudioPathGolden, OneRunProducesTheRecordedBytes) {
    const GoldenCase& param = GetParam();
    StreamRig rig(param.productId, &KzStereoCopyEngineHost, 2);
    KzUsbStreamEngine& engine = *rig.engine;
    const KzStreamFormatBlock& block = engine.Block();
    const float rate = block.RateHz();
    const auto pinRate = static_cast<std::uint32_t>(rate);

    auto captureFifo = std::make_unique<KzAudioFifo>();
    auto renderFifo = std::make_unique<KzAudioFifo>();
    ASSERT_EQ(STATUS_SUCCESS, captureFifo->Allocate());
    ASSERT_EQ(STATUS_SUCCESS, renderFifo->Allocate());
    std::unique_ptr<KzCaptureSink> capture(new (NonPagedPool) KzCaptureSink(*captureFifo));
    std::unique_ptr<KzRenderSource> render(new (NonPagedPool) KzRenderSource(*renderFifo));
    ASSERT_TRUE(capture->Configure(param.pinBits, pinRate, rate));
    ASSERT_TRUE(render->Configure(param.pinBits));
    captureFifo->SetRunning(true);
    renderFifo->SetRunning(true);
    engine.SetCaptureTap(capture.get());
    engine.SetRenderTap(render.get());

    // What the render pin wrote: a falling ramp against a rising one.
    const std::uint32_t pinFrameBytes = param.pinBits / 8 * 2;
    std::vector<std::uint8_t> rendered(3000 * pinFrameBytes);
    for (std::uint32_t f = 0; f < 3000; ++f) {
        EncodeSample(&rendered[f * pinFrameBytes], static_cast<std::int32_t>(f * 7) - 10000,
                     param.pinBits);
        EncodeSample(&rendered[f * pinFrameBytes + param.pinBits / 8],
                     10000 - static_cast<std::int32_t>(f * 5), param.pinBits);
    }
    ASSERT_TRUE(renderFifo->PinWriteBytes(rendered.data(), rendered.size()));

    KzTransferSet set;
    ASSERT_EQ(STATUS_SUCCESS, set.Build(&block, 0));
    engine.Processor().PrepareRun();
    Checksum out;
    bool audible = false;  // the run carried audio to the device, not just silence
    std::uint64_t frame = 0;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (std::uint32_t n = 0; n < 40; ++n) {
        const std::uint32_t frames = param.framesPerSet[n % 2];
        FillInPackets(set, frame, frames);
        frame += frames;
        engine.Processor().Process(&set, n);
        out.Add(set.PackedOutput(), set.OutputByteCount());
        out.Add(set.OutBuffer(), set.OutBufferBytes());
        for (std::uint32_t i = 0; i < set.OutBufferBytes(); ++i) {
            audible = audible || set.OutBuffer()[i] != 0 ||
                      (i < set.OutputByteCount() && set.PackedOutput()[i] != 0);
        }
    }
    KeLowerIrql(old);

    std::vector<std::uint8_t> captured(static_cast<std::size_t>(captureFifo->BytesAvailable()));
    EXPECT_TRUE(audible);
    ASSERT_GT(captured.size(), 0u);
    ASSERT_TRUE(captureFifo->PinRead(captured.data(), captured.size()));
    out.Add(captured.data(), captured.size());
    EXPECT_EQ(param.expectedChecksum, out.value)
        << std::hex << "checksum 0x" << out.value << " over " << std::dec << captured.size()
        << " captured bytes";

    engine.SetCaptureTap(nullptr);
    engine.SetRenderTap(nullptr);
    capture->Disable();
    render->Disable();
    set.Free();
    captureFifo->Free();
    renderFifo->Free();
}

INSTANTIATE_TEST_SUITE_P(
    StreamModes, AudioPathGolden,
    ::testing::Values(
        // Stream mode 0: 44100 Hz 16 bits at full speed (two packets a set).
        GoldenCase{"Stereo", KZ_PID_VELLOQ_ROAN, 16, {88, 89}, 0xC2BE03B39CE04256ull},
        // Stream mode 1: eight 32-bit float channels at high speed.
        GoldenCase{"EightChannelFloat", KZ_PID_VELLOQ_TAWNY, 16, {88, 89}, 0xB79F390B1B613F3Eull},
        // Stream mode 2: 48000 Hz 24 bits at high speed, no tone engine.
        GoldenCase{"Direct", KZ_PID_CATRIX_Z5, 24, {96, 96}, 0x746B207FDC060268ull}),
    [](const ::testing::TestParamInfo<GoldenCase>& info) { return std::string(info.param.name); });

}  // namespace
