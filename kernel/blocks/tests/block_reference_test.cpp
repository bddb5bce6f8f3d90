// Every block type's outputs and parameter answers, bit for bit, against a recorded reference.
//
// Each type is built on a 44100 Hz rig and driven through one fixed script: processing calls of
// several sizes, a sweep of parameter ids (own and sectioned) with float, integer and refused
// values, each followed by a short processing call and a sanitizing pass, the enable switch, the
// data read, a rate change and a sanitizing pass. A fingerprint (FNV-1a over every answer and every
// output sample's bits) of the whole run must match the one recorded for the type. A refactor that
// changes any arithmetic, any answer or the state a refused value leaves behind changes the
// fingerprint.
//
// A deliberate change of a block's behaviour changes its fingerprint: run this test with
// KZ_PRINT_BLOCK_REFERENCE=1 to print the table of current fingerprints and copy the row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kernel/blocks/common/random.h"
#include "kernel/blocks/tests/support/block_probe.h"
#include "kernel/blocks/tests/support/block_rig.h"
#include "kernel/engine/audio/peak_meter.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/tests/support/fingerprint.h"

namespace {

using kz_test::BlockRig;
using kz_test::Fingerprint;

// A deterministic input: a different sum of two sines and a small noise per bus, amplitude
// below 0.5, so that control inputs (coefficients, frequencies) stay in their usual range.
void FillInputs(BlockRig& rig, std::uint32_t& noise, std::uint32_t& clock) {
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        for (std::uint32_t i = 0; i < KZ_BLOCK_FRAMES; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(clock + i);
            const double s = 0.3 * std::sin(t * 0.031 * (k + 1)) + 0.1 * std::sin(t * 0.0007) +
                             0.05 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
            rig.In(k)[i] = static_cast<float>(s);
        }
    }
    clock += KZ_BLOCK_FRAMES;
}

void Run(KzBlock& block, BlockRig& rig, Fingerprint& print, std::uint32_t frames,
         std::uint32_t& noise, std::uint32_t& clock) {
    FillInputs(rig, noise, clock);
    rig.FillOutputs(-3.0f);  // shows which outputs a block leaves alone
    block.Process(frames);
    for (std::uint32_t k = 0; k < KZ_BLOCK_BUSES; ++k) {
        print.AddFloats(rig.Out(k), KZ_BLOCK_FRAMES);
    }
}

std::vector<KzParamId> SweptIds() {
    std::vector<KzParamId> ids;
    for (std::uint32_t i = 0; i <= 12; ++i) {
        ids.push_back(i);
    }
    for (std::uint32_t i : {0x10u, 0x13u, 0x17u, 0x18u, 0x20u, 0x22u, 0x30u, 0x33u, 0x40u, 0x47u,
                            0x50u, 0x55u, 0x60u, 64u, 65u, 66u, 127u, 128u, 320u}) {
        ids.push_back(i);
    }
    for (std::uint32_t s = 1; s <= 10; ++s) {
        for (std::uint32_t i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 64u, 65u, 320u}) {
            ids.push_back(KzMakeParamId(s, i));
        }
    }
    return ids;
}

// Values in the order each id receives them: ordinary floats, integers, refused patterns, and
// last a plain value that most parameters accept.
constexpr std::uint32_t kValues[] = {
    kz_test::F(-6.0f),  1u, kz_test::F(2000.0f),    kz_test::kNanBits,
    kz_test::F(0.25f),  3u, kz_test::kInfBits,      kz_test::F(-0.5f),
    kz_test::F(100.0f), 0u, kz_test::kDenormalBits, kz_test::F(0.01f),
    kz_test::F(0.5f),
};

