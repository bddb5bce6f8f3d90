// Span sets: thirteen buffers sized from the formats and filled with their marks, mapped into the
// calling process; a frame count of 0, oversized spans and missing memory leave nothing behind;
// views are removed in the owning process, whoever releases them.
#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/driver/audio/user_span_set.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"
#include "platform/io/mdl.h"
#include "platform/io/process.h"

namespace {

class UserSpanSetTest : public KzPoolCleanTest {
  protected:
    void TearDown() override {
        EXPECT_EQ(KzMmLiveViewCount(), 0u);
        KzPoolCleanTest::TearDown();
    }
    KzEngineFormat in_{48000.0f, 2, 24, 6, KZ_LAYOUT_ALL, KZ_SAMPLE_PCM, 0};
    KzEngineFormat out_{48000.0f, 2, 32, 8, KZ_LAYOUT_ALL, KZ_SAMPLE_FLOAT, 0};
    KzProcess app_{u"session.exe", 64};
    KzProcess other_{u"other.exe", 64};
};

TEST_F(UserSpanSetTest, ThirteenMarkedSpansMappedIntoTheCaller) {
    KzProcessScope scope(&app_);
    KzUserSpanSet set;
    ASSERT_TRUE(set.Allocate(&in_, &out_, 128));
    ASSERT_TRUE(set.allocated());
    for (std::uint32_t j = 0; j < KZ_USER_SPANS; ++j) {
        SCOPED_TRACE(j);
        const KzUserSpan* span = set.span(j);
        ASSERT_NE(span, nullptr);
        EXPECT_EQ(span->size(), j == 0 ? 6u * 128 : 8u * 128);
        EXPECT_EQ(set.addresses()->span[j], span->buffer());
        EXPECT_EQ(span->owner(), &app_);
        ASSERT_NE(span->userAddress(), nullptr);
        EXPECT_EQ(KzMmViewsOfRange(span->buffer(), span->size()), 1u);
        // The program's view shows the same bytes.
        EXPECT_EQ(static_cast<std::uint8_t*>(span->userAddress())[span->size() - 1],
                  static_cast<std::uint8_t>(0xA5 + j));
        const std::uint8_t mark = static_cast<std::uint8_t>(0xA5 + j);
        EXPECT_EQ(span->buffer()[0], mark);
        EXPECT_EQ(span->buffer()[span->size() - 1], mark);
    }
    EXPECT_EQ(set.span(13), nullptr);
    // A new allocation replaces the set.
    ASSERT_TRUE(set.Allocate(&in_, &out_, 16));
    EXPECT_EQ(set.span(5)->size(), 8u * 16);
    set.Free();
    EXPECT_FALSE(set.allocated());
}

TEST_F(UserSpanSetTest, RefusedSetsLeaveNoSpan) {
    KzProcessScope scope(&app_);
    KzUserSpanSet set;
    EXPECT_FALSE(set.Allocate(&in_, &out_, 0));  // zero-sized spans make the set incomplete
    EXPECT_EQ(set.span(0), nullptr);
    EXPECT_FALSE(set.allocated());
    KzEngineFormat huge = out_;
    huge.bytesPerFrame = 0x10000;
    EXPECT_FALSE(set.Allocate(&in_, &huge, 0x10000));  // 4 GiB spans: over a descriptor's length
    EXPECT_EQ(set.span(0), nullptr);
    EXPECT_FALSE(set.Allocate(nullptr, &out_, 16));
    // Every allocation the set makes may fail; nothing is kept.
    for (ULONG failing = 1; failing <= 41; ++failing) {
        SCOPED_TRACE(failing);
        KzPoolFailNthAllocation(failing);
        const bool ok = set.Allocate(&in_, &out_, 16);
        KzPoolFailNthAllocation(0);
        if (!ok) {
            EXPECT_EQ(set.span(0), nullptr);
            EXPECT_EQ(set.addresses(), nullptr);
        }
        set.Free();
    }
}

TEST_F(UserSpanSetTest, MappingFromASystemThreadFailsButKeepsTheBuffers) {
    KzUserSpanSet set;  // no process is current: the mapping is allowed to fail
    ASSERT_TRUE(set.Allocate(&in_, &out_, 32));
    EXPECT_EQ(set.span(0)->userAddress(), nullptr);
    EXPECT_NE(set.span(0)->buffer(), nullptr);
    set.Free();
}

TEST_F(UserSpanSetTest, ViewsAreRemovedInTheOwningProcessWhoeverReleases) {
    KzUserSpanSet set;
    {
        KzProcessScope scope(&app_);
        ASSERT_TRUE(set.Allocate(&in_, &out_, 32));
    }
    EXPECT_EQ(KzMmViewsOfProcess(&app_), KZ_USER_SPANS);
    {
        KzProcessScope scope(&other_);
        set.Free();  // attaches to app to remove its views
    }
    EXPECT_EQ(set.span(0), nullptr);
    EXPECT_EQ(KzMmViewsOfProcess(&app_), 0u);
    {
        KzProcessScope scope(&app_);
        ASSERT_TRUE(set.Allocate(&in_, &out_, 8));
    }
    set.Free();  // from a system thread too
    EXPECT_EQ(KzMmViewsOfProcess(&app_), 0u);
}

TEST_F(UserSpanSetTest, SingleSpanOfSizeZeroAllocatesNothing) {
    KzUserSpan span;
    EXPECT_TRUE(span.Allocate(true, 0));
    EXPECT_EQ(span.buffer(), nullptr);
    EXPECT_FALSE(span.Allocate(false, KZ_USER_SPAN_MAX_BYTES + 1));
    ASSERT_TRUE(span.Allocate(false, 100));
    EXPECT_EQ(span.userAddress(), nullptr);
    KzPoolFailNthAllocation(2);  // the descriptor after the buffer
    EXPECT_FALSE(span.Allocate(false, 100));
    EXPECT_EQ(span.buffer(), nullptr);
}

}  // namespace
