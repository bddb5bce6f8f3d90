// The variant base: slots, InstallBlock and ClearSlot under the engine lock, requests, class
// dispatch into blocks and links, and the patch stream executed on a variant from byte fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/links/link_set.h"
#include "kernel/engine/tests/support/probe_block.h"
#include "kernel/engine/variant/engine_variant.h"
#include "kernel/engine/variant/patch_stream.h"

namespace {

// Collects every engine lock and unlock callback in call order, so a test can check that one slot
// change is wrapped in exactly one lock and one unlock; the tests expect the pair {0, -1}, which
// means InstallBlock and ClearSlot lock with flag 0.
struct LockLog {
    std::vector<int> events;  // flag of each lock, -1 for each unlock
};

// Installed as the host's lock hook in SetUp: the user pointer is the fixture's LockLog, and the
// flag is recorded as an int.
void Lock(std::uint32_t flag, void* user) {
    static_cast<LockLog*>(user)->events.push_back(static_cast<int>(flag));
}
// Records -1, so a well-formed log reads as flag and -1 pairs.
void Unlock(void* user) {
    static_cast<LockLog*>(user)->events.push_back(-1);
}

// Eight slots with probe blocks in 1 to 3; sections start at slot 4 s.
class TestVariant : public KzEngineVariant {
  public:
    using KzEngineVariant::KzEngineVariant;
    // The base Init runs first, then the link set and the factory are created, and only then are
    // the probes installed. Each probe goes into its own slot 1 to 3 with argument 0x80 and link
    // index equal to the slot. These installs write to the lock log, so a test that counts events
    // clears the log first.
    void Init() override {
        KzEngineVariant::Init();
        CreateLinkSet();
        CreateFactory();
        for (std::uint32_t s = 1; s <= 3; ++s) {
            probes[s] = new KzProbeBlock();
            InstallBlock(probes[s], s, 0x80, s);
        }
    }
    // Eight slots make the valid indexes 0 to 7, so slot 8 is the first index that InstallBlock
    // refuses.
    std::uint32_t SlotCount() override { return 8; }
    // Sections below 19 map to (4 * s) % 8, for example section 1 to slot 4 and section 2 back to
    // 0. Section 19 and above return 0.
    std::uint32_t SectionBase(std::uint32_t s) override { return s < 19 ? (4 * s) % 8 : 0; }
    // Keeps a copy of each variant command and answers 0, so the patch stream's variant command
    // can be checked field by field.
    std::uint32_t Command16(const KzEngineMessage* m) override {
        commands.push_back(*m);
        return 0;
    }
    // Opens the slot array to the tests. There is no bounds check, so callers pass only 0 to 7.
    KzVariantSlot& Slot(std::uint32_t i) { return slots[i]; }

    // Index 0 stays null. Entries 1 to 3 point at the blocks Init placed, and they stay valid only
    // while those slots have not been cleared or replaced.
    KzProbeBlock* probes[4] = {};
    std::vector<KzEngineMessage> commands;
};

using Units = std::vector<std::uint8_t>;

// Splits the low 16 bits of v into four 4-bit units, most significant first. For example, 0x0021
// becomes 0, 0, 2, 1.
void Put16(Units& u, std::uint32_t v) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        u.push_back(static_cast<std::uint8_t>((v >> shift) & 0xF));
    }
}

// Lays out one frame: 0xF0, the three maker id bytes, a 0x00 byte, the command, the fields and
// then 0xF7.
Units Frame(std::uint8_t command, const Units& fields) {
    Units u = {0xF0,   KZ_PATCH_MAKER_ID[0], KZ_PATCH_MAKER_ID[1], KZ_PATCH_MAKER_ID[2], 0x00,
               command};
    u.insert(u.end(), fields.begin(), fields.end());
    u.push_back(0xF7);
    return u;
}

// The slot number comes first as four units, followed by any extra fields.
Units SlotFrame(std::uint8_t command, std::uint32_t slot, const Units& more = {}) {
    Units f;
    Put16(f, slot);
    f.insert(f.end(), more.begin(), more.end());
    return Frame(command, f);
}

// A 16-byte-form data message of exactly the stream's size.
std::vector<std::uint8_t> List16(std::uint32_t word, const Units& stream) {
    // The vector starts zeroed. The word goes in bytes 0 to 3 and the stream length in bytes 8 to
    // 11, both in host byte order; bytes 4 to 7 and 12 to 15 stay zero, and the stream begins at
    // byte 16.
    std::vector<std::uint8_t> list(16 + stream.size());
    const auto length = static_cast<std::uint32_t>(stream.size());
    std::memcpy(list.data(), &word, 4);
    std::memcpy(list.data() + 8, &length, 4);
    std::copy(stream.begin(), stream.end(), list.begin() + 16);
    return list;
}

