// The audio FIFO's ring on its own: reservations all or nothing, wrapping at
// the exact end, the device side refusing whole blocks, the pin side's read
// gains and clamping, and the pin-side give-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "kernel/driver/fifo/kz_audio_fifo.h"
#include "kernel/driver/tests/support/pool_clean_fixture.h"

namespace {

class AudioFifoTest : public KzPoolCleanTest {
  protected:
    void SetUp() override {
        KzPoolCleanTest::SetUp();
        fifo_ = std::make_unique<KzAudioFifo>();
        ASSERT_EQ(STATUS_SUCCESS, fifo_->Allocate());
    }
    void TearDown() override {
        fifo_.reset();
        KzPoolCleanTest::TearDown();
    }
    static std::vector<std::uint8_t> Pattern(std::size_t n, std::uint8_t seed) {
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) {
            bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
        }
        return bytes;
    }
    // Device-side write / read at DISPATCH_LEVEL, as the taps do.
    bool Write(const std::vector<std::uint8_t>& bytes) {
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const bool ok = fifo_->DeviceWrite(bytes.data(), bytes.size());
        KeLowerIrql(old);
        return ok;
    }
    std::vector<std::uint8_t> Read(std::size_t n, bool* ok = nullptr) {
        std::vector<std::uint8_t> out(n, 0xAA);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        const bool done = fifo_->DeviceRead(out.data(), n);
        KeLowerIrql(old);
        if (ok != nullptr) {
            *ok = done;
        }
        return out;
    }

    std::unique_ptr<KzAudioFifo> fifo_;
};

TEST_F(AudioFifoTest, ReservationsLargerThanTheFifoAreRefused) {
    EXPECT_EQ(34656u, fifo_->BufferSize());
    EXPECT_EQ(KZ_FIFO_TOO_LARGE, fifo_->ReserveWrite(34657).result);
    EXPECT_EQ(KZ_FIFO_TOO_LARGE, fifo_->ReserveRead(34657).result);
    EXPECT_EQ(KZ_FIFO_NO_DATA, fifo_->ReserveRead(4).result);
    EXPECT_EQ(0u, fifo_->BytesWritten());
}