std::uint64_t FingerprintOf(std::uint32_t type) {
    KzSrand(0);  // the random LFOs share the library's generator
    BlockRig rig(44100.0f);
    std::unique_ptr<KzBlock> block = kz_test::CreateOnRig(type, rig);
    if (block == nullptr) {
        return 0;
    }
    Fingerprint print;
    std::uint32_t noise = 12345;
    std::uint32_t clock = 0;

    print.Add(block->Update());
    print.Add(block->Sanitize());
    for (std::uint32_t frames : {128u, 37u, 1u, 128u, 64u}) {
        Run(*block, rig, print, frames, noise, clock);
    }
    print.Add(block->SetEnabled(1));
    Run(*block, rig, print, 128, noise, clock);
    block->Reset();
    Run(*block, rig, print, 128, noise, clock);

    for (KzParamId id : SweptIds()) {
        for (std::uint32_t value : kValues) {
            const std::uint32_t word = value;
            print.Add(block->SetParam(id, &word));
            Run(*block, rig, print, 8, noise, clock);
            // Repairs what an extreme value let run away, so that later steps still show
            // differences instead of NaN everywhere.
            print.Add(block->Sanitize());
        }
    }
    for (int i = 0; i < 4; ++i) {
        Run(*block, rig, print, 128, noise, clock);
    }

    print.Add(block->SetEnabled(0));
    Run(*block, rig, print, 128, noise, clock);
    print.Add(block->SetEnabled(1));
    Run(*block, rig, print, 128, noise, clock);

    KzMeterEntry meters[30] = {};
    print.Add(block->ReadData(meters, 30));
    for (const KzMeterEntry& m : meters) {
        print.Add(m.clip);
        print.Add(KzBitsFromFloat(m.db));
    }

    rig.ctx.rate = 48000.0f;
    rig.ctx.invRate = 1.0f / 48000.0f;
    print.Add(block->Update());
    block->Reset();
    for (int i = 0; i < 3; ++i) {
        Run(*block, rig, print, 128, noise, clock);
    }
    print.Add(block->Sanitize());
    return print.Value();
}