// Each test builds a fresh variant whose host lock hooks write into this fixture's log.
class VariantBaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The live-probe count is reset first, so TearDown's check covers only blocks made during
        // this test.
        KzProbeBlock::alive = 0;
        host.lock = Lock;
        host.unlock = Unlock;
        host.userData = &log;
        variant = new TestVariant(&buses, &host);
        variant->Init();
    }
    // Deleting the variant must destroy every probe it still holds or was handed. A count above
    // zero after that means a block leaked.
    void TearDown() override {
        delete variant;
        EXPECT_EQ(KzProbeBlock::alive, 0);
    }

    // Sends the stream as a data message with word 0x10030000 and the base slot in the low bits.
    // For example, base 1 gives 0x10030001.
    std::uint32_t Stream(const Units& stream, std::uint32_t base = 0) {
        const auto list = List16(0x10030000u | base, stream);
        return variant->DataMessage16(list.data(), static_cast<std::uint32_t>(list.size()));
    }

    LockLog log;
    KzEngineContext host{};
    KzEngineBusSet buses;
    TestVariant* variant = nullptr;
};

TEST_F(VariantBaseTest, InstallAndClearChangeTheSlotUnderTheEngineLock) {
    // Init's installs already wrote to the log, so it is cleared before the install under test.
    log.events.clear();
    auto* b = new KzProbeBlock();
    EXPECT_EQ(variant->InstallBlock(b, 5, 0x84, 5), 0u);
    EXPECT_EQ(variant->Slot(5).block, b);
    EXPECT_EQ(variant->Slot(5).enabled, 0u);  // installed disabled
    EXPECT_EQ(variant->Slot(5).argument, 0x84u);
    EXPECT_EQ(log.events, (std::vector<int>{0, -1}));
    log.events.clear();
    variant->ClearSlot(5);
    EXPECT_EQ(variant->Slot(5).block, nullptr);
    EXPECT_EQ(log.events, (std::vector<int>{0, -1}));
    // Out of range and null blocks.
    auto* keep = new KzProbeBlock();
    // Slot 8 equals SlotCount and is refused with 1. The block is not taken, so the test deletes
    // it.
    EXPECT_EQ(variant->InstallBlock(keep, 8, 0, 8), 1u);
    EXPECT_EQ(variant->InstallBlock(nullptr, 5, 0, 5), 1u);
    delete keep;
    // A link index out of range makes the slot serve itself.
    EXPECT_EQ(variant->InstallBlock(new KzProbeBlock(), 6, 0, 500), 0u);
    EXPECT_EQ(variant->Slot(6).linkIndex, 6u);
}

TEST_F(VariantBaseTest, RequestsInstallAnywhereInRangeAndThePatchClearIsPlain) {
    auto* replacement = new KzProbeBlock();
    // Replaces the probe Init placed in slot 1. TearDown's live count shows the displaced block is
    // freed as well.
    EXPECT_EQ(variant->InstallBlockOnRequest(replacement, 1, 0, 1), 0u);
    EXPECT_EQ(variant->Slot(1).block, replacement);
    EXPECT_EQ(variant->InstallBlockOnRequest(new KzProbeBlock(), 9, 0, 9), 1u);  // deleted
    // The patch clear takes slot 1 as given, with no base and no section.
    EXPECT_EQ(Stream(SlotFrame(KZ_PATCH_CLEAR_SLOT, 1)), 0u);
    EXPECT_EQ(variant->Slot(1).block, nullptr);
    EXPECT_EQ(Stream(SlotFrame(KZ_PATCH_CLEAR_SLOT, 9)), 0u);  // out of range: nothing
}

