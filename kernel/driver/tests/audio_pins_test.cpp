// The audio pins through the stand-in stream class, as an audio application
// uses them: render and capture runs whose data crosses the FIFOs (the test
// plays the streaming engine's completion path), the position property, the
// streaming reference over any order of states, failed transitions, the
// format records and counters, and surprise removal in mid-stream.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/pins/kz_audio_pin_records.h"
#include "kernel/driver/tests/support/audio_pin_fixture.h"
#include "kernel/engine/audio/input_converters.h"
#include "kernel/engine/audio/pcm_writer.h"
#include "shared/kz_device_ids.h"

namespace {

constexpr ULONG kBufferFrames = 441;  // 10 ms at 44100 Hz
constexpr ULONG kBufferBytes16 = kBufferFrames * 4;

// 16-bit stereo frames that are never zero: frame i of buffer b holds
// (1000 + b * 1000 + i, -(1000 + b * 1000 + i)).
std::vector<std::uint8_t> RampBuffer(ULONG b) {
    std::vector<std::uint8_t> bytes(kBufferBytes16);
    for (ULONG i = 0; i < kBufferFrames; ++i) {
        const auto l = static_cast<std::int16_t>(1000 + b * 1000 + i);
        const auto r = static_cast<std::int16_t>(-l);
        std::memcpy(&bytes[i * 4], &l, 2);
        std::memcpy(&bytes[i * 4 + 2], &r, 2);
    }
    return bytes;
}

class AudioPinsTest : public AudioPinTest {
  protected:
    void StartRoan() {
        ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_ROAN));
        ASSERT_EQ(0, Device()->Caps().rate39062);
        ASSERT_EQ(0, Device()->Caps().only48k);
    }
    NTSTATUS Run(KzKsStream* s) {
        for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
            const NTSTATUS status = KzKsSetState(s, state);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
        return STATUS_SUCCESS;
    }
};

// Render on a system older than Windows 6.0: the data goes to the device
// unchanged, and each buffer completes only once the device side has read
// its last byte.
TEST_F(AudioPinsTest, RenderPlaysEachBufferAndCompletesItWhenConsumed) {
    KzSetWindowsVersion6OrLater(false);
    StartRoan();
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    EXPECT_EQ(7u, KzStatisticsRead(KzStatRenderFormatCode));

    KSAUDIO_POSITION position{1, 1};
    ASSERT_EQ(STATUS_SUCCESS, Position(render, &position));
    EXPECT_EQ(0u, position.PlayOffset);
    EXPECT_EQ(0u, position.WriteOffset);

    ASSERT_EQ(STATUS_SUCCESS, Run(render));
    EXPECT_EQ(KSSTATE_RUN, StateOf(render));
    EXPECT_EQ(1, Device()->FormatUsers());
    EXPECT_TRUE(Engine()->IsStreaming());

    std::vector<ClientBuffer> buffers;
    buffers.reserve(3);
    for (ULONG b = 0; b < 3; ++b) {
        buffers.emplace_back(RampBuffer(b));
    }
    for (ClientBuffer& buffer : buffers) {
        buffer.request = KzKsSubmitData(render, true, &buffer.header);
        ASSERT_NE(nullptr, buffer.request);
    }

    std::vector<float> left;
    std::vector<float> right;
    std::vector<bool> seen(buffers.size(), false);
    const bool done = WaitUntil([&] {
        RenderTick(left, right, 48);
        const std::uint64_t read = KzRenderFifo().BytesRead();
        for (std::size_t k = 0; k < buffers.size(); ++k) {
            if (!seen[k] && KzKsDataComplete(buffers[k].request)) {
                seen[k] = true;
                // Complete only once every byte up to its end was read.
                EXPECT_GE(read, (k + 1) * kBufferBytes16) << "buffer " << k;
            }
        }
        return seen[0] && seen[1] && seen[2];
    });
    ASSERT_TRUE(done);

    for (ClientBuffer& buffer : buffers) {
        EXPECT_EQ(STATUS_SUCCESS, KzKsWaitData(buffer.request, 1000));
        EXPECT_EQ(kBufferBytes16, buffer.header.DataUsed);
        EXPECT_TRUE(KzKsReleaseData(buffer.request));
    }
    // The frames that reached the device, in order, as the input converter
    // reads 16-bit PCM (the device side gives silence while the FIFO is short).
    std::vector<std::pair<float, float>> played;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i] != 0.0f || right[i] != 0.0f) {
            played.emplace_back(left[i], right[i]);
        }
    }
    ASSERT_EQ(3 * kBufferFrames, played.size());
    for (ULONG b = 0; b < 3; ++b) {
        const std::vector<std::uint8_t> sent = RampBuffer(b);
        for (ULONG i = 0; i < kBufferFrames; ++i) {
            const auto& frame = played[b * kBufferFrames + i];
            ASSERT_EQ(KzPcm16ToFloat(&sent[i * 4]), frame.first) << b << "/" << i;
            ASSERT_EQ(KzPcm16ToFloat(&sent[i * 4 + 2]), frame.second) << b << "/" << i;
        }
    }

    ASSERT_EQ(STATUS_SUCCESS, Position(render, &position));
    EXPECT_EQ(3u * kBufferBytes16, position.PlayOffset);
    EXPECT_EQ(3u * kBufferBytes16, position.WriteOffset);

    ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(render, KSSTATE_STOP));
    EXPECT_EQ(0, Device()->FormatUsers());
    EXPECT_FALSE(Engine()->IsStreaming());
    ASSERT_EQ(STATUS_SUCCESS, Close(render));
    EXPECT_EQ(0u, KzStatisticsRead(KzStatRenderFormatCode));
}

