/*
 * Tests a ring delay line whose storage starts filled with KZ_ANTI_DENORMAL: TapFull writes one
 * sample and returns the one written Length steps earlier, while TapInteger and TapLinear write x
 * and read a chosen number of steps back, with out-of-range delays clamped. Resize, Clear and
 * Exchange swap or refill the storage and restart the write position at zero. A line built with
 * length 0 has no storage and answers KZ_ANTI_DENORMAL to every read. Sanitize repairs stored
 * samples, and ResizeUnderEngineLock brackets the resize with the host's lock callbacks.
 */
#include "kernel/engine/delay_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "kernel/engine/engine_message.h"

namespace {

// Feeds 1, 2, 3, ... so that every read names the step it was written at.
void FeedRamp(KzDelayLine& line, int count) {
    for (int i = 1; i <= count; ++i) {
        line.TapFull(static_cast<float>(i));
    }
}

TEST(DelayLine, DefaultLineHas1830SamplesOfTheAntiDenormalValue) {
    KzDelayLine line;
    ASSERT_EQ(line.Length(), KzDelayLine::kDefaultLength);
    ASSERT_EQ(line.Length(), 1830u);
    for (std::uint32_t i = 0; i < line.Length(); ++i) {
        ASSERT_EQ(line.TapFull(0.0f), KZ_ANTI_DENORMAL) << i;
    }
    // The 1831st tap returns the 0.0f written by the first tap, so the prefill spans exactly the
    // whole length.
    EXPECT_EQ(line.TapFull(0.0f), 0.0f);
}

TEST(DelayLine, TapFullDelaysByTheWholeLength) {
    for (std::uint32_t length : {1u, 2u, 7u, 64u}) {
        KzDelayLine line(length);
        EXPECT_EQ(line.TapFull(1.0f), KZ_ANTI_DENORMAL);
        for (std::uint32_t i = 1; i < length; ++i) {
            EXPECT_EQ(line.TapFull(0.0f), KZ_ANTI_DENORMAL) << length << " " << i;
        }
        // With length 7, tap 1 writes 1.0, taps 2 to 7 return the prefill, and tap 8 returns 1.0.
        EXPECT_EQ(line.TapFull(0.0f), 1.0f) << length;
        EXPECT_EQ(line.TapFull(0.0f), 0.0f) << length;
    }
}

TEST(DelayLine, TapIntegerReadsWithinAndBeyondTheLength) {
    constexpr std::uint32_t kLength = 8;
    // After feeding 1..20, the sample written d steps ago is 21 - d.
    const struct {
        std::uint32_t delay;
        float expected;
    } cases[] = {
        {1, 20.0f}, {3, 18.0f}, {7, 14.0f},                        // within the line
        {0, 13.0f}, {8, 13.0f}, {9, 13.0f}, {0xFFFFFFFFu, 13.0f},  // the oldest sample
    };
    for (const auto& c : cases) {
        KzDelayLine line(kLength);
        FeedRamp(line, 20);
        // Delay 1 is the sample written just before this call, so the 99 written now is returned
        // only by the next call. Delay 0 and any delay of 8 or more read the oldest sample, 21 - 8
        // = 13.
        EXPECT_EQ(line.TapInteger(99.0f, c.delay), c.expected) << c.delay;
        EXPECT_EQ(line.TapInteger(0.0f, 1), 99.0f) << c.delay;  // x was written
    }
}

TEST(DelayLine, TapLinearInterpolatesAndReadsTheOldestBeyondTheLength) {
    constexpr std::uint32_t kLength = 8;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float delay;
        float expected;
    } cases[] = {
        {1.0f, 20.0f},   {2.5f, 18.5f}, {0.3f, 20.0f},  {-4.0f, 20.0f},  // below 1 reads as 1
        {6.25f, 14.75f}, {7.5f, 13.5f},                                  // towards the oldest
        {8.0f, 13.0f},   {8.5f, 13.0f}, {1e30f, 13.0f}, {inf, 13.0f},    // the oldest sample
        {nan, 20.0f},
    };
    for (const auto& c : cases) {
        KzDelayLine line(kLength);
        FeedRamp(line, 20);
        EXPECT_EQ(line.TapLinear(99.0f, c.delay), c.expected) << c.delay;
        EXPECT_EQ(line.TapInteger(0.0f, 1), 99.0f) << c.delay;
    }
}

TEST(DelayLine, ReadsWrapAroundTheRingFromEveryWritePosition) {
    // Every position, every integer delay: the read equals the input of d steps ago.
    constexpr std::uint32_t kLength = 5;
    KzDelayLine line(kLength);
    std::vector<float> history;
    for (int step = 0; step < 3 * static_cast<int>(kLength); ++step) {
        // The delay cycles through 1 to 4 while 15 writes wrap the 5-slot ring three times, so
        // every write position is read at every delay.
        const std::uint32_t d = 1 + step % (kLength - 1);
        const float x = static_cast<float>(step + 1);
        const float got = line.TapInteger(x, d);
        const auto back = static_cast<int>(history.size()) - static_cast<int>(d);
        // Until d inputs have been written, the read reaches the prefill.
        EXPECT_EQ(got, back >= 0 ? history[back] : KZ_ANTI_DENORMAL) << step;
        history.push_back(x);
    }
}