TEST_F(VariantBaseTest, ClassMessagesReachBlocksAndLinks) {
    // For class 2, bits 16 to 23 pick the slot (3) and the low bits carry the id (5). Empty slot 4
    // and out-of-range slot 8 both give 1.
    const KzEngineMessage param{0x20030005u, 0, 0x3F000000u, 0};
    EXPECT_EQ(variant->HandleMessage16(&param), 0u);
    ASSERT_EQ(variant->probes[3]->calls.size(), 1u);
    EXPECT_EQ(variant->probes[3]->calls[0].id, 5u);
    const KzEngineMessage empty{0x20040005u, 0, 0, 0};
    EXPECT_EQ(variant->HandleMessage16(&empty), 1u);
    const KzEngineMessage beyond{0x20080005u, 0, 0, 0};
    EXPECT_EQ(variant->HandleMessage16(&beyond), 1u);

    const std::uint32_t src[3] = {2, 0, 0};
    // A curve link whose first argument is target slot 2, with id 9 and source 2. Class 3 messages
    // below carry a source value: the slot sits in bits 16 to 23 and the source in the low bits.
    ASSERT_NE(variant->linkSet()->CreateLink(2, 9, KZ_LINK_CURVE, src), nullptr);
    variant->linkSet()->ShapeLink(2, 9, 8, 0x41000000u, false);  // point 8 = 8.0
    // The value 1.0 reaches the curve's top point, so the probe sees 8.0.
    EXPECT_EQ(variant->HandleMessage64(KzPackMessage(0x30020002u, 0x3F800000u)), 0u);
    ASSERT_EQ(variant->probes[2]->calls.size(), 1u);
    EXPECT_EQ(variant->probes[2]->calls[0].value, 0x41000000u);
    // An infinite source value is refused with 2. Slot 0xFF is passed over with 0, and class 4 is
    // answered with 3.
    EXPECT_EQ(variant->HandleMessage64(KzPackMessage(0x30020002u, 0x7F800000u)), 2u);
    EXPECT_EQ(variant->HandleMessage64(KzPackMessage(0x30FF000Cu, 0)), 0u);  // ignored
    EXPECT_EQ(variant->HandleMessage64(KzPackMessage(0x40000000u, 0)), 3u);
}

TEST_F(VariantBaseTest, ClearingASlotRemovesItsLinksBeforeTheBlockGoes) {
    const std::uint32_t abc[3] = {0, 1, 2};
    // Both links are keyed by their first argument, the target slot: one on slot 2 and one on slot
    // 3.
    variant->linkSet()->CreateLink(2, 1, KZ_LINK_TRILINEAR, abc);
    variant->linkSet()->CreateLink(3, 1, KZ_LINK_CURVE, abc);
    EXPECT_EQ(variant->linkSet()->LinkCount(), 2u);
    variant->ClearSlot(2);
    EXPECT_EQ(variant->linkSet()->LinkCount(), 1u);
    // A source value on the cleared slot reaches nothing (ASan would see a freed target).
    const KzEngineMessage src{0x30020000u, 0, 0x3F000000u, 0};
    // The source value on slot 2 is still accepted with 0, even though slot 2 now has no link or
    // block.
    EXPECT_EQ(variant->HandleMessage16(&src), 0u);
    // Installing over a slot drops the old links too.
    variant->InstallBlock(new KzProbeBlock(), 3, 0, 3);
    EXPECT_EQ(variant->linkSet()->LinkCount(), 0u);
}

TEST_F(VariantBaseTest, PatchStreamClearsSlotTwoFromTheFixture) {
    // The frame's four slot units, 0, 0, 0, 2, name slot 2. Slot 3 must be left alone.
    const Units bytes = {0xF0,
                         KZ_PATCH_MAKER_ID[0],
                         KZ_PATCH_MAKER_ID[1],
                         KZ_PATCH_MAKER_ID[2],
                         0x00,
                         0x42,
                         0x0,
                         0x0,
                         0x0,
                         0x2,
                         0xF7};
    EXPECT_EQ(Stream(bytes), 0u);
    EXPECT_EQ(variant->Slot(2).block, nullptr);
    EXPECT_EQ(variant->Slot(3).block, variant->probes[3]);
    // Data messages: class and sub-id checks.
    auto list = List16(0x20030000u, bytes);
    // A data message of class 2 is refused with 4, and class 1 with sub-id 5 is refused with 3.
    EXPECT_EQ(variant->DataMessage16(list.data(), static_cast<std::uint32_t>(list.size())), 4u);
    list = List16(0x10050000u, bytes);
    EXPECT_EQ(variant->DataMessage16(list.data(), static_cast<std::uint32_t>(list.size())), 3u);
    // A length beyond the received bytes is refused before the stream is read.
    list = List16(0x10030000u, bytes);
    EXPECT_NE(variant->DataMessage16(list.data(), static_cast<std::uint32_t>(list.size() - 1)), 0u);
}

