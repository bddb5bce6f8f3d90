// The runner's record and play jobs on the simulated machine, with short
// generated WAV files: what they write (frames, format) and that the content
// is the input as the driver's path carries it, with the levels and latency
// the summary reports. Also the MIDI job: a Standard MIDI File and raw bytes
// through the MIDI pins, with the hex bytes and descriptions it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/io/process.h"
#include "shared/kz_device_ids.h"
#include "shared/kz_driver_entries.h"
#include "sim/machine.h"
#include "sim/usb/sim_usb_models.h"
#include "sim/usb/sim_usb_plug.h"
#include "tools/kzrun/engine_query.h"
#include "tools/kzrun/midi_bytes.h"
#include "tools/kzrun/midi_file.h"
#include "tools/kzrun/midi_job.h"
#include "tools/kzrun/play_job.h"
#include "tools/kzrun/record_job.h"
#include "tools/kzrun/sound_source.h"
#include "tools/kzrun/stream_counters.h"
#include "tools/tests/support/kzrun_test_support.h"

namespace {

using kzrun_test::ScratchDir;
using kzrun_test::Sweep;

struct Alignment {
    std::size_t lag = 0;
    double correlation = 0.0;  // normalised, 1 = same shape
    double gain = 0.0;         // output level over input level
};

// The lag (output behind input) at which channel `c` of `out` best matches
// `in`, over input frames [from, to).
Alignment Align(const KzWavAudio& in, const KzWavAudio& out, std::uint32_t c, std::size_t from,
                std::size_t to, std::size_t maxLag) {
    Alignment best;
    for (std::size_t lag = 0; lag <= maxLag && to + lag <= out.Frames(); ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = from; i < to; ++i) {
            const double x = in.Sample(i, c);
            const double y = out.Sample(i + lag, c);
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double r = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0.0;
        if (r > best.correlation) {
            best = {lag, r, std::sqrt(yy / xx)};
        }
    }
    return best;
}

// The whole test tone, as the record job generates it.
KzWavAudio ToneOf(std::uint32_t rate, double seconds, double hz) {
    KzToneSource tone(rate, seconds, hz);
    KzWavAudio sound;
    sound.rate = rate;
    sound.channels = 2;
    sound.samples.resize(tone.Frames() * 2);
    tone.Read(sound.samples.data(), tone.Frames());
    return sound;
}

// The driver on a simulated machine with one device started; the test runs
// as a 64-bit application.
class KzRunJobsTest : public ::testing::Test {
  protected:
    void Start(std::uint16_t productId, bool windows6OrLater) {
        machine_ = std::make_unique<KzMachine>(
            KzMachineSettings{.registryFile = "", .windows6OrLater = windows6OrLater});
        machine_->Registry().CreateKey(KzMachine::ServiceKeyPath(KZ_DRIVER_SERVICE_NAME) +
                                       u"\\Parameters");
        ASSERT_EQ(STATUS_SUCCESS, machine_->LoadDriver(KZ_DRIVER_SERVICE_NAME, &KzDriverEntry));
        plugged_ = KzSimPlugIntoMachine(*machine_, usb_, KZ_DRIVER_SERVICE_NAME, productId);
        ASSERT_NE(nullptr, plugged_.node);
        ASSERT_EQ(STATUS_SUCCESS, machine_->StartDevice(plugged_.node));
        process_ = std::make_unique<KzProcessScope>(machine_->CreateProcess(u"app.exe", 64));
        target_ = {plugged_.node->functionalDevice, plugged_.device, productId, 9, false};
    }
    void TearDown() override {
        process_.reset();
        if (plugged_.node != nullptr) {
            EXPECT_EQ(STATUS_SUCCESS, KzSimUnplugFromMachine(*machine_, usb_, plugged_, false));
            plugged_ = {};
        }
        if (machine_ != nullptr) {
            const KzUnloadReport report = machine_->UnloadDriver(KZ_DRIVER_SERVICE_NAME);
            EXPECT_TRUE(report.Clean()) << report.Describe();
        }
        machine_.reset();
    }

