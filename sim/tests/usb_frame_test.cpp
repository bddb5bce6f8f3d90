// The host controller's frame counter and isochronous pacing at full and
// high speed, exact on virtual time.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/usb/usb_host_controller.h"
#include "shared/kz_device_ids.h"
#include "support/usb_rig.h"

namespace {

struct PacingCase {
    std::uint16_t productId;
    ULONG packets;       // packets per URB
    ULONG packetsPerMs;  // 1 at full speed, 8 at high speed
    UCHAR isoIn;
};

// Test parameters print as the model's name.
void PrintTo(const PacingCase& c, std::ostream* out) {
    *out << KzProductName(c.productId);
}

class UsbFramePacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(UsbFramePacing, UrbsCompleteAfterTheirLastFrameBackToBack) {
    const PacingCase c = GetParam();
    UsbRig rig(c.productId);
    UsbPipe isoIn;
    ASSERT_EQ(isoIn.Initialize(rig.lower.get(), c.isoIn, 6048), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    {
        ULONG frame = 0;
        ASSERT_EQ(rig.lower->GetCurrentFrameNumber(&frame), STATUS_SUCCESS);
        EXPECT_NE(frame, 0u);
        const LONGLONG submitted = KzClockNow();

        std::vector<UCHAR> a(c.packets * 512), b(c.packets * 512);
        AsyncUrb first(*rig.lower, GET_ISO_URB_SIZE(c.packets));
        AsyncUrb second(*rig.lower, GET_ISO_URB_SIZE(c.packets));
        FillIsoUrb(first.urb, isoIn, a.data(), c.packets, 512);
        FillIsoUrb(second.urb, isoIn, b.data(), c.packets, 512);
        EXPECT_EQ(first.Submit(*rig.lower), STATUS_PENDING);
        EXPECT_EQ(second.Submit(*rig.lower), STATUS_PENDING);
        ASSERT_TRUE(first.Wait());
        ASSERT_TRUE(second.Wait());

        const ULONG frames = c.packets / c.packetsPerMs;
        const ULONG start1 = first.urb->UrbIsochronousTransfer.StartFrame;
        const ULONG start2 = second.urb->UrbIsochronousTransfer.StartFrame;
        // ASAP on an idle pipe starts the latency ahead; the second follows without a gap.
        EXPECT_EQ(start1, frame + KZ_USB_ASAP_LATENCY_FRAMES);
        EXPECT_EQ(start2, start1 + frames);
        // Each completes exactly at the end of its last frame on the clock
        // (frame f begins at (f - KZ_USB_FRAME_BASE) ms).
        auto frameStart = [](ULONG f) {
            return static_cast<LONGLONG>(f - KZ_USB_FRAME_BASE) * 10000;
        };
        EXPECT_EQ(first.completedAt, frameStart(start1 + frames));
        EXPECT_EQ(second.completedAt, frameStart(start2 + frames));
        EXPECT_GT(first.completedAt, submitted);
        EXPECT_GE(KzUsbHostController::CurrentFrame(), start2 + frames);
        EXPECT_EQ(first.irqlAtCompletion, DISPATCH_LEVEL);
        EXPECT_EQ(first.urb->UrbIsochronousTransfer.ErrorCount, 0u);
    }
    rig.ExpectPoolClean();
}

INSTANTIATE_TEST_SUITE_P(BothSpeeds, UsbFramePacing,
                         ::testing::Values(PacingCase{KZ_PID_BRENLOW, 10, 1, KZ_SIM_EP_ISO_IN_A},
                                           PacingCase{KZ_PID_CATRIX_Z5, 48, 8, KZ_SIM_EP_ISO_IN_B},
                                           PacingCase{KZ_PID_VELLOQ_TAWNY, 8, 8,
                                                      KZ_SIM_EP_ISO_IN_B}),
                         [](const ::testing::TestParamInfo<PacingCase>& info) {
                             std::string name(KzProductName(info.param.productId));
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// The frame thread sleeps until the earliest transfer of its schedule is due, and only a change
// of the schedule moves that time: a transfer due sooner than the one it waits for, or one taken
// off. Control requests between them are no change of it.
TEST(UsbFrames, EachTransferCompletesOnItsFrameWhateverWasScheduledBeforeIt) {
    UsbRig rig(KZ_PID_BRENLOW);
    UsbPipe isoIn, isoOut;
    ASSERT_EQ(isoIn.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_IN_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(isoOut.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_OUT_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    auto frameStart = [](ULONG f) { return static_cast<LONGLONG>(f - KZ_USB_FRAME_BASE) * 10000; };
    {
        std::vector<UCHAR> audio(4 * 176);
        // Four packets on `pipe` from `ahead` frames on; answers the first one.
        auto submit = [&](AsyncUrb& urb, const UsbPipe& pipe, ULONG ahead) {
            const ULONG start = KzUsbHostController::CurrentFrame() + ahead;
            FillIsoUrb(urb.urb, pipe, audio.data(), 4, 176, false, start);
            EXPECT_EQ(urb.Submit(*rig.lower), STATUS_PENDING);
            return start;
        };
        AsyncUrb lateOut(*rig.lower, GET_ISO_URB_SIZE(4));
        const ULONG lateStart = submit(lateOut, isoOut, 200);
        USB_DEVICE_DESCRIPTOR descriptor{};
        ASSERT_EQ(rig.lower->GetDeviceDescriptor(&descriptor), STATUS_SUCCESS);
        AsyncUrb soonIn(*rig.lower, GET_ISO_URB_SIZE(4));
        const ULONG soonStart = submit(soonIn, isoIn, 20);
        ASSERT_TRUE(soonIn.Wait());
        EXPECT_EQ(soonIn.completedAt, frameStart(soonStart + 4));
        EXPECT_FALSE(lateOut.Done());

        ASSERT_EQ(isoOut.Abort(), STATUS_SUCCESS);
        ASSERT_TRUE(lateOut.Done());
        EXPECT_EQ(lateOut.status, STATUS_CANCELLED);
        AsyncUrb afterOut(*rig.lower, GET_ISO_URB_SIZE(4));
        const ULONG afterStart = submit(afterOut, isoOut, 30);
        ASSERT_TRUE(afterOut.Wait());
        EXPECT_EQ(afterOut.completedAt, frameStart(afterStart + 4));
        EXPECT_LT(KzClockNow(), frameStart(lateStart));
    }
    rig.ExpectPoolClean();
}

TEST(UsbFrames, MicroframesRunEightTimesFrames) {
    const ULONG before = KzUsbHostController::CurrentFrame();
    const ULONGLONG micro = KzUsbHostController::CurrentMicroframe();
    const ULONG after = KzUsbHostController::CurrentFrame();
    EXPECT_GE(micro / 8, before);
    EXPECT_LE(micro / 8, after);
}

TEST(UsbFrames, StartFrameOutsideTheWindowIsABadStartFrame) {
    UsbRig rig(KZ_PID_BRENLOW);
    UsbPipe isoOut;
    ASSERT_EQ(isoOut.Initialize(rig.lower.get(), KZ_SIM_EP_ISO_OUT_A, 6048), STATUS_SUCCESS);
    ASSERT_EQ(rig.lower->Configure(), AC_SUCCESS);
    {
        std::vector<UCHAR> audio(4 * 176);
        for (ULONG startOffset : {static_cast<ULONG>(-5), KZ_USB_MAX_FRAME_LOOKAHEAD + 10u}) {
            AsyncUrb out(*rig.lower, GET_ISO_URB_SIZE(4));
            FillIsoUrb(out.urb, isoOut, audio.data(), 4, 176, false,
                       KzUsbHostController::CurrentFrame() + startOffset);
            out.Submit(*rig.lower);
            ASSERT_TRUE(out.Wait());
            EXPECT_EQ(out.status, STATUS_UNSUCCESSFUL);
            EXPECT_EQ(out.urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
        }
        // A start frame within the window is kept.
        AsyncUrb out(*rig.lower, GET_ISO_URB_SIZE(4));
        const ULONG start = KzUsbHostController::CurrentFrame() + 20;
        FillIsoUrb(out.urb, isoOut, audio.data(), 4, 176, false, start);
        out.Submit(*rig.lower);
        ASSERT_TRUE(out.Wait());
        EXPECT_EQ(out.status, STATUS_SUCCESS);
        EXPECT_EQ(out.urb->UrbIsochronousTransfer.StartFrame, start);
        EXPECT_EQ(rig.device->SinkBytesTotal(), 4u * 176);
    }
    rig.ExpectPoolClean();
}

}  // namespace