TEST_F(VariantBaseTest, PatchCommandsActOnTheSlots) {
    Units setParam, command, src127, src64, link;
    // The fields are slot 3, parameter 7, and then eight value units, most significant first.
    Put16(setParam, 3);
    Put16(setParam, 0x0007);
    for (std::uint32_t u : {4u, 0u, 4u, 0u, 0u, 0u, 0u, 0u}) {
        setParam.push_back(static_cast<std::uint8_t>(u));  // 0x40400000 = 3.0
    }
    // The command word 0x0021 is followed by eight value units that read as 5.
    Put16(command, 0x0021);
    for (int i = 0; i < 7; ++i) {
        command.push_back(0);
    }
    command.push_back(5);
    // The link fields are target slot 2, id 4, and then the two units 0 and 6.
    Put16(link, 2);
    Put16(link, 4);
    link.insert(link.end(), {0, 6});  // curve link on source 6

    EXPECT_EQ(Stream(Frame(KZ_PATCH_SET_PARAM, setParam)), 0u);
    ASSERT_EQ(variant->probes[3]->calls.size(), 1u);
    EXPECT_EQ(variant->probes[3]->calls[0].id, 7u);
    EXPECT_EQ(variant->probes[3]->calls[0].value, 0x40400000u);

    EXPECT_EQ(Stream(Frame(KZ_PATCH_VARIANT_COMMAND, command)), 0u);
    ASSERT_EQ(variant->commands.size(), 1u);
    EXPECT_EQ(variant->commands[0].word, 0x21u);
    EXPECT_EQ(variant->commands[0].value, 5u);

    // A field of 0 enables the slot and a field of 1 disables it.
    EXPECT_EQ(Stream(SlotFrame(KZ_PATCH_SET_ENABLED, 3, {0})), 0u);
    EXPECT_EQ(variant->Slot(3).enabled, 1u);
    EXPECT_EQ(Stream(SlotFrame(KZ_PATCH_SET_ENABLED, 3, {1})), 0u);
    EXPECT_EQ(variant->Slot(3).enabled, 0u);
    EXPECT_EQ(Stream(SlotFrame(KZ_PATCH_SET_ENABLED, 5, {0})), 1u);  // empty slot
    EXPECT_EQ(Stream(SlotFrame(KZ_PATCH_SET_ENABLED, 9, {0})), 1u);  // beyond the slots

    // Source levels: 127 is exactly 1.0, 64 is 0.5. A curve 0..8 shows the value times 8.
    EXPECT_EQ(Stream(Frame(KZ_PATCH_CREATE_LINK, link)), 0u);
    for (std::uint32_t i = 0; i < 9; ++i) {
        // Point i gets the value i, so the curve multiplies a source in 0 to 1 by 8.
        variant->linkSet()->ShapeLink(2, 4, i, KzBitsFromFloat(static_cast<float>(i)), false);
    }
    EXPECT_EQ(Stream(SlotFrame(KZ_PATCH_SET_SOURCE, 2, {6, 0x7F})), 0u);
    EXPECT_EQ(KzFloatFromBits(variant->probes[2]->calls.back().value), 8.0f);
    EXPECT_EQ(Stream(SlotFrame(KZ_PATCH_SET_SOURCE, 2, {6, 64})), 0u);
    EXPECT_EQ(KzFloatFromBits(variant->probes[2]->calls.back().value), 4.0f);

    Units remove;
    Put16(remove, 2);
    Put16(remove, 4);
    // The link is removed by the same target slot and id it was created with.
    EXPECT_EQ(Stream(Frame(KZ_PATCH_REMOVE_LINK, remove)), 0u);
    EXPECT_EQ(variant->linkSet()->LinkCount(), 0u);
}

TEST_F(VariantBaseTest, SectionCommandSetsTheSectionBase) {
    Units s1, s20;
    Put16(s1, 1);
    Put16(s20, 20);
    // Section 1 starts at slot 4: slot field 2 then names slot 6 (empty: the frame still
    // succeeds and clears nothing).
    EXPECT_EQ(Stream(Frame(KZ_PATCH_SELECT_SECTION, s1)), 0u);
    // Section 1 maps through SectionBase to slot 4.
    EXPECT_EQ(variant->sectionBaseValue(), 4u);
    EXPECT_EQ(Stream(Frame(KZ_PATCH_SELECT_SECTION, s20)), 1u);
    // Select section 1, then clear field 2: 4 plus 2 names slot 6, which is empty, so slot 2 keeps
    // its probe.
    Units both = Frame(KZ_PATCH_SELECT_SECTION, s1);
    const Units clear = SlotFrame(KZ_PATCH_CLEAR_SLOT, 2);
    both.insert(both.end(), clear.begin(), clear.end());
    EXPECT_EQ(Stream(both), 0u);
    EXPECT_NE(variant->Slot(2).block, nullptr);
    // With a base slot in the data message, the section does not move it.
    EXPECT_EQ(Stream(both, 1), 0u);
    EXPECT_EQ(variant->Slot(3).block, nullptr);
}

}  // namespace