TEST_F(AudioFifoTest, ExactFillAndExactReadWrapAndEmpty) {
    const auto all = Pattern(34656, 3);
    ASSERT_TRUE(Write(all));
    EXPECT_EQ(0u, fifo_->BytesFree());
    // Full: nothing more fits, and the refusal describes no free space.
    const KzFifoReservation refused = fifo_->ReserveWrite(4);
    EXPECT_EQ(KZ_FIFO_NO_ROOM, refused.result);
    EXPECT_EQ(0u, refused.firstLength + refused.secondLength);
    bool ok = false;
    EXPECT_EQ(all, Read(34656, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(0u, fifo_->BytesAvailable());
    EXPECT_EQ(34656u, fifo_->BytesFree());

    // A write that ends exactly at the end of the buffer wraps the write
    // pointer: the next write starts at the buffer's start.
    ASSERT_TRUE(Write(Pattern(34000, 1)));
    Read(34000);
    ASSERT_TRUE(Write(Pattern(656, 2)));
    const KzFifoReservation next = fifo_->ReserveWrite(8);
    ASSERT_EQ(KZ_FIFO_OK, next.result);
    EXPECT_EQ(0u, next.secondLength);
    EXPECT_EQ(8u, next.firstLength);
    EXPECT_EQ(656u + 8u, fifo_->BytesAvailable());
}

TEST_F(AudioFifoTest, BlocksAcrossTheEndKeepTheirOrder) {
    ASSERT_TRUE(Write(Pattern(30000, 9)));
    Read(30000);
    const auto block = Pattern(8000, 5);
    ASSERT_TRUE(Write(block));
    EXPECT_EQ(block, Read(8000));
    EXPECT_EQ(38000u, fifo_->BytesRead());
}

TEST_F(AudioFifoTest, DeviceSideRefusesWholeBlocksAndOverwritesNothing) {
    const auto first = Pattern(34652, 11);
    ASSERT_TRUE(Write(first));
    EXPECT_FALSE(Write(Pattern(8, 99)));  // 4 bytes of room: nothing is stored
    EXPECT_EQ(34652u, fifo_->BytesAvailable());
    bool ok = true;
    Read(34656, &ok);  // more than is there: nothing is taken
    EXPECT_FALSE(ok);
    EXPECT_EQ(first, Read(34652));

    // The render side's partial read takes whole frames only.
    ASSERT_TRUE(Write(Pattern(10, 1)));
    std::vector<std::uint8_t> out(16, 0);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(8u, fifo_->DeviceReadUpTo(out.data(), 16));
    KeLowerIrql(old);
    EXPECT_EQ(2u, fifo_->BytesAvailable());
}

// The pin side copies frame by frame with unity gain, never producing the
// most negative value.
TEST_F(AudioFifoTest, PinReadClampsToTheSymmetricRange) {
    const std::int16_t in16[4] = {-32768, 32767, 0, -1};
    std::vector<std::uint8_t> bytes(sizeof(in16));
    std::memcpy(bytes.data(), in16, sizeof(in16));
    ASSERT_TRUE(Write(bytes));
    std::int16_t out16[4] = {};
    ASSERT_TRUE(fifo_->PinRead(out16, sizeof(out16)));
    EXPECT_EQ(-32767, out16[0]);
    EXPECT_EQ(32767, out16[1]);
    EXPECT_EQ(0, out16[2]);
    EXPECT_EQ(-1, out16[3]);

    fifo_->SetFormat(24, 48000);
    ASSERT_EQ(6u, fifo_->FrameBytes());
    // -8388608 and 8388607 as packed 24-bit samples.
    ASSERT_TRUE(Write({0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F}));
    std::uint8_t out24[6] = {};
    ASSERT_TRUE(fifo_->PinRead(out24, 6));
    EXPECT_EQ((std::vector<std::uint8_t>{0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F}),
              std::vector<std::uint8_t>(out24, out24 + 6));
}

// The pin side's read-out as it was written frame by frame, each frame gathered byte by byte
// from the ring's two pieces, kept as the reference for the copy that reads frames in place.
std::vector<std::uint8_t> FrameByFrameReadOut(const std::vector<std::uint8_t>& ring,
                                              std::uint32_t sampleBytes) {
    const std::int64_t limit = sampleBytes == 2 ? 32767 : 8388607;
    std::vector<std::uint8_t> out(ring.size());
    for (std::size_t at = 0; at + 2 * sampleBytes <= ring.size(); at += 2 * sampleBytes) {
        for (std::uint32_t ch = 0; ch < 2; ++ch) {
            const std::uint8_t* s = ring.data() + at + ch * sampleBytes;
            std::int32_t v =
                sampleBytes == 2
                    ? static_cast<std::int16_t>(static_cast<std::uint16_t>(s[0] | (s[1] << 8)))
                    : s[0] | (s[1] << 8) | (s[2] << 16);
            if (sampleBytes == 3 && (v & 0x800000) != 0) {
                v -= 0x1000000;
            }
            const std::int64_t g = std::clamp<std::int64_t>(
                (static_cast<std::int64_t>(v) * KZ_FIFO_UNITY_GAIN) >> 6, -limit, limit);
            for (std::uint32_t b = 0; b < sampleBytes; ++b) {
                out[at + ch * sampleBytes + b] = static_cast<std::uint8_t>(g >> (8 * b));
            }
        }
    }
    return out;
}

// Reads that run across the ring's end, of both widths, with the read position moved on first
// so that the end falls between frames or (a 24-bit read after 16-bit frames) inside one: each
// byte as the frame-by-frame copy gives it, every word value met (the pattern's bytes step by 7).
TEST_F(AudioFifoTest, PinReadAcrossTheEndMatchesTheFrameByFrameCopy) {
    struct Case {
        std::uint32_t bits;
        std::uint64_t lead;  // bytes written and read at 16 bits before the case
        std::uint64_t bytes;
    };
    for (const Case c : {Case{16, 0, 34656}, Case{16, 30000, 9000}, Case{24, 30000, 9000},
                         Case{24, 30004, 9000}, Case{24, 33004, 1800}}) {
        fifo_->Reset();
        fifo_->SetFormat(16, 48000);
        if (c.lead != 0) {
            ASSERT_TRUE(Write(Pattern(c.lead, 3)));
            std::vector<std::uint8_t> skipped(c.lead);
            ASSERT_TRUE(fifo_->PinRead(skipped.data(), c.lead));
        }
        fifo_->SetFormat(c.bits, 48000);
        const auto ring = Pattern(c.bytes, static_cast<std::uint8_t>(c.bits + c.lead));
        ASSERT_TRUE(Write(ring));
        std::vector<std::uint8_t> out(c.bytes + 8, 0xEE);
        ASSERT_TRUE(fifo_->PinRead(out.data(), c.bytes));
        const auto expected = FrameByFrameReadOut(ring, c.bits / 8);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()))
            << c.bits << " bits after " << c.lead;
        EXPECT_EQ(std::vector<std::uint8_t>(8, 0xEE),
                  std::vector<std::uint8_t>(out.end() - 8, out.end()));
    }
}

TEST_F(AudioFifoTest, PinReadGivesUpWhenStoppingOrWokenAndRefusesPartFrames) {
    std::uint8_t out[8] = {};
    ASSERT_TRUE(Write(Pattern(4, 1)));
    EXPECT_FALSE(fifo_->PinRead(out, 6));  // not whole 4-byte frames
    fifo_->WakePin();
    EXPECT_FALSE(fifo_->PinRead(out, 8));  // woken: gives up without the data
    fifo_->MarkStopping();
    EXPECT_FALSE(fifo_->PinRead(out, 8));
    EXPECT_TRUE(fifo_->PinRead(out, 4));  // what is there is still read
    fifo_->Reset();
    EXPECT_FALSE(fifo_->Stopping());
    EXPECT_EQ(0u, fifo_->BytesWritten());
    EXPECT_EQ(34656u, fifo_->BytesFree());
}

}  // namespace