    ScratchDir dir_;
    std::unique_ptr<KzMachine> machine_;
    KzSimUsbBus usb_;
    KzSimUsbPlugged plugged_;
    std::unique_ptr<KzProcessScope> process_;
    KzJobDevice target_;
};

// The runner reads the driver's statistics block as a user-mode tool: over the tunnel.
TEST_F(KzRunJobsTest, TheDriversStatisticsBlockComesOverTheTunnel) {
    ASSERT_NO_FATAL_FAILURE(Start(KZ_PID_VELLOQ_SORREL, true));
    KzStatisticsBlock block{};
    ASSERT_TRUE(KzReadDriverStatistics(target_.fdo, &block));
    EXPECT_EQ(KZ_PID_VELLOQ_SORREL, block.counters[56]);  // the product id read at start
}

// Recording: every frame asked for arrives, in the pin's format, and it is
// the device's input as the tone engine's default variant gives it back: the
// same shape at nearly the same level, a little late. The summary's levels
// are the recording's own.
struct RecordCase {
    const char* name;
    bool fromFile;  // a WAV file at 44100 Hz 16-bit; else the test tone
    std::uint32_t rate;
    std::uint32_t bits;
};

void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class KzRecordJobTest : public KzRunJobsTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(KzRecordJobTest, RecordsEveryFrameOfTheInputThroughTheDefaultVariant) {
    const RecordCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(KZ_PID_BRENLOW, true));
    KzRecordJob job;
    job.outputPath = dir_ / "record.wav";
    job.toneSeconds = 0.3;
    job.rate = c.fromFile ? 0 : c.rate;
    job.bits = c.fromFile ? 0 : c.bits;
    KzWavAudio input = ToneOf(c.rate, job.toneSeconds, job.toneHz);
    if (c.fromFile) {
        job.inputPath = dir_ / "input.wav";
        std::string error;
        ASSERT_TRUE(KzWriteWav(job.inputPath, input, &error)) << error;
    }
    const KzJobReport result = KzRunRecordJob(job, target_);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(c.rate, result.pinRate);
    EXPECT_EQ(c.bits, result.pinBits);
    EXPECT_EQ(input.Frames(), result.framesWanted);
    EXPECT_EQ(input.Frames(), result.frames);
    EXPECT_EQ(0u, result.failedRequests);
    EXPECT_TRUE(result.events.empty()) << result.events.front().text;
    EXPECT_TRUE(result.engine.answered);
    EXPECT_EQ(5u, result.engine.variantType);  // the variant the streaming engine selects

    KzWavAudio recorded;
    KzWavInfo info;
    std::string error;
    ASSERT_TRUE(KzReadWav(job.outputPath, &recorded, &info, &error)) << error;
    EXPECT_EQ(c.rate, recorded.rate);
    EXPECT_EQ(2u, recorded.channels);
    EXPECT_EQ(c.bits, info.bits);
    ASSERT_EQ(input.Frames(), recorded.Frames());
    // Away from the start (where the gain stages glide in) and from the end.
    const std::size_t from = c.rate / 20;
    const std::size_t to = recorded.Frames() - c.rate / 20;
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        const Alignment a = Align(input, recorded, ch, from, to, c.rate / 20);
        EXPECT_GT(a.correlation, 0.999) << "channel " << ch;
        EXPECT_NEAR(1.0, a.gain, 0.06) << "channel " << ch;  // within half a decibel
        // The summary's peak is the file's.
        float peak = 0.0f;
        for (std::size_t i = 0; i < recorded.Frames(); ++i) {
            peak = std::max(peak, std::fabs(recorded.Sample(i, ch)));
        }
        ASSERT_EQ(2u, result.levels.size());
        EXPECT_NEAR(20.0 * std::log10(peak), result.levels[ch].peakDbfs, 1e-6);
    }
    // The capture latency is where the input's start lies in the recording: its first sound
    // (the tone's first frame is 0, its second is not) is that far in, to within a frame.
    ASSERT_TRUE(result.latencyMs.has_value());
    std::size_t first = 0;
    while (first < recorded.Frames() && recorded.Sample(first, 0) == 0.0f) {
        ++first;
    }
    EXPECT_NEAR((first - 1) * 1000.0 / c.rate, *result.latencyMs, 1000.0 / c.rate);
}

