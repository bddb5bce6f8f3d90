// The PCM pins' format rules as tables: open formats accepted or refused in
// each stream situation, and the format a data intersection offers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/driver/pins/kz_pin_formats.h"

namespace {

// The head and the WAVEFORMATEX are built in a buffer sized for the extensible tail. This lets
// Extensible() switch a format in place, and lets a case break one field after building.
struct OpenFormat {
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE f{};  // room for the extensible part
    explicit OpenFormat(ULONG rate, USHORT bits, USHORT channels = 2) {
        // FormatSize starts at the plain WAVEFORMATEX size. Some cases shrink or grow it to check
        // that the checker reads no further than the size claims.
        f.DataFormat.FormatSize = KZ_KSDATAFORMAT_WAVEFORMATEX_BYTES;
        f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
        f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
        WAVEFORMATEX& w = f.WaveFormatExt.Format;
        w.wFormatTag = WAVE_FORMAT_PCM;
        w.nChannels = channels;
        w.nSamplesPerSec = rate;
        w.wBitsPerSample = bits;
        // The derived fields are consistent by default: 24 bits stereo gives 3 * 2 = 6 bytes a
        // frame, and 6 * 48000 = 288000 bytes a second. Cases that need a bad value overwrite them
        // afterwards.
        w.nBlockAlign = static_cast<USHORT>(bits / 8 * channels);
        w.nAvgBytesPerSec = rate * w.nBlockAlign;
    }
    // The formatSize parameter lets a case set the extensible tag while claiming too few bytes to
    // hold the extension, as with 82 in the table.
    OpenFormat& Extensible(USHORT validBits, ULONG formatSize = KZ_EXTENSIBLE_FORMAT_BYTES) {
        f.DataFormat.FormatSize = formatSize;
        f.WaveFormatExt.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        // 22 is the byte count of the extension that follows WAVEFORMATEX.
        f.WaveFormatExt.Format.cbSize = 22;
        f.WaveFormatExt.Samples.wValidBitsPerSample = validBits;
        f.WaveFormatExt.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        return *this;
    }
};

// Only the rate ceiling is set here; every other field keeps KzFormatContext's own initial values,
// and each table overrides just the fields its case is about.
KzFormatContext Context(std::uint32_t maxRate = 48000) {
    KzFormatContext c;
    c.maxSampleRate = maxRate;
    return c;
}

// Each case pairs an open request with the situation it arrives in. `older` is a system before
// version 6 where another user already streams 48000/16. `older32` is the same on a 32-bit-stream
// model. `lockedNewer` is a newer system with the format lock set. A case passes when its
// acceptance matches what KzCheckOpenFormat returns.
TEST(PinFormatsTest, OpenFormatTable) {
    KzFormatContext older = Context();
    older.windows6OrLater = false;
    older.otherFormatUser = true;
    older.currentRate = 48000;
    older.currentBits = 16;
    // Copied from `older` so that only the 32-bit stream flag and the current bits differ. Its
    // case accepts 48000/24 while the stream runs at 32 bits.
    KzFormatContext older32 = older;
    older32.stream32Bit = true;
    older32.currentBits = 32;
    KzFormatContext lockedNewer = Context();
    lockedNewer.formatLock = true;
    lockedNewer.currentRate = 48000;

    struct Case {
        std::string name;
        OpenFormat format;
        KzFormatContext context;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"44100/16", OpenFormat(44100, 16), Context(), true},
        {"48000/24", OpenFormat(48000, 24), Context(), true},
        {"22050/16", OpenFormat(22050, 16), Context(), false},
        {"22050/24", OpenFormat(22050, 24), Context(), false},
        {"96000 above the model's maximum", OpenFormat(96000, 16), Context(48000), false},
        {"96000 on a 96 kHz model", OpenFormat(96000, 24), Context(96000), true},
        {"mono", OpenFormat(44100, 16, 1), Context(), false},
        {"8 bits", OpenFormat(44100, 8), Context(), false},
        {"32 bits", OpenFormat(44100, 32), Context(), false},
        {"older system, other user at 48000/16, asks 44100", OpenFormat(44100, 16), older, false},
        {"older system, other user at 48000/16, asks the same", OpenFormat(48000, 16), older, true},
        {"older system, 32-bit model, same rate other bits", OpenFormat(48000, 24), older32, true},
        {"newer system, format lock, another format", OpenFormat(44100, 16), lockedNewer, true},
        {"extensible 24 of 24", OpenFormat(48000, 24).Extensible(24), Context(), true},
        {"extensible 20 valid bits", OpenFormat(48000, 24).Extensible(20), Context(), false},
        {"extensible without its extension", OpenFormat(48000, 24).Extensible(24, 82), Context(),
         false},
    };
    // These cases are pushed after the list because each needs a field corrupted after
    // construction.
    OpenFormat noAlign(44100, 16);
    noAlign.f.WaveFormatExt.Format.nBlockAlign = 0;
    cases.push_back({"block align 0", noAlign, Context(), false});
    OpenFormat wrongAlign(44100, 24);
    wrongAlign.f.WaveFormatExt.Format.nBlockAlign = 4;
    cases.push_back({"24 bits with block align 4", wrongAlign, Context(), false});
    OpenFormat shortFormat(44100, 16);
    // Claiming only the bare KSDATAFORMAT means no wave format lies behind the head. The checker
    // must refuse rather than read past the claimed size.
    shortFormat.f.DataFormat.FormatSize = sizeof(KSDATAFORMAT);
    cases.push_back({"no wave format behind the head", shortFormat, Context(), false});
    OpenFormat floatFormat(44100, 16);
    floatFormat.f.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    cases.push_back({"float subformat", floatFormat, Context(), false});

