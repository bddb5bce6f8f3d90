// The driver-message wrappers against a recording service: the bytes each
// wrapper puts on the wire, the dB conversions, the meter channels and what a
// failure leaves in the caller's outputs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "controlpanel/mixer/kz_driver_messages.h"
#include "controlpanel/tests/support/recording_driver_messages.h"
#include "shared/kz_driver_message.h"

namespace {

float AsFloat(const std::vector<std::uint8_t>& bytes) {
    float value = 0;
    EXPECT_EQ(bytes.size(), sizeof value);
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

class DriverMessages : public ::testing::Test {
  protected:
    void SetUp() override { KzSetDriverMessageService(&service_); }
    void TearDown() override { KzSetDriverMessageService(nullptr); }
    RecordingService service_;
};

TEST_F(DriverMessages, NoDeviceSelectedSendsNothing) {
    KzSetDriverMessageService(nullptr);
    float dB = 7.0f;
    bool clip = true;
    std::uint8_t byte = 9;
    EXPECT_EQ(DrvSetMonitorGain(0, 0, -6.0f), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(DrvGetMonitorGain(0, 0, &dB), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(DrvGetClockSource(&byte), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(DrvGetInputMeter(0, &dB, &clip), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(dB, 7.0f);
    EXPECT_TRUE(clip);
    EXPECT_EQ(byte, 9);
    // The stereo-pair query clears its output first, whatever follows.
    EXPECT_EQ(DrvGetStereoInputPair(1, &byte), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(byte, 0);
    // An output meter out of range is refused before the service is looked at.
    EXPECT_EQ(DrvGetOutputMeter(8, &dB, &clip), KZ_E_INVALIDARG);
    EXPECT_TRUE(service_.sent.empty());
}

TEST_F(DriverMessages, ParametersOnTheWire) {
    EXPECT_EQ(DrvSetMonitorMute(2, 3, 5), KZ_S_OK);
    EXPECT_EQ(DrvSetMonitorGain(1, 4, -6.0f), KZ_S_OK);
    EXPECT_EQ(DrvSetStereoInputPair(2, 7), KZ_S_OK);
    EXPECT_EQ(DrvSetOnboardMonitorLevel(0.0f), KZ_S_OK);
    EXPECT_EQ(DrvSetSecondMonitorMute(1, 2, 0), KZ_S_OK);
    ASSERT_EQ(service_.sent.size(), 5u);

    EXPECT_EQ(service_.sent[0].id, KZ_DRVMSG_SET_MONITOR_MUTE);
    EXPECT_EQ(service_.sent[0].parameters, (std::vector<std::vector<std::uint8_t>>{{2}, {3}, {1}}));
    EXPECT_EQ(service_.sent[1].id, KZ_DRVMSG_SET_MONITOR_GAIN);
    ASSERT_EQ(service_.sent[1].parameters.size(), 3u);
    EXPECT_NEAR(AsFloat(service_.sent[1].parameters[2]), 0.5012f, 1e-4);
    // The link flag travels unchanged.
    EXPECT_EQ(service_.sent[2].parameters[1], std::vector<std::uint8_t>{7});
    EXPECT_FLOAT_EQ(AsFloat(service_.sent[3].parameters[0]), 1.0f);
    EXPECT_EQ(service_.sent[4].id, KZ_DRVMSG_SET_SECOND_MONITOR_MUTE);
    EXPECT_EQ(service_.sent[4].parameters[2], std::vector<std::uint8_t>{0});
}

TEST_F(DriverMessages, MeterChannels) {
    float dB = 0;
    bool clip = false;
    struct Case {
        KzResult (*read)(std::uint32_t, float*, bool*);
        std::uint32_t index;
        std::uint32_t id;
        std::uint8_t channel;
    };
    const Case cases[] = {{&DrvGetInputMeter, 5, KZ_DRVMSG_GET_METER, 5},
                          {&DrvGetOutputMeter, 3, KZ_DRVMSG_GET_METER, 11},
                          {&DrvGetOutputMeter, 7, KZ_DRVMSG_GET_METER, 15},
                          {&DrvGetLevel, 2, KZ_DRVMSG_GET_LEVEL, 12}};
    for (const Case& c : cases) {
        service_.sent.clear();
        ASSERT_EQ(c.read(c.index, &dB, &clip), KZ_S_OK);
        ASSERT_EQ(service_.sent.size(), 1u);
        EXPECT_EQ(service_.sent[0].id, c.id);
        EXPECT_EQ(service_.sent[0].parameters[0], std::vector<std::uint8_t>{c.channel});
        EXPECT_EQ(service_.sent[0].replySize, 8u);
    }
    service_.sent.clear();
    EXPECT_EQ(DrvGetInputMeter(8, &dB, &clip), KZ_E_SERVICE_FAILED);
    EXPECT_EQ(DrvGetLevel(4, &dB, &clip), KZ_E_SERVICE_FAILED);
    EXPECT_TRUE(service_.sent.empty());
}

TEST_F(DriverMessages, RepliesConverted) {
    struct Meter {
        std::uint32_t clip;
        float level;
    };
    float dB = 0;
    bool clip = false;
    // Only the low byte of the clip flag counts.
    service_.Reply(Meter{0x100, 0.5f});
    ASSERT_EQ(DrvGetOutputMeter(0, &dB, &clip), KZ_S_OK);
    EXPECT_FALSE(clip);
    EXPECT_NEAR(dB, -6.0206f, 1e-3);
    service_.Reply(Meter{1, 1.0f});
    ASSERT_EQ(DrvGetLevel(0, &dB, &clip), KZ_S_OK);
    EXPECT_TRUE(clip);
    EXPECT_FLOAT_EQ(dB, 0.0f);

    // A reply that leaves the wrapper's own buffer alone reads as silence.
    service_.reply.clear();
    ASSERT_EQ(DrvGetMonitorGain(0, 0, &dB), KZ_S_OK);
    EXPECT_FLOAT_EQ(dB, -100.0f);

    bool mute = false;
    service_.Reply(std::uint8_t{4});
    ASSERT_EQ(DrvGetMonitorMute(0, 1, &mute), KZ_S_OK);
    EXPECT_TRUE(mute);

    // A failure is returned unchanged and leaves the outputs alone.
    service_.result = 0x80070015u;
    dB = 3.0f;
    EXPECT_EQ(DrvGetSecondMonitorGain(0, 1, &dB), 0x80070015u);
    EXPECT_EQ(dB, 3.0f);
}

}  // namespace