INSTANTIATE_TEST_SUITE_P(Inputs, KzRecordJobTest,
                         ::testing::Values(RecordCase{"File44100x16", true, 44100, 16},
                                           RecordCase{"Tone48000x24", false, 48000, 24}),
                         [](const auto& info) { return std::string(info.param.name); });

// Amplitude of `hz` in channel `c` of `sound` (a sine's amplitude), over its middle half.
double AmplitudeAt(const KzWavAudio& sound, std::uint32_t c, double hz) {
    const std::size_t from = sound.Frames() / 4;
    const std::size_t to = sound.Frames() * 3 / 4;
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / sound.rate;
        re += sound.Sample(i, c) * std::cos(phase);
        im += sound.Sample(i, c) * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(to - from);
}

// Which device inputs reach the recording, on every model: each input carries a sine of its
// own, and each recorded channel holds the one the summary names (the engine report) and no
// other. On the desktop interfaces and the eight-input models only the first input does.
TEST_F(KzRunJobsTest, TheRecordingCarriesTheInputsTheSummaryNames) {
    for (const KzSimUsbModel& model : KzSimUsbModels()) {
        SCOPED_TRACE(std::string(model.name));
        ASSERT_NO_FATAL_FAILURE(Start(model.productId, true));
        KzWavAudio input{44100, model.inChannels, KzWavEncoding::Float32, {}};
        const std::size_t frames = 44100 / 5;
        auto hz = [](std::uint32_t in) { return 300.0 + 200.0 * in; };
        for (std::size_t f = 0; f < frames; ++f) {
            for (std::uint32_t in = 0; in < model.inChannels; ++in) {
                input.samples.push_back(
                    static_cast<float>(0.2 * std::sin(2.0 * M_PI * hz(in) * f / 44100)));
            }
        }
        KzRecordJob job;
        job.inputPath = dir_ / "inputs.wav";
        job.outputPath = dir_ / "record.wav";
        std::string error;
        ASSERT_TRUE(KzWriteWav(job.inputPath, input, &error)) << error;
        const KzJobReport result = KzRunRecordJob(job, target_);
        ASSERT_TRUE(result.ok) << result.error;
        KzWavAudio recorded;
        ASSERT_TRUE(KzReadWav(job.outputPath, &recorded, nullptr, &error)) << error;
        ASSERT_EQ(2u, result.engine.inputOfChannel.size());
        for (std::uint32_t c = 0; c < 2; ++c) {
            for (std::uint32_t in = 0; in < model.inChannels; ++in) {
                const double amplitude = AmplitudeAt(recorded, c, hz(in));
                if (in == result.engine.inputOfChannel[c]) {
                    EXPECT_GT(amplitude, 0.1) << "channel " << c << " input " << in + 1;
                } else {
                    EXPECT_LT(amplitude, 0.01) << "channel " << c << " input " << in + 1;
                }
            }
        }
        const std::string text = KzDescribeInputsReached(result.engine);
        const bool one = result.engine.inputOfChannel[0] == result.engine.inputOfChannel[1];
        EXPECT_EQ(0u, text.rfind(one ? "only device input 1" : "device inputs 1", 0)) << text;
        EXPECT_EQ(model.inChannels > (one ? 1u : 2u), text.find("do") != std::string::npos) << text;
        TearDown();  // and the next model
    }
}