    // Acceptance is a non-null return. When accepted, the pointer must point into the caller's own
    // buffer, not at a copy.
    for (const Case& c : cases) {
        const WAVEFORMATEX* wave = KzCheckOpenFormat(&c.format.f.DataFormat, c.context);
        EXPECT_EQ(c.accepted, wave != nullptr) << c.name;
        if (wave != nullptr) {
            EXPECT_EQ(&c.format.f.WaveFormatExt.Format, wave) << c.name;
        }
    }
}

// A stereo PCM range whose FormatSize covers the whole audio part; the tables vary only the bit
// and rate bounds.
KSDATARANGE_AUDIO Range(ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate) {
    KSDATARANGE_AUDIO r{};
    r.DataRange.FormatSize = sizeof(r);
    r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    r.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    r.MaximumChannels = 2;
    r.MinimumBitsPerSample = minBits;
    r.MaximumBitsPerSample = maxBits;
    r.MinimumSampleFrequency = minRate;
    r.MaximumSampleFrequency = maxRate;
    return r;
}

// The size-query protocol: an output length of 0 yields STATUS_BUFFER_OVERFLOW with `written` set
// to the 104 bytes needed, while 103 bytes, one short, yields STATUS_BUFFER_TOO_SMALL.
TEST(PinFormatsTest, IntersectionSizesAndRefusals) {
    KSDATARANGE_AUDIO range = Range(16, 24, 44100, 48000);
    std::uint8_t out[KZ_INTERSECTION_FORMAT_BYTES] = {};
    ULONG written = 0;
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW,
              KzIntersectAudioRange(&range.DataRange, sizeof(range), out, 0, &written, Context()));
    EXPECT_EQ(104u, written);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, KzIntersectAudioRange(&range.DataRange, sizeof(range), out,
                                                             103, &written, Context()));
    // A bare KSDATARANGE, or one whose size does not cover the audio part,
    // is not read beyond its end.
    EXPECT_EQ(STATUS_NO_MATCH, KzIntersectAudioRange(&range.DataRange, sizeof(KSDATARANGE), out,
                                                     sizeof(out), &written, Context()));
    // Here the length argument covers the audio range but FormatSize claims only the head. This is
    // refused too, so both sizes must cover the audio part.
    range.DataRange.FormatSize = sizeof(KSDATARANGE);
    EXPECT_EQ(STATUS_NO_MATCH, KzIntersectAudioRange(&range.DataRange, sizeof(range), out,
                                                     sizeof(out), &written, Context()));
    // The range is rebuilt before each refusal so only one field differs. A foreign specifier or
    // major format gives STATUS_NOT_SUPPORTED, not STATUS_NO_MATCH.
    range = Range(16, 24, 44100, 48000);
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_DSOUND;
    EXPECT_EQ(STATUS_NOT_SUPPORTED, KzIntersectAudioRange(&range.DataRange, sizeof(range), out,
                                                          sizeof(out), &written, Context()));
    range = Range(16, 24, 44100, 48000);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    EXPECT_EQ(STATUS_NOT_SUPPORTED, KzIntersectAudioRange(&range.DataRange, sizeof(range), out,
                                                          sizeof(out), &written, Context()));
}

