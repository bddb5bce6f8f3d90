// The tone engine's configuration after a start: the input banks A and B go back to a 0 dB
// volume with each channel's 18 dB boost re-applied, gliding there rather than jumping; the
// output banks C and D ramp to unity.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/driver/tests/support/stream_rig.h"
#include "shared/kz_device_ids.h"

namespace {

const float kBoostGain = static_cast<float>(std::pow(10.0, 18.0 / 20.0));

TEST(StreamToneConfig, InputBanksReturnToZeroDecibelsWithEachChannelsBoost) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzUsbStreamEngine& e = *rig.engine;
    // A volume set earlier, and a state the smoothers have reached.
    for (KzStreamBank bank : {KZ_BANK_CAPTURE_A, KZ_BANK_CAPTURE_B}) {
        for (std::uint32_t c = 0; c < 2; ++c) {
            KzGainSmoother* s = e.Banks().Bank(bank).smoother(c);
            ASSERT_NE(s, nullptr);
            KzDbToGain(s, -20 * 0x10000, false);
            s->section.state = 0.1f;
        }
    }
    e.SetInputBankBoost(0, 1, true);  // bank A, right channel
    e.SetInputBankBoost(1, 0, true);  // bank B, left channel
    e.SetInputBankBoost(2, 0, true);  // no such bank: ignored
    e.SetInputBankBoost(0, 2, true);  // no such channel: ignored
    EXPECT_FALSE(e.Banks().InputBoost(2, 0));
    EXPECT_FALSE(e.Banks().InputBoost(0, 2));
    e.Banks().Bank(KZ_BANK_CAPTURE_B).smoother(1)->SetMute(true);

    e.ConfigureToneEngine();

    struct Case {
        KzStreamBank bank;
        std::uint32_t channel;
        float stored;
        float target;
    };
    const Case cases[] = {
        {KZ_BANK_CAPTURE_A, 0, 1.0f, 1.0f},
        {KZ_BANK_CAPTURE_A, 1, kBoostGain, kBoostGain},
        {KZ_BANK_CAPTURE_B, 0, kBoostGain, kBoostGain},
        {KZ_BANK_CAPTURE_B, 1, 1.0f, 1e-15f},  // muted: the volume is stored, the mute holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bank " << c.bank << " channel " << c.channel);
        const KzGainSmoother* s = e.Banks().Bank(c.bank).smoother(c.channel);
        EXPECT_NEAR(s->storedGain, c.stored, 1e-5f * c.stored);
        EXPECT_NEAR(s->section.target, c.target, 1e-5f * c.target);
        EXPECT_EQ(s->section.state, 0.1f);  // a ramp: the state is not jumped
    }
}

TEST(StreamToneConfig, BoostSurvivesARestartAndOutputBanksRampToUnity) {
    StreamRig rig(KZ_PID_VELLOQ_ROAN);
    KzUsbStreamEngine& e = *rig.engine;
    e.SetInputBankBoost(0, 0, true);
    e.SetInputBankBoost(0, 1, true);
    KzDbToGain(e.Banks().Bank(KZ_BANK_MIX_C).smoother(0), -6 * 0x10000, false);
    ASSERT_EQ(e.Restart(), STATUS_SUCCESS);
    e.ConfigureToneEngine();  // as the device does after every start
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_NEAR(e.Banks().Bank(KZ_BANK_CAPTURE_A).smoother(c)->section.target, kBoostGain,
                    1e-5f * kBoostGain);
        EXPECT_NEAR(e.Banks().Bank(KZ_BANK_CAPTURE_B).smoother(c)->section.target, 1.0f, 1e-6f);
        EXPECT_EQ(e.Banks().Bank(KZ_BANK_MIX_C).smoother(c)->section.target, 1.0f);
        EXPECT_EQ(e.Banks().Bank(KZ_BANK_MIX_D).smoother(c)->section.target, 1.0f);
    }
    e.StopStream();
}

}  // namespace
