// The KzMETER class: geometry, messages and the colours of its segments by pixels.
#include <gtest/gtest.h>

#include "controlpanel/draw/kz_meter_class.h"
#include "platform/win32/tests/support/win32_fixture.h"

namespace {

TEST(MeterLayout, PitchGapAndThicknessFollowTheLongSide) {
    const KzMeterGeometry g = KzMeterLayout(165, 8, 0, 32);
    EXPECT_FALSE(g.vertical);
    EXPECT_EQ(g.pitch, 5);
    EXPECT_EQ(g.gap, 1);
    EXPECT_EQ(g.thickness, 4);
}

}  // namespace
