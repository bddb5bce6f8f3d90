// The isochronous fuzz target's packet fill against the byte loop it replaced: the same bytes
// written, none past the packet's length, and with the special floats the bytes after the last
// whole word left as they were.
#include "kernel/driver/fuzz/support/fuzz_packet_fill.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

void FillByteByByte(const std::array<std::uint8_t, 16>& bytes, bool specials, std::uint8_t* buffer,
                    std::size_t length) {
    if (!specials) {
        for (std::size_t i = 0; i < length; ++i) {
            buffer[i] = bytes[i % bytes.size()];
        }
        return;
    }
    for (std::size_t i = 0; i + 4 <= length; i += 4) {
        const float value = kKzFuzzSpecialFloats[bytes[(i / 4) % bytes.size()] % 8];
        std::memcpy(buffer + i, &value, 4);
    }
}

TEST(FuzzPacketFill, WritesWhatTheByteLoopWrote) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);  // every special picked, in no order
    }
    const std::size_t lengths[] = {0,  1,  3,  4,   5,   15,  16,   17,   31,   33,   63,   64,
                                   65, 66, 67, 127, 129, 200, 1023, 1024, 1027, 3000, 65535};
    for (const bool specials : {false, true}) {
        for (const std::size_t length : lengths) {
            std::vector<std::uint8_t> expected(length + 8, 0xA5);
            std::vector<std::uint8_t> actual(length + 8, 0xA5);
            FillByteByByte(bytes, specials, expected.data(), length);
            KzFuzzFillPacket(bytes, specials, actual.data(), length);
            EXPECT_EQ(expected, actual) << "length " << length << (specials ? ", specials" : "");
        }
    }
}

}  // namespace