// Recorded fingerprints, one per block type that the type table builds.
const std::map<std::uint32_t, std::uint64_t> kReference = {
    {0x2, 0x2A6977FC5A97E874ull},     {0x80, 0xBD4DFEBACB9C84DDull},
    {0x84, 0x00B577999322C174ull},    {0x100, 0xC6ECF86E16329174ull},
    {0x101, 0x6B528365A73CD84Aull},   {0x102, 0xE15E325066D35664ull},
    {0x103, 0x11C190AAF8AF786Cull},   {0x104, 0xB34A2C9D5034A51Bull},
    {0x105, 0xE7872B7F41D5EE45ull},   {0x106, 0x63867E5A120F5943ull},
    {0x10C, 0xCCC4C8828C3372C7ull},   {0x10E, 0xC1CF3BB040964B44ull},
    {0x110, 0x015E499E8B17E7ABull},   {0x111, 0x8AC062D3DB7FBD34ull},
    {0x114, 0x97CF584BC86F2B7Full},   {0x116, 0x6C97810034080CB7ull},
    {0x117, 0x8C09487CB6BF1E47ull},   {0x11B, 0x7A68ACF92BB3A91Full},
    {0x11E, 0x783630FCCE1AE94Cull},   {0x200, 0x152E5DB846300D89ull},
    {0x201, 0x8B4A49DB9995C5C6ull},   {0x202, 0xB5B3066D93B03955ull},
    {0x203, 0xB8F5BEFADBB705EDull},   {0x207, 0xF738C5EAEFC1E7A8ull},
    {0x20D, 0xF681A0A2FE06F735ull},   {0x20E, 0x248FE077D03B86B3ull},
    {0x20F, 0xDDB978E1CF66AC3Bull},   {0x211, 0x25C434BE2E0D986Eull},
    {0x212, 0x3F023E0CB4CCEE63ull},   {0x217, 0xFC2FD608EA4EF176ull},
    {0x21D, 0x0F27FC23D4907E87ull},   {0x21F, 0x491DE23D010D2815ull},
    {0x225, 0x055DF7076C5F8E27ull},   {0x226, 0x25025ABBF0DBDA40ull},
    {0x229, 0x0521594F776F82D0ull},   {0x22C, 0x45C50C3EA035D288ull},
    {0x22E, 0xE5F5CD711A21DC20ull},   {0x22F, 0x12F1AFB6E31CE121ull},
    {0x230, 0xE190CF24C7297E71ull},   {0x231, 0x43E4AC1176717BC4ull},
    {0x232, 0x2A4600384CE7AF03ull},   {0x233, 0x13BA069424F452FFull},
    {0x234, 0x42BB052FC491007Dull},   {0x235, 0xC208B1A02DF5FCB0ull},
    {0x236, 0x56CC1220C2B6AA96ull},   {0x238, 0x92AFC7A86F78FF91ull},
    {0x239, 0x3013B763EA63B825ull},   {0x23A, 0x4EF5FAE5710584F7ull},
    {0x23B, 0xA7AFFD4E4828A9D4ull},   {0x241, 0x437AE8EA3392C0F1ull},
    {0x242, 0x8CE39873A3EB4F5Full},   {0x243, 0x92ECC3599DA597BCull},
    {0x244, 0x89743228DFB4B014ull},   {0x245, 0x7BB47C1CD0B9C8FFull},
    {0x247, 0x4D9EADA00A558808ull},   {0x40B, 0xB80B501DDF08EA7Eull},
    {0x10003, 0x8068E6364C210AF2ull}, {0x1000E, 0x5652D4F9AD2D6694ull},
    {0x1000F, 0xA4DA7317EB238A61ull}, {0x10013, 0x1CF200ED9F11C861ull},
    {0x10015, 0x8421A7BD1A968375ull}, {0x1001A, 0xD566F3B677120BD6ull},
    {0x1001C, 0x774E167D6CBE325Full}, {0x1001D, 0x63F51AA0601E42A2ull},
    {0x10020, 0x84E72AA1D0296FFFull}, {0x10021, 0xADAC0B36A0B95081ull},
    {0x10022, 0xADA70EBDF89D598Bull}, {0x10023, 0x774681F56A341A95ull},
    {0x10024, 0xA4BDF134D538E3E1ull}, {0x10025, 0x5D5A603D9A17F345ull},
    {0x10026, 0x40AD5AB1D7BA0A38ull}, {0x204, 0x43EE5A5D7E2193B1ull},
    {0x205, 0xF7513E79DCE76B5Dull},   {0x21A, 0x9A646A49FA7E8EC7ull},
    {0x221, 0xD0F821AEADFA7C41ull},   {0x228, 0x2D2847B135DCD3B5ull},
    {0x240, 0xF4A45885ADAD0E8Cull},   {0x10019, 0xAE6F1C69EEC2170Cull},
};

std::vector<std::uint32_t> BuiltTypes() {
    std::vector<std::uint32_t> types;
    const KzBlockTypeTable& table = KzStandardBlockTypes();
    for (std::uint32_t i = 0; i < table.count; ++i) {
        if (table.rows[i].create != nullptr) {
            types.push_back(table.rows[i].type);
        }
    }
    return types;
}

std::string TypeName(std::uint32_t type) {
    char name[32];
    std::snprintf(name, sizeof(name), "Type0x%X", type);
    return name;
}

class BlockReferenceTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(BlockReferenceTest, OutputsAndAnswersMatchTheRecordedRun) {
    const std::uint32_t type = GetParam();
    const std::uint64_t print = FingerprintOf(type);
    if (std::getenv("KZ_PRINT_BLOCK_REFERENCE") != nullptr) {
        std::printf("    {0x%X, 0x%016llXull},\n", type, static_cast<unsigned long long>(print));
    }
    const auto expected = kReference.find(type);
    ASSERT_NE(expected, kReference.end()) << TypeName(type) << " has no recorded run";
    EXPECT_EQ(print, expected->second) << TypeName(type);
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltType, BlockReferenceTest, ::testing::ValuesIn(BuiltTypes()),
                         [](const auto& info) { return TypeName(info.param); });

}  // namespace
