// Parameter links: evaluation of each link kind at the curve ends and grid corners, and the link
// set's lists (creation, shaping, removal, refusal of links no source can reach).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kernel/engine/links/curve_links.h"
#include "kernel/engine/links/grid_links.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/memory/engine_memory.h"
#include "kernel/engine/tests/support/probe_block.h"

namespace {

std::uint32_t Bits(float v) {
    return KzBitsFromFloat(v);
}

float LastSent(const KzProbeBlock& b) {
    return KzFloatFromBits(b.calls.back().value);
}

class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        KzProbeBlock::alive = 0;
        for (std::uint32_t i = 0; i < kSlots; ++i) {
            slots[i] = KzVariantSlot{nullptr, 0, 0, i};
        }
        slots[1].block = &target;
        slots[2].block = &other;
    }

    static constexpr std::uint32_t kSlots = 4;
    KzProbeBlock target;
    KzProbeBlock other;
    KzVariantSlot slots[kSlots];
    const std::uint32_t src0[3] = {0, 0, 0};
};

TEST_F(LinkTest, CurveLinkInterpolatesAndHoldsItsEnds) {
    KzCurveLink link(&target, 1, 5, src0);
    for (std::uint32_t i = 0; i < 9; ++i) {
        link.SetPoint(i, Bits(static_cast<float>(i)));
    }
    link.SetPoint(9, Bits(100.0f));  // ignored
    const struct {
        float x, expect;
    } cases[] = {{0.5f, 4.0f},  {-3.0f, 0.0f},  {2.0f, 8.0f},
                 {0.0f, 0.0f},  {1.0f, 8.0f},   {0.0625f, 0.5f},
                 {1e30f, 8.0f}, {-1e30f, 0.0f}, {std::numeric_limits<float>::infinity(), 8.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(link.OnSource(0, c.x), 0u);
        EXPECT_FLOAT_EQ(LastSent(target), c.expect) << c.x;
        EXPECT_EQ(target.calls.back().id, 5u);
    }
    EXPECT_EQ(link.OnSource(1, 0.5f), 1u);  // not its source
    // NaN does not reach an integer conversion: the first point.
    link.OnSource(0, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(LastSent(target), 0.0f);
}

TEST_F(LinkTest, StepLinkSendsItsStepWordsUnchanged) {
    KzStepTableLink link(&target, 1, 3, src0);
    for (std::uint32_t i = 0; i < 9; ++i) {
        link.SetPoint(i, 100 + i);  // integer words (a mode parameter)
    }
    const struct {
        float x;
        std::uint32_t word;
    } cases[] = {{1.0f, 107},   {-0.01f, 100}, {0.0f, 100}, {0.49f, 103},
                 {0.999f, 107}, {5e9f, 107},   {-5e9f, 100}};
    for (const auto& c : cases) {
        link.OnSource(0, c.x);
        EXPECT_EQ(target.calls.back().value, c.word) << c.x;
    }
}

TEST_F(LinkTest, StepLinkSanitizesItsTable) {
    KzStepTableLink link(&target, 1, 3, src0);
    const std::uint32_t words[9] = {Bits(0.5f),   100,  // a denormal bit pattern
                                    0x7FC00000u,  Bits(-2.0f), 0x7F800000u, Bits(1.0f),
                                    Bits(1e-20f), Bits(3.0f),  0x00000001u};
    for (std::uint32_t i = 0; i < 9; ++i) {
        link.SetPoint(i, words[i]);
    }
    EXPECT_EQ(link.Sanitize(), 4u);  // 100, NaN, infinity and the ninth word
    const std::uint32_t expected[9] = {Bits(0.5f),   0,          0, Bits(-2.0f), 0, Bits(1.0f),
                                       Bits(1e-20f), Bits(3.0f), 0};
    for (std::uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(link.steps[i], expected[i]) << "step " << i;
    }
    EXPECT_EQ(link.Sanitize(), 0u);
}

TEST_F(LinkTest, DualCurveLinkCombinesByMode) {
    const std::uint32_t ab[3] = {0, 1, 0};
    KzDualCurveLink link(&target, 1, 2, ab);
    for (std::uint32_t i = 0; i < 9; ++i) {
        link.SetPoint(1 + i, Bits(static_cast<float>(i)));        // curve 1: 0..8
        link.SetPoint(10 + i, Bits(static_cast<float>(10 * i)));  // curve 2: 0..80
    }
    link.SetPoint(1, Bits(0.25f));  // curve 1 point 0
    // Mode 0: always curve 1's first point.
    link.OnSource(0, 1.0f);
    EXPECT_EQ(LastSent(target), 0.25f);
    link.OnSource(1, 0.5f);
    EXPECT_EQ(LastSent(target), 0.25f);
    link.SetPoint(0, 1);  // sum; outputs restart from the first points (0.25 and 0)
    link.OnSource(1, 1.0f);
    EXPECT_FLOAT_EQ(LastSent(target), 80.25f);
    link.OnSource(0, 1.0f);
    EXPECT_FLOAT_EQ(LastSent(target), 88.0f);
    link.SetPoint(0, 2);  // product
    link.OnSource(0, 0.5f);
    link.OnSource(1, 0.5f);
    EXPECT_FLOAT_EQ(LastSent(target), 4.0f * 40.0f);
    EXPECT_EQ(link.OnSource(2, 0.5f), 1u);
}

TEST_F(LinkTest, BilinearLinkHitsItsGridPointsAndIsFlatOnAFlatGrid) {
    const std::uint32_t ab[3] = {0, 1, 0};
    KzBilinearLink link(&target, 1, 1, ab);
    for (std::uint32_t i = 0; i < 9; ++i) {
        link.SetPoint(i, Bits(1.0f));
    }
    for (float a : {0.0f, 0.2f, 0.5f, 0.77f, 1.0f}) {
        for (float b : {0.0f, 0.3f, 0.5f, 0.9f, 1.0f}) {
            link.OnSource(0, a);
            link.OnSource(1, b);
            EXPECT_FLOAT_EQ(LastSent(target), 1.0f) << a << " " << b;
        }
    }
    // Distinct grid values: the corners and the midpoints are the grid points.
    for (std::uint32_t i = 0; i < 9; ++i) {
        link.SetPoint(i, Bits(static_cast<float>(i + 1)));
    }
    const float at[3] = {0.0f, 0.5f, 1.0f};
    for (std::uint32_t ib = 0; ib < 3; ++ib) {
        for (std::uint32_t ia = 0; ia < 3; ++ia) {
            link.OnSource(0, at[ia]);
            link.OnSource(1, at[ib]);
            // At 1.0 the upper cell is used with offset 0.5, which lands on the last point.
            EXPECT_FLOAT_EQ(LastSent(target), static_cast<float>(3 * ib + ia + 1))
                << ia << " " << ib;
        }
    }
    // A source it does not listen to re-evaluates with the stored values.
    const std::size_t before = target.calls.size();
    EXPECT_EQ(link.OnSource(7, 0.3f), 0u);
    EXPECT_EQ(target.calls.size(), before + 1);
    EXPECT_FLOAT_EQ(LastSent(target), 9.0f);
}

TEST_F(LinkTest, TrilinearLinkHitsItsGridCorners) {
    const std::uint32_t abc[3] = {0, 1, 2};
    KzTrilinearLink link(&target, 1, 1, abc);
    for (std::uint32_t i = 0; i < 27; ++i) {
        link.SetPoint(i, Bits(static_cast<float>(i)));
    }
    const float at[3] = {0.0f, 0.5f, 1.0f};
    for (std::uint32_t ic = 0; ic < 3; ic += 2) {
        for (std::uint32_t ib = 0; ib < 3; ib += 2) {
            for (std::uint32_t ia = 0; ia < 3; ia += 2) {
                link.OnSource(0, at[ia]);
                link.OnSource(1, at[ib]);
                link.OnSource(2, at[ic]);
                EXPECT_FLOAT_EQ(LastSent(target), static_cast<float>(9 * ic + 3 * ib + ia));
            }
        }
    }
    // Midway between two corners along a: the mean of the neighbours.
    link.OnSource(0, 0.25f);
    link.OnSource(1, 0.0f);
    link.OnSource(2, 0.0f);
    EXPECT_FLOAT_EQ(LastSent(target), 0.5f);
}

TEST_F(LinkTest, SanitizeReplacesBadFloatsByZero) {
    KzCurveLink link(&target, 1, 1, src0);
    link.SetPoint(3, 0x7FC00000u);  // NaN
    link.SetPoint(4, 0x00000001u);  // denormal
    link.valueA = std::numeric_limits<float>::infinity();
    EXPECT_EQ(link.Sanitize(), 3u);
    EXPECT_EQ(link.points[3], 0u);
    EXPECT_EQ(link.valueA, 0.0f);
    EXPECT_EQ(link.Sanitize(), 0u);
}

TEST_F(LinkTest, LinkWithoutTargetAnswersOne) {
    KzCurveLink link(nullptr, 0, 1, src0);
    EXPECT_EQ(link.OnSource(0, 0.5f), 1u);
}

TEST_F(LinkTest, SetCreatesShapesFeedsAndRemoves) {
    KzLinkSet set(kSlots, slots);
    ASSERT_TRUE(set.Valid());
    const std::uint32_t s3[3] = {3, 0, 0};
    KzParamLink* a = set.CreateLink(1, 10, KZ_LINK_CURVE, s3);
    KzParamLink* b = set.CreateLink(1, 11, KZ_LINK_CURVE, s3);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->target, &target);
    EXPECT_EQ(set.ListHead(1, 3), a);  // appended in order
    EXPECT_EQ(a->nextA, b);
    EXPECT_EQ(set.CreateLink(4, 10, KZ_LINK_CURVE, s3), nullptr);  // slot out of range
    EXPECT_EQ(set.CreateLink(1, 10, 3, s3), nullptr);              // no such kind

    set.ShapeLink(1, 11, 8, Bits(2.0f), true);  // re-applies with value 0: point 0 (0.0)
    ASSERT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(target.calls[0].id, 11u);
    set.SetSourceValue(1, 3, 1.0f);
    ASSERT_EQ(target.calls.size(), 3u);  // both links, in list order
    EXPECT_EQ(target.calls[1].id, 10u);
    EXPECT_EQ(LastSent(target), 2.0f);
    set.SetSourceValue(1, 12, 1.0f);  // no such source
    set.SetSourceValue(9, 3, 1.0f);   // no such slot
    EXPECT_EQ(target.calls.size(), 3u);

    set.RemoveLink(1, 10);
    EXPECT_EQ(set.ListHead(1, 3), b);
    EXPECT_EQ(set.LinkCount(), 1u);
}

TEST_F(LinkTest, RemovingATrilinearLinkTakesItOutOfThreeListsAndFreesItOnce) {
    KzLinkSet set(kSlots, slots);
    const std::uint32_t abc[3] = {0, 4, 7};
    KzParamLink* tri = set.CreateLink(1, 2, KZ_LINK_TRILINEAR, abc);
    const std::uint32_t s4[3] = {4, 0, 0};
    KzParamLink* after = set.CreateLink(1, 3, KZ_LINK_CURVE, s4);
    ASSERT_NE(tri, nullptr);
    EXPECT_EQ(set.ListHead(1, 0), tri);
    EXPECT_EQ(set.ListHead(1, 4), tri);
    EXPECT_EQ(set.ListHead(1, 7), tri);
    EXPECT_EQ(set.LinkCount(), 2u);
    set.RemoveLink(1, 2);  // a double free would stop the test under ASan
    EXPECT_EQ(set.ListHead(1, 0), nullptr);
    EXPECT_EQ(set.ListHead(1, 4), after);
    EXPECT_EQ(set.ListHead(1, 7), nullptr);
    EXPECT_EQ(set.LinkCount(), 1u);
}

TEST_F(LinkTest, SourcesOutOfRangeAreSkippedAndALinkWithNoneIsRefused) {
    KzLinkSet set(kSlots, slots);
    const std::uint32_t none[3] = {12, 40, 99};
    EXPECT_EQ(set.CreateLink(1, 1, KZ_LINK_TRILINEAR, none), nullptr);
    EXPECT_EQ(set.CreateLink(1, 1, KZ_LINK_CURVE, none), nullptr);
    EXPECT_EQ(set.LinkCount(), 0u);
    // One valid source is enough; a source named twice is listed once.
    const std::uint32_t some[3] = {12, 5, 5};
    KzParamLink* link = set.CreateLink(1, 1, KZ_LINK_TRILINEAR, some);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(set.ListHead(1, 5), link);
    EXPECT_EQ(set.LinkCount(), 1u);
    set.SetSourceValue(1, 5, 0.5f);
    EXPECT_EQ(target.calls.size(), 1u);  // reached once
}

TEST_F(LinkTest, SlotLinksFollowTheLinkIndexAndAreRemovedWithTheSlot) {
    // Slot 2 is served by slot 1's lists (a shared link index).
    slots[2].linkIndex = 1;
    KzLinkSet set(kSlots, slots);
    const std::uint32_t s0[3] = {0, 0, 0};
    set.CreateLink(1, 1, KZ_LINK_CURVE, s0);
    set.CreateLink(2, 1, KZ_LINK_CURVE, s0);
    set.CreateLink(2, 2, KZ_LINK_BILINEAR, s0);
    set.SetSourceValue(1, 0, 0.5f);
    EXPECT_EQ(target.calls.size(), 1u);
    EXPECT_EQ(other.calls.size(), 2u);
    // Shaping finds the link of the named slot, not the first one in the shared list.
    set.ShapeLink(2, 1, 4, Bits(7.0f), true);  // the middle point: source value 0.5
    EXPECT_EQ(other.calls.back().id, 1u);
    EXPECT_EQ(LastSent(other), 7.0f);

    // Removing slot 2's links even after its link index changed.
    slots[2].linkIndex = 2;
    set.RemoveSlotLinks(2);
    EXPECT_EQ(set.LinkCount(), 1u);
    set.SetSourceValue(1, 0, 0.5f);
    EXPECT_EQ(other.calls.size(), 3u);  // unchanged
    EXPECT_EQ(target.calls.size(), 2u);
}

TEST_F(LinkTest, ASlotsLinksAreRemovedWhateverListsHoldThemAndWhateverWentBefore) {
    // Slot 2 is served by slot 1's lists; links of both slots come and go before the slot is
    // emptied, and each removal must leave the other slot's links found.
    slots[2].linkIndex = 1;
    KzLinkSet set(kSlots, slots);
    ASSERT_NE(set.CreateLink(2, 1, KZ_LINK_CURVE, src0), nullptr);
    ASSERT_NE(set.CreateLink(1, 1, KZ_LINK_CURVE, src0), nullptr);
    ASSERT_NE(set.CreateLink(1, 2, KZ_LINK_CURVE, src0), nullptr);
    set.RemoveLink(1, 1);
    set.RemoveLink(2, 9);  // none of that parameter
    set.RemoveLink(9, 1);  // no such slot
    set.RemoveSlotLinks(9);
    EXPECT_EQ(set.LinkCount(), 2u);
    set.RemoveSlotLinks(2);
    EXPECT_EQ(set.LinkCount(), 1u);
    EXPECT_EQ(set.ListHead(1, 0)->slot, 1u);
    set.RemoveSlotLinks(1);
    EXPECT_EQ(set.LinkCount(), 0u);
    // A slot emptied once takes links again.
    ASSERT_NE(set.CreateLink(1, 3, KZ_LINK_CURVE, src0), nullptr);
    set.RemoveSlotLinks(1);
    EXPECT_EQ(set.LinkCount(), 0u);
}

TEST_F(LinkTest, DestroyingTheSetFreesEveryLink) {
    const std::size_t before = KzEngineOutstandingBlocks();
    auto* set = new KzLinkSet(kSlots, slots);
    const std::uint32_t abc[3] = {0, 1, 2};
    for (std::uint32_t kind : {0u, 1u, 2u, 4u, 5u}) {
        ASSERT_NE(set->CreateLink(kind % kSlots, kind, kind, abc), nullptr);
    }
    // The last slot's last source's list, the end of the destructor's pass over the lists.
    const std::uint32_t last[3] = {KZ_LINK_SOURCE_COUNT - 1, KZ_LINK_SOURCE_COUNT - 1,
                                   KZ_LINK_SOURCE_COUNT - 1};
    ASSERT_NE(set->CreateLink(kSlots - 1, 6, KZ_LINK_CURVE, last), nullptr);
    EXPECT_EQ(set->LinkCount(), 6u);
    delete set;
    EXPECT_EQ(KzEngineOutstandingBlocks(), before);
}

}  // namespace
