// The 18 dB boost of the capture bank added to a caller's capture gain: any 32-bit gain is
// accepted, so the sum is held to the 32-bit range instead of overflowing (an overflowed sum
// wrapped round to the quietest gain). Both roads that add it: the AGC node with the capture
// volume node, and the legacy capture boost with the capture gain.
#include <gtest/gtest.h>

#include <climits>

#include "kernel/driver/adapter/kz_legacy_commands.h"
#include "kernel/driver/audio/channel_gain_bank.h"
#include "kernel/driver/tests/support/tunnel_client.h"
#include "kernel/driver/tests/support/usb_device_fixture.h"
#include "platform/ks/ks.h"
#include "shared/kz_legacy_request.h"

namespace {

TEST(BoostedGain, SumsHeldToTheThirtyTwoBitRange) {
    struct Case {
        std::int32_t gain;
        std::int32_t boost;
        std::int32_t expected;
    };
    const Case cases[] = {
        {-3 * 0x10000, 0x120000, 15 * 0x10000},      {INT32_MAX, 0x120000, INT32_MAX},
        {INT32_MAX - 0x120000, 0x120000, INT32_MAX}, {INT32_MIN, -1, INT32_MIN},
        {INT32_MIN, 0x120000, INT32_MIN + 0x120000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, KzBoostedGain(c.gain, c.boost)) << c.gain << " + " << c.boost;
    }
}

class CaptureBoostLimit : public UsbDeviceTest {
  protected:
    float CaptureBankGain(std::uint32_t channel) {
        KzChannelGainBank* bank = KzCommandTargetsOf(Device()).captureBank;
        return bank != nullptr && bank->smoother(channel) != nullptr
                   ? bank->smoother(channel)->storedGain
                   : -1.0f;
    }
    NTSTATUS SetNode(ULONG id, ULONG node, LONG channel, LONG value) {
        KSNODEPROPERTY_AUDIO_CHANNEL r{};
        r.NodeProperty.Property = KSPROPERTY{KSPROPSETID_Audio, id, KSPROPERTY_TYPE_SET};
        r.NodeProperty.NodeId = node;
        r.Channel = channel;
        return KzKsFilterProperty(Node()->functionalDevice, &r, sizeof(r), &value, sizeof(value),
                                  nullptr);
    }
};

TEST_F(CaptureBoostLimit, TheLargestCaptureGainWithTheBoostStaysTheLargest) {
    ASSERT_EQ(STATUS_SUCCESS, StartModel(KZ_PID_VELLOQ_ROAN));
    ASSERT_GE(CaptureBankGain(0), 0.0f);
    // The AGC node's boost, then the capture volume node at its largest value.
    ASSERT_EQ(STATUS_SUCCESS, SetNode(KSPROPERTY_AUDIO_AGC, 6, -1, 1));
    ASSERT_EQ(STATUS_SUCCESS, SetNode(KSPROPERTY_AUDIO_VOLUMELEVEL, 5, 0, INT32_MAX));
    EXPECT_GT(CaptureBankGain(0), 1.0f);
    // The legacy capture boost with the largest capture gain of the other channel.
    ASSERT_EQ(STATUS_SUCCESS, KzTunnelCommand(Node()->functionalDevice, KZ_CMD_CONFIG,
                                              KZ_SUB_SET_CAPTURE_BOOST, 1));
    ASSERT_EQ(STATUS_SUCCESS, KzTunnelCommand(Node()->functionalDevice, KZ_CMD_CONFIG,
                                              KZ_SUB_SET_CAPTURE_GAIN_R, INT32_MAX));
    EXPECT_GT(CaptureBankGain(1), 1.0f);
    FinishClean();
}

}  // namespace
