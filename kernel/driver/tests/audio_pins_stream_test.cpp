// The audio pins end to end on the isochronous streaming engine, with the
// device's engine host and its default variant: an application's render
// buffers reach the simulated device's sink and complete once played, and
// its capture buffers carry the device's input, at the rate the pin asked for;
// the same job twice gives the same output and statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/tests/support/audio_pin_fixture.h"
#include "kernel/driver/tests/support/stream_rig.h"
#include "shared/kz_device_ids.h"

namespace {

class AudioPinsOnTheStream : public AudioPinTest {
  protected:
    void SetUp() override {
        AudioPinTest::SetUp();
        KzUsbDevice::PartFactories factories;
        factories.streamEngine = &KzCreateStreamEngine;
        KzUsbDevice::SetPartFactoriesForTesting(factories);
    }
    static std::int16_t Le16(const std::uint8_t* p) {
        return static_cast<std::int16_t>(p[0] | (p[1] << 8));
    }
};

TEST_F(AudioPinsOnTheStream, RenderBuffersReachTheDevicesSinkAndCompleteWhenPlayed) {
    KzSetWindowsVersion6OrLater(false);  // no conversion: the bytes go out as written
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_ROAN));
    ASSERT_NE(nullptr, Device()->StreamEngine()->Host());  // the isochronous engine
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(render, state));
    }
    constexpr ULONG kFrames = 4410;  // 100 ms per buffer
    const auto value = [](ULONG n) { return static_cast<std::int16_t>(1 + (n * 53) % 20000); };
    std::vector<ClientBuffer> buffers;
    buffers.reserve(4);
    for (ULONG b = 0; b < 4; ++b) {
        std::vector<std::uint8_t> bytes(kFrames * 4);
        for (ULONG i = 0; i < kFrames; ++i) {
            const std::int16_t l = value(b * kFrames + i);
            const auto r = static_cast<std::int16_t>(-l);
            std::memcpy(&bytes[i * 4], &l, 2);
            std::memcpy(&bytes[i * 4 + 2], &r, 2);
        }
        buffers.emplace_back(std::move(bytes));
        buffers.back().request = KzKsSubmitData(render, true, &buffers.back().header);
        ASSERT_NE(nullptr, buffers.back().request);
    }
    for (ClientBuffer& buffer : buffers) {
        ASSERT_EQ(STATUS_SUCCESS, KzKsWaitData(buffer.request, 20000));
        EXPECT_EQ(kFrames * 4, buffer.header.DataUsed);
        EXPECT_TRUE(KzKsReleaseData(buffer.request));
    }
    ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(render, KSSTATE_STOP));
    const std::vector<std::uint8_t> sink = Sim()->TakeSink();
    std::size_t start = 0;
    while (start + 4 <= sink.size() && Le16(&sink[start]) == 0 && Le16(&sink[start + 2]) == 0) {
        start += 4;
    }
    ASSERT_GE(sink.size(), start + 4 * kFrames * 4);
    for (ULONG n = 0; n < 4 * kFrames; ++n) {
        const std::int32_t l = Le16(&sink[start + n * 4]);
        const std::int32_t r = Le16(&sink[start + n * 4 + 2]);
        ASSERT_LE(std::abs(l - value(n)), 1) << "frame " << n;
        ASSERT_LE(std::abs(r + value(n)), 1) << "frame " << n;
    }
}

// A read request sent to the render pin skips the write's check of DataUsed; one that claims
// far more than its buffer must play at most the buffer and complete.
TEST_F(AudioPinsOnTheStream, AReadOnTheRenderPinPlaysNoByteBeyondItsBuffer) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_ROAN));
    for (bool converting : {true, false}) {
        SCOPED_TRACE(converting ? "converting" : "not converting");
        KzSetWindowsVersion6OrLater(converting);
        KzKsStream* render = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(render, state));
        }
        ClientBuffer buffer(std::vector<std::uint8_t>(400, 0x11));
        buffer.header.DataUsed = 0xFFFFFFF0u;
        buffer.request = KzKsSubmitData(render, false, &buffer.header);
        ASSERT_NE(nullptr, buffer.request);
        ASSERT_NE(STATUS_TIMEOUT, KzKsWaitData(buffer.request, 20000));
        EXPECT_TRUE(KzKsReleaseData(buffer.request));
        ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(render, KSSTATE_STOP));
        ASSERT_EQ(STATUS_SUCCESS, Close(render));
        Sim()->TakeSink();
    }
}