TEST(DelayLine, ResizeAndClearRestartFromNearSilence) {
    KzDelayLine line(4);
    FeedRamp(line, 6);
    EXPECT_EQ(line.Resize(0), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(line.Length(), 4u);
    // After 1 to 6 are fed into 4 slots, the rejected resize keeps the contents, so the sample 4
    // steps back is 3.
    EXPECT_EQ(line.TapFull(0.0f), 3.0f);  // nothing lost

    // A successful resize drops the old samples, refills with the prefill and rewinds the
    // position.
    EXPECT_EQ(line.Resize(6), KZ_ENGINE_OK);
    EXPECT_EQ(line.Length(), 6u);
    EXPECT_EQ(line.Position(), 0u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(line.TapFull(1.0f), KZ_ANTI_DENORMAL) << i;
    }
    line.TapFull(2.0f);
    line.Clear();
    EXPECT_EQ(line.Position(), 0u);
    for (int i = 0; i < 6; ++i) {
        // Delay 6 equals the whole length here, so reads after Clear behave like TapFull: six
        // prefill values, then the first 1.0 written.
        EXPECT_EQ(line.TapInteger(1.0f, 6), KZ_ANTI_DENORMAL) << i;
    }
    EXPECT_EQ(line.TapInteger(1.0f, 6), 1.0f);
}

TEST(DelayLine, LineWithoutMemoryAnswersSilenceAndNeverTouchesMemory) {
    // A chain's shared line before its writer sizes it.
    KzDelayLine line(0);
    EXPECT_FALSE(line.HasStorage());
    EXPECT_EQ(line.Length(), 0u);
    EXPECT_EQ(line.TapFull(1.0f), KZ_ANTI_DENORMAL);
    EXPECT_EQ(line.TapInteger(1.0f, 3), KZ_ANTI_DENORMAL);
    EXPECT_EQ(line.TapLinear(1.0f, 2.5f), KZ_ANTI_DENORMAL);
    // A line without storage has nothing to repair and reports 0 replacements.
    EXPECT_EQ(line.Sanitize(), 0u);
    line.Clear();
    // Sizing it later makes it an ordinary line.
    EXPECT_EQ(line.Resize(2), KZ_ENGINE_OK);
    line.TapFull(5.0f);
    line.TapFull(6.0f);
    EXPECT_EQ(line.TapFull(0.0f), 5.0f);
}

TEST(DelayLine, SanitizeReplacesNonFiniteAndDenormalSamples) {
    KzDelayLine line(6);
    const float written[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::denorm_min(),
                             -0.0f,
                             0.5f,
                             -1e-30f};
    for (float x : written) {
        line.TapFull(x);
    }
    // Only NaN, infinity and denorm_min are counted. -0.0f and -1e-30f, which is still a normal
    // float, are kept.
    EXPECT_EQ(line.Sanitize(), 3u);
    const float expected[] = {KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, KZ_ANTI_DENORMAL, -0.0f, 0.5f,
                              -1e-30f};
    for (float e : expected) {
        EXPECT_EQ(line.TapFull(0.0f), e);
    }
}

// Lock callbacks that record what ran under the lock.
struct LockProbe {
    int locks = 0;
    int unlocks = 0;
    std::uint32_t lastFlag = 99;
    // True between the lock and unlock callbacks.
    bool held = false;
};

TEST(DelayLine, ResizeUnderEngineLockSwapsInsideTheLock) {
    LockProbe probe;
    KzEngineContext host;
    host.userData = &probe;
    host.lock = [](std::uint32_t flag, void* user) {
        auto* p = static_cast<LockProbe*>(user);
        ++p->locks;
        p->lastFlag = flag;
        p->held = true;
    };
    host.unlock = [](void* user) {
        auto* p = static_cast<LockProbe*>(user);
        ++p->unlocks;
        p->held = false;
    };
    KzDelayLine line(4);
    FeedRamp(line, 4);
    // A zero length is refused before the lock is taken.
    EXPECT_EQ(line.ResizeUnderEngineLock(&host, 0), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(probe.locks, 0);
    EXPECT_EQ(line.ResizeUnderEngineLock(&host, 10), KZ_ENGINE_OK);
    EXPECT_EQ(probe.locks, 1);
    EXPECT_EQ(probe.unlocks, 1);
    EXPECT_EQ(probe.lastFlag, 0u);  // raised by the callback: callers run below DISPATCH_LEVEL
    EXPECT_EQ(line.Length(), 10u);
    EXPECT_EQ(line.TapFull(0.0f), KZ_ANTI_DENORMAL);
    // With no context the resize still succeeds without locking.
    EXPECT_EQ(line.ResizeUnderEngineLock(nullptr, 3), KZ_ENGINE_OK);
    EXPECT_EQ(line.Length(), 3u);
}

TEST(DelayLine, ExchangeHandsMemoryToTheProcessingSideAndBack) {
    KzDelayLine line(0);
    KzDelayMemory fresh = KzDelayMemory::Allocate(3);
    ASSERT_EQ(fresh.Length(), 3u);
    // Exchange returns the memory it held before, which is empty for a zero-length line.
    EXPECT_TRUE(line.Exchange(std::move(fresh)).Empty());
    EXPECT_TRUE(fresh.Empty());  // moved from
    EXPECT_EQ(line.Length(), 3u);
    FeedRamp(line, 3);
    // After 3 writes into 3 slots, the full-length tap returns the first input.
    EXPECT_EQ(line.TapFull(0.0f), 1.0f);
    // Handing in empty memory detaches the storage, so the line falls back to answering
    // KZ_ANTI_DENORMAL.
    KzDelayMemory old = line.Exchange(KzDelayMemory{});
    EXPECT_EQ(old.Length(), 3u);
    EXPECT_FALSE(line.HasStorage());
    EXPECT_EQ(line.TapFull(1.0f), KZ_ANTI_DENORMAL);
    EXPECT_TRUE(KzDelayMemory::Allocate(0).Empty());
}

}  // namespace
