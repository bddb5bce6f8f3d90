// The capture sink and the render source on the isochronous streaming
// engine and a simulated device: the device's input reaches the capture
// FIFO's pin side as the pin's 16-bit PCM, and PCM written to the render
// FIFO reaches the device's sink, each in order and without gaps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "kernel/driver/fifo/kz_audio_taps.h"
#include "kernel/driver/tests/support/stream_rig.h"
#include "platform/kernel/machine_wait.h"
#include "shared/kz_device_ids.h"

namespace {

std::int16_t Le16(const std::uint8_t* p) {
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

// The PCM writer truncates toward zero, so a sample may come back one step
// nearer to zero after its trip through float.
void ExpectWithinOneStep(std::int32_t expected, std::int32_t actual, std::size_t frame) {
    ASSERT_LE(std::abs(expected - actual), 1)
        << "frame " << frame << ": " << actual << " for " << expected;
}

TEST(AudioTapsOnTheStream, DeviceInputReachesTheCapturePinSideInOrder) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzUseTestSource(rig.device);
    auto fifo = std::make_unique<KzAudioFifo>();
    std::unique_ptr<KzCaptureSink> sink(new (NonPagedPool) KzCaptureSink(*fifo));
    ASSERT_NE(nullptr, sink);
    ASSERT_EQ(STATUS_SUCCESS, fifo->Allocate());
    ASSERT_TRUE(sink->Configure(16, 44100, 44100.0f));
    EXPECT_FALSE(sink->Converting());
    fifo->SetRunning(true);
    rig.engine->SetCaptureTap(sink.get());
    ASSERT_EQ(STATUS_SUCCESS, rig.engine->StartStream());

    constexpr std::size_t kFrames = 8000;
    std::vector<std::uint8_t> pcm(kFrames * 4);
    for (std::size_t at = 0; at < pcm.size();) {
        const std::size_t piece = std::min<std::size_t>(KZ_FIFO_CHUNK_BYTES, pcm.size() - at);
        ASSERT_TRUE(fifo->PinRead(pcm.data() + at, piece));
        at += piece;
    }
    rig.engine->StopStream();
    rig.engine->SetCaptureTap(nullptr);
    EXPECT_EQ(0u, KzStatisticsRead(KzStatCaptureOverflow));
    for (std::size_t f = 0; f < kFrames; ++f) {
        ExpectWithinOneStep(KzTestSourceSample(f, 0), Le16(&pcm[f * 4]), f);
        ExpectWithinOneStep(KzTestSourceSample(f, 1), Le16(&pcm[f * 4 + 2]), f);
    }
    sink->Disable();
    fifo->Free();
}

TEST(AudioTapsOnTheStream, RenderFifoDataReachesTheDevicesSink) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    auto fifo = std::make_unique<KzAudioFifo>();
    std::unique_ptr<KzRenderSource> source(new (NonPagedPool) KzRenderSource(*fifo));
    ASSERT_NE(nullptr, source);
    ASSERT_EQ(STATUS_SUCCESS, fifo->Allocate());
    ASSERT_TRUE(source->Configure(16));
    constexpr std::size_t kFrames = 6000;
    std::vector<std::uint8_t> pcm(kFrames * 4);
    const auto value = [](std::size_t f) {
        return static_cast<std::int16_t>(1 + (f * 53) % 20000);  // never 0
    };
    for (std::size_t f = 0; f < kFrames; ++f) {
        const std::int16_t l = value(f);
        const auto r = static_cast<std::int16_t>(-l);
        std::memcpy(&pcm[f * 4], &l, 2);
        std::memcpy(&pcm[f * 4 + 2], &r, 2);
    }
    ASSERT_TRUE(fifo->PinWriteBytes(pcm.data(), pcm.size()));
    fifo->SetRunning(true);
    rig.engine->SetRenderTap(source.get());
    ASSERT_EQ(STATUS_SUCCESS, rig.engine->StartStream());
    ASSERT_TRUE(KzRunUntil([&] { return fifo->BytesRead() >= pcm.size(); }, 20000));
    ASSERT_EQ(pcm.size(), fifo->BytesRead());
    // The last bytes read from the FIFO are still in transfer sets on their way to the device:
    // keep streaming until another 100 ms of audio has reached the sink, so that the stop
    // cannot cancel them.
    const std::uint64_t drained = rig.device->SinkBytesTotal();
    ASSERT_TRUE(KzRunUntil([&] { return rig.device->SinkBytesTotal() >= drained + 44100 * 4 / 10; },
                           20000));
    rig.engine->StopStream();
    rig.engine->SetRenderTap(nullptr);
    const std::vector<std::uint8_t> sink = rig.device->TakeSink();
    std::size_t start = 0;
    while (start + 4 <= sink.size() && Le16(&sink[start]) == 0 && Le16(&sink[start + 2]) == 0) {
        start += 4;
    }
    ASSERT_GE(sink.size(), start + pcm.size());
    for (std::size_t f = 0; f < kFrames; ++f) {
        ExpectWithinOneStep(value(f), Le16(&sink[start + f * 4]), f);
        ExpectWithinOneStep(-value(f), Le16(&sink[start + f * 4 + 2]), f);
    }
    source->Disable();
    fifo->Free();
}

}  // namespace