// On Windows 6.0 and later the render data goes through the converter, here
// at equal rates: 4 bytes a frame reach the FIFO, the client's count returns.
TEST_F(AudioPinsTest, RenderConvertsAtEqualRatesOnNewerSystems) {
    StartRoan();
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    ASSERT_EQ(STATUS_SUCCESS, Run(render));
    ClientBuffer buffer(RampBuffer(0));
    buffer.request = KzKsSubmitData(render, true, &buffer.header);
    ASSERT_NE(nullptr, buffer.request);
    std::vector<float> left;
    std::vector<float> right;
    ASSERT_TRUE(WaitUntil([&] {
        RenderTick(left, right, 48);
        return KzKsDataComplete(buffer.request);
    }));
    EXPECT_EQ(STATUS_SUCCESS, KzKsWaitData(buffer.request, 1000));
    EXPECT_EQ(kBufferBytes16, buffer.header.DataUsed);
    // The converter's output is whole 4-byte frames, close to one per input frame.
    const std::uint64_t written = KzRenderFifo().BytesWritten();
    EXPECT_EQ(0u, written % 4);
    EXPECT_NEAR(static_cast<double>(kBufferBytes16), static_cast<double>(written), 4.0 * 40);
    EXPECT_TRUE(KzKsReleaseData(buffer.request));
}

