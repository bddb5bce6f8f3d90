// Packet patterns: the OUT packet lengths of every format row against the byte rate of its
// stream, the positions of the long packets, and the carry ring.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel/driver/stream/packet_pattern.h"
#include "platform/kernel/kernel.h"

namespace {

struct RowCase {
    std::uint32_t index;
    double rate;               // Hz
    std::uint32_t frameBytes;  // stereo frame on the wire
    std::uint32_t lenA, lenB, period;
    bool highSpeed;
};

// Bytes per second that the pattern sends must equal rate x frame bytes (rows 0..5; row 6 is the
// first-URB silence of the 32-bit stream and carries row 0's numbers).
const RowCase kRows[] = {
    {0, 44100.0, 4, 176, 180, 10, false}, {1, 44100.0, 6, 264, 270, 10, false},
    {2, 48000.0, 4, 192, 192, 10, false}, {3, 48000.0, 6, 288, 288, 10, false},
    {4, 39062.5, 6, 234, 240, 16, false}, {5, 48000.0, 6, 36, 36, 80, true},
};

TEST(PacketPattern, EachRowSendsExactlyTheStreamsByteRate) {
    for (const RowCase& row : kRows) {
        KzPacketPattern pattern;
        ASSERT_TRUE(pattern.Setup(row.index, 1));
        EXPECT_EQ(pattern.lenA(), row.lenA) << row.index;
        EXPECT_EQ(pattern.lenB(), row.lenB) << row.index;
        EXPECT_EQ(pattern.period(), row.period) << row.index;
        EXPECT_EQ(pattern.highSpeed(), row.highSpeed) << row.index;
        // Walk a whole number of periods packet by packet.
        std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets(pattern.packetsPerUrb());
        std::uint64_t bytes = 0;
        const std::uint32_t urbs = row.period;  // period URBs hold period x packetsPerUrb packets
        for (std::uint32_t u = 0; u < urbs; ++u) {
            bytes += pattern.Lengths(u % row.period, packets.data());
        }
        const double packetsPerSecond = row.highSpeed ? 8000.0 : 1000.0;
        const double seconds =
            static_cast<double>(urbs * pattern.packetsPerUrb()) / packetsPerSecond;
        EXPECT_DOUBLE_EQ(static_cast<double>(bytes) / seconds, row.rate * row.frameBytes)
            << row.index;
    }
}

TEST(PacketPattern, LongPacketRecursOncePerPeriod) {
    struct Case {
        std::uint32_t index, ppu, longLength, period;
    };
    // 44100 Hz 16-bit at ppu 2: one packet in ten is 180; 39062 Hz: one in sixteen is 240.
    for (const Case c : {Case{0, 2, 180, 10}, Case{4, 1, 240, 16}, Case{4, 3, 240, 16}}) {
        KzPacketPattern pattern;
        ASSERT_TRUE(pattern.Setup(c.index, c.ppu));
        EXPECT_EQ(pattern.packetsPerUrb(), c.ppu);
        std::vector<std::uint32_t> lengths;
        std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets(c.ppu);
        for (std::uint32_t u = 0; lengths.size() < 3 * c.period; ++u) {
            pattern.Lengths(pattern.position(), packets.data());
            std::uint32_t offset = 0;
            for (const auto& p : packets) {
                EXPECT_EQ(p.Offset, offset);
                offset += p.Length;
                lengths.push_back(p.Length);
            }
            pattern.Advance();
        }
        for (std::size_t start = 0; start + c.period <= lengths.size(); start += c.period) {
            std::uint32_t longOnes = 0;
            for (std::size_t i = start; i < start + c.period; ++i) {
                longOnes += lengths[i] == c.longLength ? 1 : 0;
            }
            EXPECT_EQ(longOnes, 1u) << "index " << c.index << " ppu " << c.ppu;
        }
        EXPECT_EQ(lengths[0], c.longLength);  // the first packet of a stream is the long one
    }
}

TEST(PacketPattern, HighSpeedRowsCarryEightPacketsPerMillisecond) {
    for (std::uint32_t ppu : {1u, 6u}) {
        for (std::uint32_t index : {5u, 6u}) {
            KzPacketPattern pattern;
            ASSERT_TRUE(pattern.Setup(index, ppu));
            EXPECT_EQ(pattern.packetsPerUrb(), 8 * ppu);
        }
    }
    KzPacketPattern unknown;
    ASSERT_TRUE(unknown.Setup(9, 2));
    EXPECT_EQ(unknown.UrbBytes(0), 0u);
}

TEST(PacketPattern, CarryRingIsPrefilledWithWholeFramesAndHoldsTwentyFourBytes) {
    const ULONGLONG mark = KzPoolMark();
    {
        KzPacketPattern pattern;
        ASSERT_TRUE(pattern.Setup(0, 2, 4));
        EXPECT_EQ(pattern.CarryBytes(), 12u);
        std::uint8_t bytes[40] = {};
        EXPECT_EQ(pattern.CarryPop(bytes, 40), 12u);
        for (std::uint8_t i = 0; i < 40; ++i) {
            bytes[i] = i;
        }
        EXPECT_EQ(pattern.CarryPush(bytes, 40), KZ_CARRY_RING_CAPACITY);
        std::uint8_t back[40] = {};
        EXPECT_EQ(pattern.CarryPop(back, 40), KZ_CARRY_RING_CAPACITY);
        for (std::uint8_t i = 0; i < KZ_CARRY_RING_CAPACITY; ++i) {
            EXPECT_EQ(back[i], i);
        }
        // 24-bit stereo: two frames; an eight-channel 32-bit stream: no partial frame.
        ASSERT_TRUE(pattern.Setup(1, 2, 6));
        EXPECT_EQ(pattern.CarryBytes(), 12u);
        ASSERT_TRUE(pattern.Setup(6, 2, 32));
        EXPECT_EQ(pattern.CarryBytes(), 0u);
    }
    EXPECT_EQ(KzPoolLeakReport(mark), "");
}

// The carry ring against the byte-at-a-time ring kept here as the reference: the same bytes and
// counts over pushes and pops of every size from empty to beyond full, wrapping the ring's end
// many times, after each pre-fill.
TEST(PacketPattern, CarryRingMovesTheBytesOfTheByteLoop) {
    struct ReferenceRing {
        std::uint8_t slots[KZ_CARRY_RING_CAPACITY + 1] = {};
        std::uint32_t head = 0;
        std::uint32_t tail = 0;
        std::uint32_t Held() const {
            return (tail + KZ_CARRY_RING_CAPACITY + 1 - head) % (KZ_CARRY_RING_CAPACITY + 1);
        }
        std::uint32_t Push(const std::uint8_t* bytes, std::uint32_t count) {
            std::uint32_t stored = 0;
            while (stored < count && Held() < KZ_CARRY_RING_CAPACITY) {
                slots[tail] = bytes[stored++];
                tail = (tail + 1) % (KZ_CARRY_RING_CAPACITY + 1);
            }
            return stored;
        }
        std::uint32_t Pop(std::uint8_t* bytes, std::uint32_t count) {
            std::uint32_t taken = 0;
            while (taken < count && head != tail) {
                bytes[taken++] = slots[head];
                head = (head + 1) % (KZ_CARRY_RING_CAPACITY + 1);
            }
            return taken;
        }
    };
    for (std::uint32_t frameBytes : {4u, 6u, 32u}) {
        SCOPED_TRACE(frameBytes);
        KzPacketPattern pattern;
        ASSERT_TRUE(pattern.Setup(0, 1, frameBytes));
        ReferenceRing reference;
        reference.tail = pattern.prefill();
        std::uint32_t seed = 12345;
        std::uint8_t next = 1;
        for (std::uint32_t step = 0; step < 2000; ++step) {
            seed = seed * 1103515245u + 12345u;
            const std::uint32_t count = (seed >> 16) % 31;  // 0 .. 30, past the capacity
            if ((seed >> 8) & 1) {
                std::uint8_t bytes[32];
                for (auto& b : bytes) {
                    b = next++;
                }
                ASSERT_EQ(reference.Push(bytes, count), pattern.CarryPush(bytes, count));
            } else {
                std::uint8_t want[32] = {};
                std::uint8_t got[32] = {};
                ASSERT_EQ(reference.Pop(want, count), pattern.CarryPop(got, count));
                ASSERT_EQ(0, std::memcmp(want, got, sizeof want));
            }
            ASSERT_EQ(reference.Held(), pattern.CarryBytes());
        }
    }
}

}  // namespace
