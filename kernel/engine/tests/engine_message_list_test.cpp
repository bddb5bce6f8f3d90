// Message lists in both forms, with their counts and lengths checked against the bytes received.
#include "kernel/engine/engine_message_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/engine/tests/support/probe_variant.h"
#include "kernel/engine/tone_engine.h"

namespace {

void PutU32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    const std::size_t at = b.size();
    b.resize(at + 4);
    std::memcpy(b.data() + at, &v, 4);
}

// A 16-byte-form list: {word, 0, count, 0} and the items.
std::vector<std::uint8_t> List16(std::uint32_t word, std::uint32_t count,
                                 const std::vector<KzEngineMessage>& items) {
    std::vector<std::uint8_t> b;
    PutU32(b, word);
    PutU32(b, 0);
    PutU32(b, count);
    PutU32(b, 0);
    for (const KzEngineMessage& m : items) {
        PutU32(b, m.word);
        PutU32(b, 0);
        PutU32(b, m.value);
        PutU32(b, 0);
    }
    return b;
}

// A packed-form list: {word, count} and the items.
std::vector<std::uint8_t> List8(std::uint32_t word, std::uint32_t count,
                                const std::vector<KzEngineMessage>& items) {
    std::vector<std::uint8_t> b;
    PutU32(b, word);
    PutU32(b, count);
    for (const KzEngineMessage& m : items) {
        PutU32(b, m.word);
        PutU32(b, m.value);
    }
    return b;
}

constexpr std::uint32_t kKind1 = 1u << 16;
constexpr std::uint32_t kKind2 = 2u << 16;
const KzEngineMessage kMode3{KzMakeMessageWord(0, KZ_ENGINE_MSG_SET_MODE, 0), 0, 3, 0};
const KzEngineMessage kMode9{KzMakeMessageWord(0, KZ_ENGINE_MSG_SET_MODE, 0), 0, 9, 0};
const KzEngineMessage kMode2{KzMakeMessageWord(0, KZ_ENGINE_MSG_SET_MODE, 0), 0, 2, 0};

class MessageListTest : public ::testing::TestWithParam<bool> {
  protected:
    std::vector<std::uint8_t> Make(std::uint32_t word, std::uint32_t count,
                                   const std::vector<KzEngineMessage>& items) {
        return GetParam() ? List8(word, count, items) : List16(word, count, items);
    }
    std::uint32_t Run(const std::vector<std::uint8_t>& b) {
        return KzExecuteMessageList(engine, b.data(), static_cast<std::uint32_t>(b.size()),
                                    GetParam());
    }
    std::uint32_t header() const {
        return GetParam() ? KZ_MESSAGE_LIST_HEADER8 : KZ_MESSAGE_LIST_HEADER16;
    }

    KzToneEngine engine{&KzProbeCatalog()};
};

TEST_P(MessageListTest, KindOneRunsEveryMessageAndAnswersTheLast) {
    // The failing middle message does not stop the list; the last answer is returned.
    EXPECT_EQ(Run(Make(kKind1, 3, {kMode3, kMode9, kMode2})), 0u);
    EXPECT_EQ(engine.mode(), 2u);
    EXPECT_EQ(Run(Make(kKind1, 2, {kMode3, kMode9})), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(engine.mode(), 3u);
    EXPECT_EQ(Run(Make(kKind1, 0, {})), 0u);
    EXPECT_EQ(Run(Make(3u << 16, 0, {})), 0u);  // unknown kind: nothing, 0
    // A count below what was sent executes only the counted messages.
    EXPECT_EQ(Run(Make(kKind1, 1, {kMode2, kMode9})), 0u);
    EXPECT_EQ(engine.mode(), 2u);
}

TEST_P(MessageListTest, SizesAreCheckedAgainstTheBytesReceived) {
    // A count beyond the received items: refused, nothing executed.
    EXPECT_EQ(Run(Make(kKind1, 3, {kMode3, kMode3})), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(Run(Make(kKind1, 0xFFFFFFFFu, {kMode3})), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(engine.mode(), 0u);
    // A last item cut short counts as missing.
    std::vector<std::uint8_t> cut = Make(kKind1, 2, {kMode3, kMode3});
    cut.pop_back();
    EXPECT_EQ(Run(cut), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(engine.mode(), 0u);
    // Shorter than the header, or nothing at all.
    std::vector<std::uint8_t> stub = Make(kKind1, 0, {});
    stub.resize(header() - 1);
    EXPECT_EQ(Run(stub), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(KzExecuteMessageList(engine, nullptr, 64, GetParam()), KZ_ENGINE_ERR_BAD_VALUE);

    // Notch bank: a band count beyond the pairs received is refused; a whole one loads.
    std::vector<std::uint8_t> bank = Make(kKind2, 0, {});
    PutU32(bank, 3);
    PutU32(bank, KzBitsFromFloat(60.0f));
    PutU32(bank, KzBitsFromFloat(10.0f));
    EXPECT_EQ(Run(bank), KZ_ENGINE_ERR_BAD_VALUE);
    EXPECT_EQ(engine.inputStage().bank(), nullptr);
    std::vector<std::uint8_t> one = Make(kKind2, 0, {});
    PutU32(one, 1);
    PutU32(one, KzBitsFromFloat(60.0f));
    PutU32(one, KzBitsFromFloat(10.0f));
    EXPECT_EQ(Run(one), 0u);
    EXPECT_NE(engine.inputStage().bank(), nullptr);
    EXPECT_EQ(engine.inputStage().payloadBytes(), 12u);
    std::vector<std::uint8_t> noCount = Make(kKind2, 0, {});
    EXPECT_EQ(Run(noCount), KZ_ENGINE_ERR_BAD_VALUE);
}

TEST_P(MessageListTest, PatchStreamListsGoToTheVariant) {
    // Without an active variant any class list answers 4.
    EXPECT_EQ(Run(Make(0x10030000u, 0, {})), KZ_ENGINE_ERR_NO_VARIANT);
    const KzEngineFormat f{48000.0f, 2, 24, 6, 1, KZ_SAMPLE_PCM, 0};
    ASSERT_EQ(engine.Configure(KZ_VARIANT_TWO_CHANNEL_T5, &f, &f), 0u);
    EXPECT_EQ(Run(Make(0x20030000u, 0, {})), KZ_ENGINE_ERR_NO_VARIANT);  // class 2
    EXPECT_EQ(Run(Make(0x10050000u, 0, {})), KZ_ENGINE_ERR_UNKNOWN);     // sub-id 5
    EXPECT_EQ(Run(Make(0x10030000u, 0, {})), 0u);                        // empty stream
    // A stated stream length beyond the bytes received is refused.
    std::vector<std::uint8_t> stream = Make(0x10030000u, 9, {});
    for (int i = 0; i < 8; ++i) {
        stream.push_back(0);
    }
    EXPECT_EQ(Run(stream), KZ_ENGINE_ERR_BAD_VALUE);
}

INSTANTIATE_TEST_SUITE_P(BothForms, MessageListTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Packed" : "Wide"; });

}  // namespace