// Capture: the device input (a sine) reaches the client's buffers as the
// pin's 16-bit PCM, each buffer full, in order.
TEST_F(AudioPinsTest, CaptureDeliversTheDeviceInputInThePinsFormat) {
    StartRoan();
    KzKsStream* capture = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_CAPTURE, 44100, 16, &capture));
    ASSERT_EQ(STATUS_SUCCESS, Run(capture));

    std::vector<ClientBuffer> buffers;
    buffers.reserve(2);
    for (int b = 0; b < 2; ++b) {
        buffers.emplace_back(std::vector<std::uint8_t>(kBufferBytes16, 0xEE));
        buffers.back().header.DataUsed = 0;
    }
    for (ClientBuffer& buffer : buffers) {
        buffer.request = KzKsSubmitData(capture, false, &buffer.header);
        ASSERT_NE(nullptr, buffer.request);
    }
    // Exactly the frames the two buffers need, in blocks of 42.
    const ULONG total = 2 * kBufferFrames;
    std::vector<float> left(total);
    std::vector<float> right(total);
    for (ULONG i = 0; i < total; ++i) {
        left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 441.0 * i / 44100.0));
        right[i] = -0.25f * left[i];
    }
    for (ULONG at = 0; at < total; at += 42) {
        CaptureTick(&left[at], &right[at], std::min<ULONG>(42, total - at), 44100.0f);
    }
    for (std::size_t b = 0; b < buffers.size(); ++b) {
        ClientBuffer& buffer = buffers[b];
        ASSERT_EQ(STATUS_SUCCESS, KzKsWaitData(buffer.request, 10000));
        ASSERT_EQ(kBufferBytes16, buffer.header.DataUsed);
        for (ULONG i = 0; i < kBufferFrames; ++i) {
            const ULONG k = static_cast<ULONG>(b) * kBufferFrames + i;
            std::int16_t l;
            std::int16_t r;
            std::memcpy(&l, &buffer.data[i * 4], 2);
            std::memcpy(&r, &buffer.data[i * 4 + 2], 2);
            ASSERT_EQ(KzFloatToPcm16(left[k], 1.0f), l) << k;
            ASSERT_EQ(KzFloatToPcm16(right[k], 1.0f), r) << k;
        }
        EXPECT_TRUE(KzKsReleaseData(buffer.request));
    }
    KSAUDIO_POSITION position{};
    ASSERT_EQ(STATUS_SUCCESS, Position(capture, &position));
    EXPECT_EQ(2u * kBufferBytes16, position.PlayOffset);
    EXPECT_EQ(2u * kBufferBytes16, position.WriteOffset);
}

// A model that streams at 39062.5 Hz whatever is asked: the capture sink
// converts the device input up to the pin's 44100 Hz and the render pin
// converts its data down to the stream's rate.
TEST_F(AudioPinsTest, ModelsStreamingAt39062ConvertBothWays) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_QUARROW));
    ASSERT_EQ(1, Device()->Caps().rate39062);
    KzKsStream* capture = nullptr;
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_CAPTURE, 44100, 16, &capture));
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    ASSERT_EQ(STATUS_SUCCESS, Run(capture));
    ASSERT_EQ(STATUS_SUCCESS, Run(render));
    EXPECT_TRUE(KzDriverCaptureSink()->Converting());

    std::vector<ClientBuffer> reads;
    reads.reserve(2);
    for (int b = 0; b < 2; ++b) {
        reads.emplace_back(std::vector<std::uint8_t>(kBufferBytes16, 0));
        reads.back().request = KzKsSubmitData(capture, false, &reads.back().header);
    }
    // 1000 device frames become about 1129 frames at 44100 Hz: both buffers fill.
    std::vector<float> level(1000, 0.25f);
    for (ULONG at = 0; at < 1000; at += 40) {
        CaptureTick(&level[at], &level[at], 40, 39062.5f);
    }
    for (ClientBuffer& buffer : reads) {
        ASSERT_EQ(STATUS_SUCCESS, KzKsWaitData(buffer.request, 10000));
        EXPECT_EQ(kBufferBytes16, buffer.header.DataUsed);
    }
    // Once the converter has settled the level comes through.
    const std::int16_t expected = static_cast<std::int16_t>(KzFloatToPcm16(0.25f, 1.0f));
    for (ULONG i = 300; i < kBufferFrames; ++i) {
        std::int16_t l;
        std::memcpy(&l, &reads[1].data[i * 4], 2);
        ASSERT_NEAR(expected, l, expected / 100) << i;
    }
    for (ClientBuffer& buffer : reads) {
        EXPECT_TRUE(KzKsReleaseData(buffer.request));
    }

    ClientBuffer write(RampBuffer(0));
    write.request = KzKsSubmitData(render, true, &write.header);
    std::vector<float> left;
    std::vector<float> right;
    ASSERT_TRUE(WaitUntil([&] {
        RenderTick(left, right, 40);
        return KzKsDataComplete(write.request);
    }));
    EXPECT_EQ(STATUS_SUCCESS, KzKsWaitData(write.request, 1000));
    EXPECT_EQ(kBufferBytes16, write.header.DataUsed);  // the client's count comes back
    // 441 frames at 44100 Hz are about 391 frames at 39062.5 Hz.
    const double converted = static_cast<double>(KzRenderFifo().BytesWritten()) / 4.0;
    EXPECT_NEAR(441.0 * 39062.5 / 44100.0, converted, 40.0);
    EXPECT_TRUE(KzKsReleaseData(write.request));

    // A buffer far larger than the conversion buffer and the FIFO is
    // converted in slices and played whole.
    ClientBuffer large(std::vector<std::uint8_t>(20000 * 4, 0x11));
    large.request = KzKsSubmitData(render, true, &large.header);
    ASSERT_TRUE(WaitUntil([&] {
        RenderTick(left, right, 40);
        return KzKsDataComplete(large.request);
    }));
    EXPECT_EQ(STATUS_SUCCESS, KzKsWaitData(large.request, 1000));
    EXPECT_EQ(20000u * 4, large.header.DataUsed);
    const double total = static_cast<double>(KzRenderFifo().BytesWritten()) / 4.0;
    EXPECT_NEAR(20441.0 * 39062.5 / 44100.0, total, 80.0);
    EXPECT_TRUE(KzKsReleaseData(large.request));
}

