// The streaming engine tells the eight-input model control its rate, and the
// control sets the unit's rate with a device message: a 1 kHz tone that the
// device plays into its input comes back at 1 kHz when recorded at 48000 Hz
// (with the device left at the 44100 Hz of the control's bind it came back at
// 48000 / 44100 kHz, about 1088 Hz).
#include <cstring>

#include "kernel/driver/tests/support/audio_pin_fixture.h"
#include "shared/kz_device_ids.h"

namespace {

class ModelRateOnTheStream : public AudioPinTest {
  protected:
    void SetUp() override {
        AudioPinTest::SetUp();
        KzUsbDevice::PartFactories factories;
        factories.streamEngine = &KzCreateStreamEngine;
        KzUsbDevice::SetPartFactoriesForTesting(factories);
    }
};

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

TEST_F(ModelRateOnTheStream, AToneRecordedAt48000ComesBackAt1kHz) {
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

}  // namespace
