// Engine message records, word fields, the finite-float rule and the packed meter words.
#include "kernel/engine/engine_message.h"

#include <gtest/gtest.h>

namespace {

TEST(EngineMessage, WordFieldsAndPackedForm) {
    // Word: target bits 0-15, id bits 16-27, class bits 28-31.
    const std::uint32_t word = KzMakeMessageWord(2, 0xABC, 0x1234);
    EXPECT_EQ(word, 0x2ABC1234u);
    EXPECT_EQ(KzMessageClass(word), 2u);
    EXPECT_EQ(KzMessageId(word), 0xABCu);
    EXPECT_EQ(KzMessageTarget(word), 0x1234u);

    // Packed: word in the low half, value in the high half; unpacking zeroes the spare words.
    const KzPackedEngineMessage packed = KzPackMessage(0x00010002u, 0x3F800000u);
    EXPECT_EQ(packed, 0x3F80000000010002ull);
    const KzEngineMessage wide = KzUnpackMessage(packed);
    EXPECT_EQ(wide.word, 0x00010002u);
    EXPECT_EQ(wide.value, 0x3F800000u);
    EXPECT_EQ(wide.reserved0, 0u);
    EXPECT_EQ(wide.reserved1, 0u);
}

TEST(EngineMessage, FiniteFloatRuleOnBitPatterns) {
    struct Case {
        std::uint32_t bits;
        bool accepted;
        const char* what;
    };
    const Case cases[] = {
        {0x7F800000u, false, "+infinity"},
        {0xFF800000u, false, "-infinity"},
        {0x7FC00000u, false, "quiet NaN"},
        {0x7F800001u, false, "signalling NaN"},
        {0xFFFFFFFFu, false, "negative NaN, all bits"},
        {0x00000001u, false, "smallest denormal"},
        {0x807FFFFFu, false, "largest negative denormal"},
        {0x00000000u, true, "+0"},
        {0x80000000u, true, "-0"},
        {0x00800000u, true, "smallest normal"},
        {0x7F7FFFFFu, true, "largest finite"},
        {0x3F800000u, true, "1.0"},
        {0x26901D7Du, true, "1e-15"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KzIsAcceptableFloatBits(c.bits), c.accepted) << c.what;
        EXPECT_EQ(KzIsAcceptableFloat(KzFloatFromBits(c.bits)), c.accepted) << c.what;
    }
}

TEST(EngineMessage, MeterWords) {
    // Input level word: level sign-extended from 16 to 24 bits, bits 24 and 25 on clip.
    EXPECT_EQ(KzMakeInputLevelWord(1000, false), 0x800003E8u);
    EXPECT_EQ(KzMakeInputLevelWord(-1, true), 0x83FFFFFFu);
    EXPECT_EQ(KzMakeInputLevelWord(32767, false), 0x80007FFFu);
    // Pair word: first >> 4 in bits 12-23, second >> 4 in bits 0-11; 24 either clip, 25 first.
    EXPECT_EQ(KzMakeInputPairWord(32767, false, 16, false), 0x807FF001u);
    EXPECT_EQ(KzMakeInputPairWord(0, false, 0, true), 0x81000000u);
    EXPECT_EQ(KzMakeInputPairWord(0, true, 0, false), 0x83000000u);
    // Output level word: the same 12 bits twice; bit 25 first meter clipped, 24 second.
    EXPECT_EQ(KzMakeOutputLevelWord(32767, false, false), 0x807FF7FFu);
    EXPECT_EQ(KzMakeOutputLevelWord(0, true, false), 0x82000000u);
    EXPECT_EQ(KzMakeOutputLevelWord(0, false, true), 0x81000000u);
}

}  // namespace