// A capture buffer that the client cancels while the device has delivered
// only part of it reports exactly the bytes that were read.
TEST_F(AudioPinsTest, CancelledCaptureReportsOnlyTheBytesRead) {
    StartRoan();
    KzKsStream* capture = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_CAPTURE, 44100, 16, &capture));
    ASSERT_EQ(STATUS_SUCCESS, Run(capture));
    // Two FIFO pieces (8664 bytes each) of room; only the first arrives.
    ClientBuffer buffer(std::vector<std::uint8_t>(2 * 8664, 0));
    buffer.request = KzKsSubmitData(capture, false, &buffer.header);
    ASSERT_NE(nullptr, buffer.request);
    std::vector<float> ones(2166, 0.25f);
    CaptureTick(ones.data(), ones.data(), 2166, 44100.0f);
    ASSERT_TRUE(WaitUntil([] { return KzCaptureFifo().BytesRead() == 8664; }));
    KzKsCancelData(buffer.request);
    const NTSTATUS status = KzKsWaitData(buffer.request, 10000);
    EXPECT_TRUE(status == STATUS_CANCELLED || status == STATUS_SUCCESS) << std::hex << status;
    EXPECT_EQ(8664u, buffer.header.DataUsed);
    EXPECT_TRUE(KzKsReleaseData(buffer.request));
}

