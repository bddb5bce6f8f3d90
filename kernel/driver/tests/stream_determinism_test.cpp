// The same streaming job twice on virtual time: a tone played through the
// render pin while the capture pin records the device's test signal, through
// the isochronous engine and the tone engine. Both runs give the same device
// output, the same captured audio and the same driver statistics, bit for bit,
// however busy the host is.
#include <cmath>
#include <cstring>
#include <numbers>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/stream/stream_engine_bridge.h"
#include "kernel/driver/tests/support/audio_pin_fixture.h"
#include "shared/kz_device_ids.h"

namespace {

struct JobOutput {
    std::vector<std::uint8_t> sink;      // what reached the device's output
    std::vector<std::uint8_t> captured;  // what the capture pin handed the application
    KzStatisticsBlock statistics{};
};

class StreamDeterminism : public AudioPinTest {
  protected:
    void SetUp() override {
        AudioPinTest::SetUp();
        KzUsbDevice::PartFactories factories;
        factories.streamEngine = &KzCreateIsochronousStreamEngine;
        KzUsbDevice::SetPartFactoriesForTesting(factories);
    }

    // Two seconds of a 440 Hz tone out and of the device's 1 kHz signal in,
    // in 100 ms buffers, from a freshly loaded driver (unload it before the next run).
    JobOutput RunJob() {
        constexpr ULONG kFrames = 4410;
        constexpr int kBuffers = 20;
        JobOutput out;
        KzStatisticsZero();
        EXPECT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_ROAN));
        Sim()->UseTestSignal();
        KzKsStream* render = nullptr;
        KzKsStream* capture = nullptr;
        EXPECT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
        EXPECT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_CAPTURE, 44100, 16, &capture));
        if (render == nullptr || capture == nullptr) {
            return out;
        }
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            EXPECT_EQ(STATUS_SUCCESS, KzKsSetState(render, state));
            EXPECT_EQ(STATUS_SUCCESS, KzKsSetState(capture, state));
        }
        std::vector<ClientBuffer> played;
        std::vector<ClientBuffer> recorded;
        played.reserve(kBuffers);
        recorded.reserve(kBuffers);
        for (int b = 0; b < kBuffers; ++b) {
            std::vector<std::uint8_t> bytes(kFrames * 4);
            for (ULONG i = 0; i < kFrames; ++i) {
                const double t = static_cast<double>(b * kFrames + i) / 44100.0;
                const auto s = static_cast<std::int16_t>(
                    std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * t)));
                std::memcpy(&bytes[i * 4], &s, 2);
                std::memcpy(&bytes[i * 4 + 2], &s, 2);
            }
            played.emplace_back(std::move(bytes));
            played.back().request = KzKsSubmitData(render, true, &played.back().header);
            recorded.emplace_back(std::vector<std::uint8_t>(kFrames * 4, 0));
            recorded.back().header.DataUsed = 0;
            recorded.back().request = KzKsSubmitData(capture, false, &recorded.back().header);
        }
        for (int b = 0; b < kBuffers; ++b) {
            EXPECT_EQ(STATUS_SUCCESS, KzKsWaitData(played[b].request, 20000));
            EXPECT_EQ(STATUS_SUCCESS, KzKsWaitData(recorded[b].request, 20000));
            const ClientBuffer& r = recorded[b];
            out.captured.insert(out.captured.end(), r.data.begin(),
                                r.data.begin() + r.header.DataUsed);
            EXPECT_TRUE(KzKsReleaseData(played[b].request));
            EXPECT_TRUE(KzKsReleaseData(recorded[b].request));
        }
        EXPECT_EQ(STATUS_SUCCESS, KzKsSetState(render, KSSTATE_STOP));
        EXPECT_EQ(STATUS_SUCCESS, KzKsSetState(capture, KSSTATE_STOP));
        out.sink = Sim()->TakeSink();
        std::memcpy(&out.statistics, &g_KzStatistics, sizeof out.statistics);
        Close(render);
        Close(capture);
        return out;
    }
};

TEST_F(StreamDeterminism, TheSameJobTwiceGivesTheSameOutputAndStatistics) {
    const JobOutput first = RunJob();
    UnloadClean();
    const JobOutput second = RunJob();
    ASSERT_GE(first.sink.size(), 20u * 4410 * 4);
    ASSERT_EQ(first.captured.size(), 20u * 4410 * 4);
    EXPECT_TRUE(first.sink == second.sink) << "device output differs";
    EXPECT_TRUE(first.captured == second.captured) << "captured audio differs";
    for (std::size_t i = 0; i < std::size(first.statistics.counters); ++i) {
        EXPECT_EQ(first.statistics.counters[i], second.statistics.counters[i]) << "counter " << i;
    }
}

}  // namespace