// Situations for the offered format. `busy` has another user at 48000/24 on a newer system, and
// `busyOlder` is the same on an older system. `highDefault` has defaults of 96000/24, which the
// 44100–48000 range clamps to 48000/24. `wide` is a 96 kHz model holding a 32-bit stream at 96000
// with default bits 24. Per the table, an older system offers the held format even outside the
// range, and the 32-bit model offers its default bits rather than 32.
TEST(PinFormatsTest, IntersectionTable) {
    KzFormatContext busy = Context();
    busy.otherFormatUser = true;
    busy.currentRate = 48000;
    busy.currentBits = 24;
    KzFormatContext busyOlder = busy;
    busyOlder.windows6OrLater = false;
    KzFormatContext highDefault = Context();
    highDefault.defaultRate = 96000;
    highDefault.defaultBits = 24;
    KzFormatContext wide = Context(96000);
    wide.stream32Bit = true;
    wide.otherFormatUser = true;
    wide.currentBits = 32;
    wide.currentRate = 96000;
    wide.defaultBits = 24;

    struct Case {
        std::string name;
        KSDATARANGE_AUDIO range;
        KzFormatContext context;
        NTSTATUS status;
        ULONG rate;
        USHORT bits;
    };
    const std::vector<Case> cases = {
        {"defaults inside the range", Range(16, 24, 44100, 48000), Context(), STATUS_SUCCESS, 44100,
         16},
        {"defaults clamped to the range", Range(16, 24, 44100, 48000), highDefault, STATUS_SUCCESS,
         48000, 24},
        {"bits the device cannot give", Range(8, 8, 44100, 48000), Context(), STATUS_NO_MATCH, 0,
         0},
        {"rates above the model", Range(16, 24, 88200, 96000), Context(48000), STATUS_NO_MATCH, 0,
         0},
        {"rates below 44100", Range(16, 24, 8000, 22050), Context(), STATUS_NO_MATCH, 0, 0},
        {"stream held: its format", Range(16, 24, 44100, 48000), busy, STATUS_SUCCESS, 48000, 24},
        {"stream held outside the range", Range(16, 16, 44100, 48000), busy, STATUS_NO_MATCH, 0, 0},
        {"stream held, older system", Range(16, 16, 44100, 44100), busyOlder, STATUS_SUCCESS, 48000,
         24},
        {"32-bit model takes its default bits", Range(16, 24, 44100, 96000), wide, STATUS_SUCCESS,
         96000, 24},
    };
    // Each case gets a fresh zeroed buffer, so bytes left by an earlier case cannot satisfy later
    // checks.
    for (const Case& c : cases) {
        std::uint8_t out[KZ_INTERSECTION_FORMAT_BYTES] = {};
        ULONG written = 0;
        const NTSTATUS status = KzIntersectAudioRange(&c.range.DataRange, sizeof(c.range), out,
                                                      sizeof(out), &written, c.context);
        // ASSERT leaves the whole test, so one wrong status skips the remaining cases.
        ASSERT_EQ(c.status, status) << c.name;
        if (status != STATUS_SUCCESS) {
            continue;
        }
        // On success the full extensible format is written, and its own FormatSize reports the
        // same 104 bytes.
        ASSERT_EQ(104u, written) << c.name;
        KSDATAFORMAT_WAVEFORMATEXTENSIBLE f;
        std::memcpy(&f, out, sizeof(f));
        EXPECT_EQ(104u, f.DataFormat.FormatSize) << c.name;
        EXPECT_TRUE(f.DataFormat.MajorFormat == KSDATAFORMAT_TYPE_AUDIO);
        EXPECT_TRUE(f.DataFormat.Specifier == KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
        const WAVEFORMATEX& w = f.WaveFormatExt.Format;
        EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, w.wFormatTag) << c.name;
        EXPECT_EQ(2u, w.nChannels);
        EXPECT_EQ(c.rate, w.nSamplesPerSec) << c.name;
        EXPECT_EQ(c.bits, w.wBitsPerSample) << c.name;
        // For stereo, block align is bits / 8 * 2, which equals bits / 4. For example, 24 bits
        // gives 6, and at 48000 Hz the average rate is 288000 bytes a second.
        EXPECT_EQ(c.bits / 4, w.nBlockAlign) << c.name;
        EXPECT_EQ(f.DataFormat.SampleSize, w.nBlockAlign);
        EXPECT_EQ(c.rate * w.nBlockAlign, w.nAvgBytesPerSec) << c.name;
        EXPECT_EQ(22u, w.cbSize);
        EXPECT_EQ(c.bits, f.WaveFormatExt.Samples.wValidBitsPerSample);
        EXPECT_EQ(KSAUDIO_SPEAKER_STEREO, f.WaveFormatExt.dwChannelMask);
        EXPECT_TRUE(f.WaveFormatExt.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
        // What the pin offers, the pin opens (in the same situation).
        EXPECT_NE(nullptr, KzCheckOpenFormat(&f.DataFormat, c.context)) << c.name;
    }
}

}  // namespace