// The streaming reference is taken once on leaving STOP and given back once
// on reaching it, whatever happens between; closing from any state gives it
// back too.
TEST_F(AudioPinsTest, StreamingReferenceIsBalancedOverEveryStateSequence) {
    StartRoan();
    const std::vector<std::vector<KSSTATE>> sequences = {
        {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_ACQUIRE,
         KSSTATE_STOP},
        {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_RUN, KSSTATE_ACQUIRE, KSSTATE_RUN, KSSTATE_STOP},
        {KSSTATE_PAUSE, KSSTATE_STOP, KSSTATE_RUN, KSSTATE_STOP, KSSTATE_ACQUIRE, KSSTATE_STOP},
        {KSSTATE_ACQUIRE, KSSTATE_ACQUIRE, KSSTATE_STOP, KSSTATE_STOP},
    };
    // The pin holds the stream from leaving STOP; falling back from PAUSE or RUN to ACQUIRE
    // gives it back, and PAUSE or RUN take it again.
    for (ULONG index : {KZ_STREAM_AUDIO_RENDER, KZ_STREAM_AUDIO_CAPTURE}) {
        KzKsStream* stream = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, Open(index, 44100, 16, &stream));
        for (const auto& sequence : sequences) {
            KSSTATE previous = KSSTATE_STOP;
            LONG expected = 0;
            for (KSSTATE state : sequence) {
                ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(stream, state));
                EXPECT_EQ(state, StateOf(stream));
                if (state == KSSTATE_STOP) {
                    expected = 0;
                } else if (state != KSSTATE_ACQUIRE || previous == KSSTATE_STOP) {
                    expected = 1;
                } else if (previous != KSSTATE_ACQUIRE) {
                    expected = 0;
                }
                EXPECT_EQ(expected, Device()->FormatUsers())
                    << "pin " << index << " state " << state << " from " << previous;
                EXPECT_EQ(expected, Device()->AllUsers());
                previous = state;
            }
        }
        ASSERT_EQ(STATUS_SUCCESS, Close(stream));
    }
    // Close from every state.
    for (KSSTATE last : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        KzKsStream* stream = nullptr;
        ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &stream));
        ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(stream, last));
        EXPECT_EQ(1, Device()->FormatUsers());
        ASSERT_EQ(STATUS_SUCCESS, Close(stream));
        EXPECT_EQ(0, Device()->FormatUsers()) << "closed from " << last;
        EXPECT_FALSE(Engine()->IsStreaming());
    }
    EXPECT_EQ(0, g_KzAudioPins.openAudioStreams.load());
    EXPECT_EQ(0, g_KzAudioPins.streamingPins.load());
}

// A start the device refuses leaves the pin in STOP with no reference; the
// next attempt succeeds.
TEST_F(AudioPinsTest, FailedTransitionKeepsThePreviousState) {
    StartRoan();
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    Engine()->failStarts = true;
    for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN}) {
        EXPECT_EQ(STATUS_IO_DEVICE_ERROR, KzKsSetState(render, state));
        EXPECT_EQ(KSSTATE_STOP, StateOf(render));
        EXPECT_EQ(0, Device()->FormatUsers());
    }
    // Data in STOP is cancelled, never queued.
    ClientBuffer buffer(RampBuffer(0));
    buffer.request = KzKsSubmitData(render, true, &buffer.header);
    EXPECT_EQ(STATUS_CANCELLED, KzKsWaitData(buffer.request, 10000));
    EXPECT_EQ(0u, buffer.header.DataUsed);
    EXPECT_TRUE(KzKsReleaseData(buffer.request));

    Engine()->failStarts = false;
    EXPECT_EQ(STATUS_SUCCESS, KzKsSetState(render, KSSTATE_RUN));
    EXPECT_EQ(1, Device()->FormatUsers());
}

// Writes in ACQUIRE are cancelled; stopping completes what the pin holds.
TEST_F(AudioPinsTest, StopCompletesEveryHeldRequest) {
    StartRoan();
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(render, KSSTATE_ACQUIRE));
    ClientBuffer early(RampBuffer(0));
    early.request = KzKsSubmitData(render, true, &early.header);
    EXPECT_EQ(STATUS_CANCELLED, KzKsWaitData(early.request, 10000));
    EXPECT_TRUE(KzKsReleaseData(early.request));

    ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(render, KSSTATE_PAUSE));
    // More than the FIFO holds: the pump waits for room that never comes.
    std::vector<ClientBuffer> buffers;
    buffers.reserve(6);
    for (int i = 0; i < 6; ++i) {
        buffers.emplace_back(std::vector<std::uint8_t>(8820, 1));
        buffers.back().request = KzKsSubmitData(render, true, &buffers.back().header);
    }
    ASSERT_EQ(STATUS_SUCCESS, KzKsSetState(render, KSSTATE_STOP));
    for (ClientBuffer& buffer : buffers) {
        const NTSTATUS status = KzKsWaitData(buffer.request, 10000);
        EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_CANCELLED) << std::hex << status;
        EXPECT_TRUE(KzKsReleaseData(buffer.request));
    }
    EXPECT_EQ(0u, KzRenderFifo().PendingCount());
}

