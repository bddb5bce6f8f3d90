// Velocity-curve text files: how lines, separators and the end of the file
// fill the four curves, and the files that are refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlpanel/midi/kz_velocity_curves.h"

namespace {

// The result of one parse: whether the file was accepted, and each curve cut after its last
// non-zero value, so each case lists only the numbers it wrote.
struct Parsed {
    bool ok;
    std::vector<std::vector<int>> curves;  // each curve's values up to its last non-zero one
};

// The curves are trimmed by scanning back from KZ_VELOCITY_CURVE_BYTES while the last value is
// zero. For example, 1,2,3 followed by zeros gives {1,2,3}. A curve of only zeros comes out empty,
// and so does a written trailing 0.
Parsed Parse(const std::string& text) {
    KzVelocityCurves curves;
    Parsed out;
    out.ok = ParseVelocityCurves(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                 curves);
    if (out.ok) {
        for (const auto& curve : curves) {
            std::size_t used = KZ_VELOCITY_CURVE_BYTES;
            while (used > 0 && curve[used - 1] == 0) {
                --used;
            }
            out.curves.emplace_back(curve, curve + used);
        }
    }
    return out;
}

TEST(VelocityCurveFiles, LinesFillTheCurvesInTurn) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::vector<int>> curves;
    };
    std::string full;
    // The 258 numbers are 0 to 127 twice, then 0 and 1. The first 256 fill curve one, and 0,1
    // spill into curve two, where the 0 is kept because the 1 follows it.
    for (int i = 0; i < 258; ++i) {
        full += std::to_string(i % 128) + ",";
    }
    std::vector<int> first256;
    for (int i = 0; i < 256; ++i) {
        first256.push_back(i % 128);
    }
    const Case cases[] = {
        {"one line ending in CR LF", "1,2,3\r\n", {{1, 2, 3}, {}, {}, {}}},
        {"four lines ending in LF", "1\n2 3\n4;5\n6\n", {{1}, {2, 3}, {4, 5}, {6}}},
        {"a last number without a follower is dropped", "1,2\n7", {{1, 2}, {}, {}, {}}},
        {"blank lines are white space", "\r\n\r\n9\r\n", {{9}, {}, {}, {}}},
        {"a fifth line is ignored", "1\n2\n3\n4\n5\n", {{1}, {2}, {3}, {4}}},
        {"a line of 258 numbers goes on in the next curve",
         full + "\n",
         {first256, {0, 1}, {}, {}}},
        {"an empty file", "", {{}, {}, {}, {}}},
    };
    // Every case must be accepted, and all four trimmed curves must match, including the empty
    // ones.
    for (const Case& c : cases) {
        const Parsed p = Parse(c.text);
        EXPECT_TRUE(p.ok) << c.what;
        EXPECT_EQ(p.curves, c.curves) << c.what;
    }
}

TEST(VelocityCurveFiles, NumbersOutOfRangeOrNotNumbersAreRefused) {
    // The refused inputs are 128 (above 127), -1, a number too long for any range, a letter, an
    // empty field between two commas, and a lone minus sign.
    for (const char* text :
         {"1,128\n", "1,-1\n", "99999999999999999999,\n", "1,x\n", "1,,2\n", "-\n"}) {
        EXPECT_FALSE(Parse(text).ok) << text;
    }
    // A sign is accepted as long as the value stays in range, so +5 and -0 both pass.
    EXPECT_TRUE(Parse("0,127,+5,-0\n").ok);
}

}  // namespace
