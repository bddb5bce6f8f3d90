// Format index, word size, rate and alternate setting per model class.
#include <gtest/gtest.h>

#include "kernel/driver/device_caps.h"
#include "kernel/driver/stream/format_index.h"
#include "shared/kz_device_ids.h"

namespace {

// One model case: the word size and rate asked, the expected status, and the format index, rate,
// word size and alternate setting the choice should end on.
struct FormatCase {
    const char* what;
    std::uint16_t productId;
    std::uint32_t askedWord, askedRate;
    NTSTATUS status;
    std::uint32_t index, rate, word;
    std::uint8_t setting;
};

// Asked (word, rate) from the start format; the model's answer and the setting it streams on.
const FormatCase kCases[] = {
    {"plain 44.1k/16", KZ_PID_VELLOQ_ROAN, 16, 44100, STATUS_SUCCESS, 0, 44100, 16, 2},
    {"plain 44.1k/24", KZ_PID_VELLOQ_ROAN, 24, 44100, STATUS_SUCCESS, 1, 44100, 24, 4},
    {"plain 48k/16", KZ_PID_VELLOQ_ROAN, 16, 48000, STATUS_SUCCESS, 2, 48000, 16, 1},
    {"plain 48k/24", KZ_PID_VELLOQ_ROAN, 24, 48000, STATUS_SUCCESS, 3, 48000, 24, 3},
    {"39062 model asked 48k/16", KZ_PID_CATRIXQE, 16, 48000, STATUS_SUCCESS, 4, 39062, 24, 5},
    {"39062 default row", KZ_PID_QUARROW, 24, 44100, STATUS_SUCCESS, 4, 39062, 24, 0},
    {"only48k full speed", KZ_PID_W51_1, 16, 44100, STATUS_SUCCESS, 3, 48000, 24, 5},
    {"only48k high speed", KZ_PID_CATRIX_Z5, 16, 44100, STATUS_SUCCESS, 5, 48000, 24, 1},
    {"32-bit at 96k", KZ_PID_VELLOQ_TAWNY, 16, 96000, STATUS_SUCCESS, 6, 96000, 32, 4},
    {"32-bit at 88.2k", KZ_PID_TAWNY, 24, 88200, STATUS_SUCCESS, 6, 88200, 32, 4},
    {"16-bit 88.2k without 32-bit", KZ_PID_VELLOQ_ROAN, 16, 88200, STATUS_INVALID_PARAMETER, 0,
     44100, 16, 2},
    {"32-bit word on a plain model", KZ_PID_VELLOQ_ROAN, 32, 44100, STATUS_INVALID_PARAMETER, 0,
     44100, 16, 2},
    {"32-bit model at 22.05k", KZ_PID_VELLOQ_TAWNY, 32, 22050, STATUS_INVALID_PARAMETER, 6, 44100,
     32, 4},
};

TEST(StreamFormatIndex, ModelsForceTheirFormatsAndSettings) {
    for (const FormatCase& c : kCases) {
        KzDeviceCaps caps;
        caps.SetProductId(c.productId);
        // Every case starts from 44100 Hz, 16-bit and the model's start index. A failing case
        // therefore expects whatever the successful steps left, e.g. the 32-bit model at 22.05k
        // keeps index 6 and 44100.
        KzStreamFormatChoice choice{44100, 16, KzStartFormatIndex(caps)};
        // The word size is chosen first, and the rate step is skipped when it fails. A plain model
        // asked for a 32-bit word keeps index 0, 44100, 16.
        NTSTATUS status = KzChooseWordSize(caps, c.askedWord, &choice);
        if (NT_SUCCESS(status)) {
            status = KzChooseSampleRate(caps, c.askedRate, &choice);
        }
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(choice.formatIndex, c.index) << c.what;
        EXPECT_EQ(choice.rate, c.rate) << c.what;
        EXPECT_EQ(choice.wordSize, c.word) << c.what;
        // 0xFF matches no expected setting, so a lookup that wrote nothing fails the comparison.
        std::uint8_t setting = 0xFF;
        // The setting is looked up from the final word size and rate even after a failed choice.
        EXPECT_TRUE(KzStreamAlternateSetting(caps, choice.wordSize, choice.rate, &setting))
            << c.what;
        EXPECT_EQ(setting, c.setting) << c.what;
    }
}

// On this model the expectations show a 48k rate adding 2 to the index and a 24-bit word adding 1.
// The walk 0, 2, 3, 1, 0 checks that each choice leaves the other half alone.
TEST(StreamFormatIndex, RateAndWordSizeMoveOnlyTheirHalfOfTheIndex) {
    KzDeviceCaps caps;
    caps.SetProductId(KZ_PID_VELLOQ_ROAN);
    KzStreamFormatChoice c{44100, 16, 0};
    ASSERT_EQ(KzChooseSampleRate(caps, 48000, &c), STATUS_SUCCESS);
    EXPECT_EQ(c.formatIndex, 2u);
    ASSERT_EQ(KzChooseWordSize(caps, 24, &c), STATUS_SUCCESS);
    EXPECT_EQ(c.formatIndex, 3u);
    ASSERT_EQ(KzChooseSampleRate(caps, 44100, &c), STATUS_SUCCESS);
    EXPECT_EQ(c.formatIndex, 1u);
    ASSERT_EQ(KzChooseWordSize(caps, 16, &c), STATUS_SUCCESS);
    EXPECT_EQ(c.formatIndex, 0u);
}

TEST(StreamFormatIndex, StartIndexByStreamMode) {
    KzDeviceCaps plain, tawny, z5;
    plain.SetProductId(KZ_PID_VELLOQ_ROAN);
    tawny.SetProductId(KZ_PID_VELLOQ_TAWNY);
    z5.SetProductId(KZ_PID_CATRIX_Z5);
    EXPECT_EQ(KzStartFormatIndex(plain), 0u);
    EXPECT_EQ(KzStartFormatIndex(tawny), 6u);
    EXPECT_EQ(KzStartFormatIndex(z5), 5u);
    std::uint8_t setting = 0;
    // The setting lookup refuses a rate (96k) and a word size (8) that the plain model lacks.
    EXPECT_FALSE(KzStreamAlternateSetting(plain, 24, 96000, &setting));
    EXPECT_FALSE(KzStreamAlternateSetting(plain, 8, 44100, &setting));
}

}  // namespace