// A client cancels render buffers waiting in the FIFO: the one being played
// completes as consumed, a later one is cancelled with no data.
TEST_F(AudioPinsTest, CancelOfWaitingRenderBuffers) {
    StartRoan();
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    ASSERT_EQ(STATUS_SUCCESS, Run(render));
    ClientBuffer first(RampBuffer(0));
    ClientBuffer second(RampBuffer(1));
    first.request = KzKsSubmitData(render, true, &first.header);
    second.request = KzKsSubmitData(render, true, &second.header);
    ASSERT_TRUE(WaitUntil([] { return KzRenderFifo().PendingCount() == 2; }));
    KzKsCancelData(second.request);
    EXPECT_EQ(STATUS_CANCELLED, KzKsWaitData(second.request, 10000));
    EXPECT_EQ(0u, second.header.DataUsed);
    EXPECT_FALSE(KzKsDataComplete(first.request));
    KzKsCancelData(first.request);
    EXPECT_EQ(STATUS_SUCCESS, KzKsWaitData(first.request, 10000));
    EXPECT_EQ(kBufferBytes16, first.header.DataUsed);
    EXPECT_EQ(0u, KzRenderFifo().PendingCount());
    EXPECT_TRUE(KzKsReleaseData(first.request));
    EXPECT_TRUE(KzKsReleaseData(second.request));
}

// Surprise removal in mid-stream: every outstanding request of both pins
// completes, later ones fail, and the device's users are gone.
TEST_F(AudioPinsTest, SurpriseRemovalCompletesEveryOutstandingRequest) {
    StartRoan();
    KzKsStream* render = nullptr;
    KzKsStream* capture = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_CAPTURE, 44100, 16, &capture));
    ASSERT_EQ(STATUS_SUCCESS, Run(render));
    ASSERT_EQ(STATUS_SUCCESS, Run(capture));
    std::vector<ClientBuffer> writes;
    std::vector<ClientBuffer> reads;
    writes.reserve(6);
    reads.reserve(3);
    for (int i = 0; i < 6; ++i) {
        writes.emplace_back(std::vector<std::uint8_t>(8820, 1));
        writes.back().request = KzKsSubmitData(render, true, &writes.back().header);
    }
    for (int i = 0; i < 3; ++i) {
        reads.emplace_back(std::vector<std::uint8_t>(1764, 0));
        reads.back().request = KzKsSubmitData(capture, false, &reads.back().header);
    }
    ASSERT_EQ(STATUS_SUCCESS, Machine().SurpriseRemoveDevice(Node()));
    // The streaming engine heard of the stop before the pins let go of the stream.
    EXPECT_GE(Engine()->stopNotices, 1);
    EXPECT_TRUE(Engine()->stoppedAfterNotice);
    for (auto* list : {&writes, &reads}) {
        for (ClientBuffer& buffer : *list) {
            EXPECT_NE(STATUS_TIMEOUT, KzKsWaitData(buffer.request, 10000));
            EXPECT_TRUE(KzKsReleaseData(buffer.request));
        }
    }
    for (ClientBuffer& buffer : reads) {
        EXPECT_EQ(0u, buffer.header.DataUsed);
    }
    EXPECT_EQ(0, Device()->FormatUsers());
    ClientBuffer late(RampBuffer(0));
    late.request = KzKsSubmitData(capture, false, &late.header);
    EXPECT_EQ(STATUS_DEVICE_REMOVED, KzKsWaitData(late.request, 10000));
    EXPECT_TRUE(KzKsReleaseData(late.request));
    EXPECT_EQ(STATUS_DEVICE_REMOVED, KzKsSetState(render, KSSTATE_STOP));
}