// An input beyond full scale (a float file at +6 dBFS) is said to be clipped, with the frames
// that went beyond it, on a device with integer samples and on one with float samples alike.
TEST_F(KzRunJobsTest, AnInputBeyondFullScaleIsSaidToBeClipped) {
    KzWavAudio hot = kzrun_test::Sine(44100, 0.2, 440.0, 2.0);
    std::uint64_t over = 0;
    for (const float v : hot.samples) {
        over += std::fabs(v) > 1.0f ? 1 : 0;
    }
    std::string error;
    ASSERT_TRUE(KzWriteWav(dir_ / "hot.wav", hot, &error)) << error;
    ASSERT_TRUE(KzWriteWav(dir_ / "quiet.wav", kzrun_test::Sine(44100, 0.2, 440.0, 0.5), &error));
    for (const std::uint16_t productId : {KZ_PID_BRENLOW, KZ_PID_TAWNY}) {
        ASSERT_NO_FATAL_FAILURE(Start(productId, true));
        KzRecordJob job;
        job.outputPath = dir_ / "record.wav";
        job.inputPath = dir_ / "hot.wav";
        const KzJobReport clipped = KzRunRecordJob(job, target_);
        ASSERT_TRUE(clipped.ok) << clipped.error;
        EXPECT_EQ(over, clipped.inputFramesOverFullScale);
        EXPECT_NEAR(6.02, clipped.inputPeakDbfs, 0.01);
        ASSERT_EQ(1u, clipped.warnings.size());
        EXPECT_EQ(0u, clipped.warnings[0].rfind(
                          "the input was clipped: " + std::to_string(over) +
                              " frames went beyond full scale (its peak is +6.02 dBFS)",
                          0))
            << clipped.warnings[0];
        job.inputPath = dir_ / "quiet.wav";
        const KzJobReport quiet = KzRunRecordJob(job, target_);
        EXPECT_EQ(0u, quiet.inputFramesOverFullScale);
        EXPECT_TRUE(quiet.warnings.empty());
        TearDown();  // and the next model
    }
}

// Playing: every frame of the file is consumed, and the device's output holds
// the file after the stream's latency, which the job measures by correlation.
// Without conversion (systems before Windows 6) each sample arrives within
// one step of the file's (the path carries it as float); with the rate
// converter of Windows 6 and later the shape arrives intact (the converter
// delays it by a fraction of a frame, which costs a little of the correlation
// at whole-frame lags).
struct PlayCase {
    const char* name;
    bool windows6OrLater;
};

void PrintTo(const PlayCase& c, std::ostream* os) {
    *os << c.name;
}

