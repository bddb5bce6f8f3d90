// The streaming engine with the device's real engine host and tone engine: the device's audio
// runs through input conversion, the gain stages and a variant that passes its input through,
// and reaches the capture tap unchanged once the gain stages have settled; the standard catalog's
// variant 5 runs on the stream too; half-rate streams pass a tone through the converters with no
// gap or repeat.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/driver/engine_host/engine_host.h"
#include "kernel/driver/tests/support/sine_fit.h"
#include "kernel/driver/tests/support/stereo_copy_host.h"
#include "kernel/driver/tests/support/stream_rig.h"
#include "kernel/engine/tone_engine.h"
#include "shared/kz_device_ids.h"

namespace {

TEST(StreamEngineHost, DeviceInputPassesTheToneEngineIntoTheCaptureTapUnchanged) {
    for (std::uint32_t semode : {0u, 1u}) {
        StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzStereoCopyEngineHost, 2, semode);
        // Input 2 reads both channels as they are (layout 1).
        rig.engine->SelectInput(2);
        ASSERT_EQ(rig.engine->Block().channelSelection, 1u);
        ASSERT_NE(rig.engine->Host()->Engine(), nullptr);
        EXPECT_EQ(rig.engine->Host()->Engine()->variantType(), 5u);
        KzUseTestSource(rig.device);
        KzRecordingCapture capture(16, 1 << 16);
        rig.engine->SetCaptureTap(&capture);
        ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
        ASSERT_TRUE(capture.WaitFrames(12000));
        rig.engine->StopStream();
        rig.engine->SetCaptureTap(nullptr);
        // The gain stages glide from silence to unity at the start; after that every sample is
        // the device's own.
        std::size_t mismatches = 0;
        for (std::size_t f = 4000; f < 12000; ++f) {
            for (std::uint32_t c = 0; c < 2; ++c) {
                mismatches += capture.Sample(f, c) != KzTestSourceSample(f, c) ? 1 : 0;
            }
        }
        EXPECT_EQ(mismatches, 0u) << "semode " << semode;
    }
}

TEST(StreamEngineHost, StandardVariantFiveRunsOnTheStream) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN, &KzCreateEngineHost, 2);
    ASSERT_NE(rig.engine->Host()->Engine(), nullptr);
    EXPECT_EQ(rig.engine->Host()->Engine()->variantType(), 5u);
    rig.device->UseTestSignal();
    KzRecordingCapture capture(16, 1 << 14);
    rig.engine->SetCaptureTap(&capture);
    ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
    ASSERT_TRUE(capture.WaitFrames(4000));
    // No failed IRP while streaming. (Whether the stop itself cancels one depends on whether a set
    // is still in flight when the pipes are aborted.)
    EXPECT_EQ(KzStatisticsRead(KzStatLastCompletionStatus), 0u);
    rig.engine->StopStream();
    rig.engine->SetCaptureTap(nullptr);
}

TEST(StreamEngineHost, HalfRateStreamsRunTheEngineThroughConvertersWithoutGaps) {
    // At 96000 Hz every 2 ms set converts to exactly its own frame count; at 88200 Hz the sets
    // alternate between 176 and 177 frames and the output converters give a sample more or less
    // than the set holds, which the output carry evens out. A dropped or zero-filled sample shows
    // as a residual far above the converters' own distortion (measured about -92 dB for both rates,
    // against the 16-bit capture's floor of about -98 dB).
    for (const std::uint32_t rate : {96000u, 88200u}) {
        SCOPED_TRACE(rate);
        StreamRig rig(KZ_PID_VELLOQ_TAWNY, &KzStereoCopyEngineHost, 2);
        ASSERT_EQ(rig.engine->SetFormat(rate, 32), STATUS_SUCCESS);
        rig.device->SetStreamRate(rate);
        rig.device->UseTestSignal();
        KzRecordingCapture capture(16, 1 << 16);
        rig.engine->SetCaptureTap(&capture);
        ASSERT_EQ(rig.engine->StartStream(), STATUS_SUCCESS);
        EXPECT_TRUE(rig.engine->Block().halfRate);
        EXPECT_EQ(rig.engine->Block().engineInputFormat.rate, static_cast<float>(rate) / 2.0f);
        EXPECT_NE(rig.engine->Host()->InputConverter(0), nullptr);
        EXPECT_NE(rig.engine->Host()->OutputConverter(0), nullptr);
        ASSERT_TRUE(capture.WaitFrames(rate / 5));
        rig.engine->StopStream();
        rig.engine->SetCaptureTap(nullptr);
        // The device's 1 kHz tone comes back at the device rate once the converters have
        // settled (the first 20 ms are left out).
        const std::size_t from = rate / 50;
        const std::size_t to = rate / 5;
        std::uint32_t crossings = 0;
        for (std::size_t f = from + 1; f < to; ++f) {
            crossings += (capture.Sample(f - 1, 0) < 0) != (capture.Sample(f, 0) < 0) ? 1 : 0;
        }
        EXPECT_NEAR(crossings, 2.0 * 1000.0 * static_cast<double>(to - from) / rate, 2.0);
        std::vector<float> left(to);
        for (std::size_t f = 0; f < to; ++f) {
            left[f] = static_cast<float>(capture.Sample(f, 0));
        }
        EXPECT_LT(ThdPlusNoiseDb(left, 1000.0, rate, from), -80.0);
    }
}

}  // namespace