// Opening the render pin leaves the capture pin's format alone; the format
// counters follow the opens.
TEST_F(AudioPinsTest, FormatRecordsAndCountersFollowTheOpens) {
    StartRoan();
    KzKsStream* capture = nullptr;
    KzKsStream* render = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_CAPTURE, 48000, 24, &capture));
    EXPECT_EQ(4u, KzStatisticsRead(KzStatCaptureFormatCode));
    ASSERT_EQ(STATUS_SUCCESS, Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render));
    EXPECT_EQ(7u, KzStatisticsRead(KzStatRenderFormatCode));
    EXPECT_EQ(48000.0f, g_KzAudioPins.captureFormat.rate);
    EXPECT_EQ(24u, g_KzAudioPins.captureFormat.bits);
    EXPECT_EQ(6u, g_KzAudioPins.captureFormat.bytesPerFrame);
    EXPECT_EQ(44100.0f, g_KzAudioPins.renderFormat.rate);
    EXPECT_EQ(16u, g_KzAudioPins.renderFormat.bits);
    EXPECT_EQ(2, g_KzAudioPins.openAudioStreams.load());
    ASSERT_EQ(STATUS_SUCCESS, Close(render));
    EXPECT_EQ(0u, KzStatisticsRead(KzStatRenderFormatCode));
    EXPECT_EQ(1, g_KzAudioPins.openAudioStreams.load());

    // Refused opens change nothing: 22050 Hz, a zero block align.
    auto bad = PcmOpenFormat(22050, 16);
    KzKsStream* refused = nullptr;
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_RENDER, &bad.DataFormat, &refused));
    bad = PcmOpenFormat(44100, 16);
    bad.WaveFormatEx.nBlockAlign = 0;
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              KzKsOpenStream(Fdo(), KZ_STREAM_AUDIO_RENDER, &bad.DataFormat, &refused));
    EXPECT_EQ(0u, KzStatisticsRead(KzStatRenderFormatCode));
    EXPECT_EQ(1, g_KzAudioPins.openAudioStreams.load());
}

// No memory for the render converter is a want of resources, not a bad format: every
// allocation of a render open is failed in turn (on a model that converts because its system is
// Windows 6.0 or later, and on one that always streams at 39062.5 Hz), and each failed open
// answers STATUS_INSUFFICIENT_RESOURCES and changes nothing; the open then succeeds.
class RenderOpenWithoutMemoryTest : public AudioPinsTest,
                                    public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(RenderOpenWithoutMemoryTest, AnswersInsufficientResourcesAndChangesNothing) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(GetParam()));
    KzKsStream* render = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    ULONG failed = 0;
    for (ULONG n = 1; n < 64 && !NT_SUCCESS(status); ++n) {
        KzPoolFailNthAllocation(n);
        status = Open(KZ_STREAM_AUDIO_RENDER, 44100, 16, &render);
        KzPoolFailNthAllocation(0);
        if (!NT_SUCCESS(status)) {
            ++failed;
            EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, status) << "allocation " << n;
            EXPECT_EQ(0u, KzStatisticsRead(KzStatRenderFormatCode)) << "allocation " << n;
            EXPECT_EQ(0, g_KzAudioPins.openAudioStreams.load()) << "allocation " << n;
        }
    }
    ASSERT_EQ(STATUS_SUCCESS, status);
    EXPECT_GT(failed, 0u);
    EXPECT_EQ(7u, KzStatisticsRead(KzStatRenderFormatCode));
    EXPECT_EQ(STATUS_SUCCESS, Close(render));
}

INSTANTIATE_TEST_SUITE_P(Models, RenderOpenWithoutMemoryTest,
                         ::testing::Values(KZ_PID_ROAN, KZ_PID_QUARROW), [](const auto& info) {
                             return info.param == KZ_PID_ROAN ? "Roan" : "Quarrow";
                         });

}  // namespace