class KzPlayJobTest : public KzRunJobsTest, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(KzPlayJobTest, DeviceOutputHoldsThePlayedFileAfterTheMeasuredLatency) {
    const PlayCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(KZ_PID_BRENLOW, c.windows6OrLater));
    const KzWavAudio input = Sweep(44100, 0.3);
    const std::string inputPath = dir_ / "play.wav";
    std::string error;
    ASSERT_TRUE(KzWriteWav(inputPath, input, &error)) << error;
    KzPlayJob job;
    job.deviceOutputPath = dir_ / "device.wav";
    const KzJobReport result = KzRunPlayJob(job, inputPath, target_);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(44100u, result.pinRate);
    EXPECT_EQ(16u, result.pinBits);
    EXPECT_EQ(input.Frames(), result.frames);
    EXPECT_EQ(0u, result.failedRequests);
    EXPECT_TRUE(result.events.empty()) << result.events.front().text;

    KzWavAudio out;
    KzWavInfo info;
    ASSERT_TRUE(KzReadWav(job.deviceOutputPath, &out, &info, &error)) << error;
    // The device's own stream format: Brenlow streams 44100 Hz 16-bit stereo here.
    EXPECT_EQ(44100u, out.rate);
    EXPECT_EQ(2u, out.channels);
    EXPECT_EQ(16u, info.bits);
    EXPECT_EQ(result.deviceFrames, out.Frames());
    ASSERT_GT(out.Frames(), input.Frames());

    const std::size_t maxLag = out.Frames() - input.Frames();
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
        const Alignment a = Align(input, out, ch, 0, input.Frames(), maxLag);
        EXPECT_GT(a.correlation, c.windows6OrLater ? 0.99 : 0.9999) << "channel " << ch;
        if (!c.windows6OrLater) {
            for (std::size_t i = 0; i < input.Frames(); ++i) {
                ASSERT_NEAR(input.Sample(i, ch), out.Sample(i + a.lag, ch), 1.0 / 32768)
                    << "channel " << ch << " frame " << i;
            }
        }
        // The job's latency is the lag of the best alignment (to within the
        // converter's fraction of a frame).
        ASSERT_TRUE(result.latencyMs.has_value());
        EXPECT_NEAR(a.lag * 1000.0 / 44100, *result.latencyMs, 1000.0 / 44100);
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, KzPlayJobTest,
                         ::testing::Values(PlayCase{"BeforeWindows6", false},
                                           PlayCase{"Windows6", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the MIDI job ----------------------------------------------------------------

struct HexCase {
    const char* text;
    std::optional<KzMidiBytes> bytes;
};

void PrintTo(const HexCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class HexBytes : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexBytes, ParseAsTheUserWroteThem) {
    EXPECT_EQ(GetParam().bytes, KzParseHexBytes(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HexBytes,
    ::testing::Values(HexCase{"90 3C 40", KzMidiBytes{0x90, 0x3C, 0x40}},
                      HexCase{"903c40", KzMidiBytes{0x90, 0x3C, 0x40}},
                      HexCase{"0x90,0x3C, 0x40", KzMidiBytes{0x90, 0x3C, 0x40}},
                      HexCase{"F0:7E:F7", KzMidiBytes{0xF0, 0x7E, 0xF7}},
                      HexCase{"9 0", std::nullopt}, HexCase{"903", std::nullopt},
                      HexCase{"90 3G", std::nullopt}, HexCase{"", std::nullopt}),
    [](const ::testing::TestParamInfo<HexCase>& info) {
        return "Case" + std::to_string(info.index);
    });

// A two-track file at 96 ticks a quarter note and the default 120 bpm: notes on track 1 at 0
// and 0.5 s (96 ticks), a program change on track 2 at 0.25 s (48 ticks) between them.
std::string WriteMidiFile(const std::string& path) {
    using kzrun_test::Join;
    using kzrun_test::Vlq;
    kzrun_test::WriteBytes(
        path, kzrun_test::MidiFile(1, 96,
                                   {Join({Vlq(0),
                                          {0x90, 0x3C, 0x40},
                                          Vlq(96),
                                          {0x80, 0x3C, 0x00},
                                          kzrun_test::kEndOfTrack}),
                                    Join({Vlq(48), {0xC1, 0x05}, kzrun_test::kEndOfTrack})}));
    return path;
}

TEST_F(KzRunJobsTest, MidiJobAMidiFileReachesTheDeviceInTimeOrder) {
    Start(KZ_PID_W51_1, true);
    KzMidiJob job;
    job.sendFile = WriteMidiFile(dir_ / "song.mid");
    std::vector<KzTimedMidiMessage> read;
    std::string error;
    ASSERT_TRUE(KzReadMidiFile(job.sendFile, &read, &error)) << error;
    ASSERT_EQ(3u, read.size());
    EXPECT_DOUBLE_EQ(0.25, read[1].seconds);

    const KzMidiResult result = KzRunMidiJob(job, target_);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(3u, result.writeRequests);
    EXPECT_EQ(std::vector<KzMidiBytes>({{0x90, 0x3C, 0x40}, {0xC1, 0x05}, {0x80, 0x3C, 0x00}}),
              result.toDevice);
}

TEST_F(KzRunJobsTest, MidiJobFedBytesComeBackFromTheCapturePin) {
    Start(KZ_PID_W51_1, true);
    KzMidiJob job;
    job.feedBytes = {0x90, 0x3C, 0x40, 0xF0, 0x01, 0x02, 0x03, 0xF7, 0xB0, 0x07, 0x64};
    const KzMidiResult result = KzRunMidiJob(job, target_);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(std::vector<KzMidiBytes>(
                  {{0x90, 0x3C, 0x40}, {0xF0, 0x01, 0x02, 0x03, 0xF7}, {0xB0, 0x07, 0x64}}),
              result.captured);
}

TEST_F(KzRunJobsTest, MidiJobTheIdentityRequestIsAnsweredOnAModelWithoutMidiPipes) {
    Start(KZ_PID_BRENLOW, true);
    KzMidiJob job;
    job.sendBytes = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    const KzMidiResult result = KzRunMidiJob(job, target_);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_FALSE(result.hasMidiOut);
    EXPECT_TRUE(result.toDevice.empty());
    ASSERT_EQ(1u, result.captured.size());
    EXPECT_NE(std::string::npos, KzDescribeMidiMessage(result.captured[0]).find("Identity Reply"));
}

TEST_F(KzRunJobsTest, MidiJobAMissingFileIsReportedAndNothingRuns) {
    Start(KZ_PID_W51_1, true);
    KzMidiJob job;
    job.sendFile = dir_ / "missing.mid";
    const KzMidiResult result = KzRunMidiJob(job, target_);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(std::string::npos, result.error.find("missing.mid"));
}

}  // namespace