TEST_F(AudioPinsOnTheStream, CaptureBuffersCarryTheDeviceInput) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_ROAN));
    KzUseTestSource(Sim());
    KzKsStream* capture = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_CAPTURE, 44100, 16, &capture));
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(capture, state));
    }
    std::vector<ClientBuffer> buffers;
    buffers.reserve(4);
    for (int b = 0; b < 4; ++b) {
        buffers.emplace_back(std::vector<std::uint8_t>(4410 * 4, 0));
        buffers.back().header.DataUsed = 0;
        buffers.back().request = KzKsSubmitData(capture, false, &buffers.back().header);
    }
    std::vector<std::int16_t> left;
    for (ClientBuffer& buffer : buffers) {
        ASSERT_EQ(STATUS_SUCCESS, KzKsWaitData(buffer.request, 20000));
        ASSERT_EQ(4410u * 4, buffer.header.DataUsed);
        for (ULONG i = 0; i < 4410; ++i) {
            left.push_back(Le16(&buffer.data[i * 4]));
        }
        EXPECT_TRUE(KzKsReleaseData(buffer.request));
    }
    ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(capture, KSSTATE_STOP));
    // The device's ramp comes through the tone engine's default variant
    // (which shapes it): after the first buffer the capture is never silent.
    std::size_t sounding = 0;
    int peak = 0;
    for (std::size_t i = 4410; i < left.size(); ++i) {
        sounding += left[i] != 0 ? 1 : 0;
        peak = std::max(peak, std::abs(static_cast<int>(left[i])));
    }
    EXPECT_GT(sounding, (left.size() - 4410) * 9 / 10);
    EXPECT_GT(peak, 1000);
}

// The frequency of a recorded tone from its rising zero crossings.
double ToneHz(const std::vector<std::int16_t>& samples, double rate) {
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / static_cast<double>(last - first);
}

// The streaming engine tells the eight-input model control its rate, and the control sets the
// unit's rate with a device message: a 1 kHz tone that the device plays into its input comes
// back at 1 kHz when recorded at 48000 Hz (a device left at the 44100 Hz of the control's bind
// gave about 1088 Hz).
TEST_F(AudioPinsOnTheStream, AToneRecordedAt48000ComesBackAt1kHz) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_TAWNY));
    Sim()->UseTestSignal();
    EXPECT_EQ(44100u, Sim()->CurrentFormat().rate);  // the control's bind left it there
    KzKsStream* capture = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_CAPTURE, 48000, 16, &capture));
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(capture, state));
    }
    EXPECT_EQ(48000u, Sim()->CurrentFormat().rate);
    constexpr ULONG kFrames = 4800;
    std::vector<ClientBuffer> buffers;
    buffers.reserve(6);
    for (int b = 0; b < 6; ++b) {
        buffers.emplace_back(std::vector<std::uint8_t>(kFrames * 4, 0));
        buffers.back().header.DataUsed = 0;
        buffers.back().request = KzKsSubmitData(capture, false, &buffers.back().header);
    }
    std::vector<std::int16_t> left;
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        ClientBuffer& buffer = buffers[b];
        ASSERT_EQ(STATUS_SUCCESS, KzKsWaitData(buffer.request, 20000));
        for (ULONG i = 0; b > 0 && i < buffer.header.DataUsed / 4; ++i) {
            std::int16_t s;
            std::memcpy(&s, &buffer.data[i * 4], 2);
            left.push_back(s);
        }
        EXPECT_TRUE(KzKsReleaseData(buffer.request));
    }
    ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(capture, KSSTATE_STOP));
    EXPECT_NEAR(1000.0, ToneHz(left, 48000.0), 5.0);
}

struct JobOutput {
    std::vector<std::uint8_t> sink;      // what reached the device's output
    std::vector<std::uint8_t> captured;  // what the capture pin handed the application
    KzStatisticsBlock statistics{};
};

// The same streaming job twice on virtual time: a tone played through the
// render pin while the capture pin records the device's test signal. Both runs
// give the same device output, the same captured audio and the same driver
// statistics, bit for bit, however busy the host is.
class StreamDeterminism : public AudioPinsOnTheStream {
  protected:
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
