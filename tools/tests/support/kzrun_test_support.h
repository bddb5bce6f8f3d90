// Helpers of the runner's tests: a scratch folder per test, test signals,
// and a whole kzrun run in this process with its output captured.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/kzrun/run_options.h"
#include "tools/kzrun/run_report.h"
#include "tools/kzrun/runner.h"
#include "tools/kzrun/sound_source.h"
#include "tools/kzrun/wav_io.h"

namespace kzrun_test {

namespace fs = std::filesystem;

// A folder of this test's own (process id and test name), removed at the end.
class ScratchDir {
  public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        path_ =
            fs::temp_directory_path() / ("kzrun_test_" + std::to_string(::getpid()) + "_" + name);
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A stereo linear sweep from 200 Hz to 2 kHz at half full scale (the right
// channel inverted at a quarter), on the 16-bit grid: no two stretches of it
// look alike, so it aligns at one lag.
inline KzWavAudio Sweep(std::uint32_t rate, double seconds) {
    KzWavAudio sound;
    sound.rate = rate;
    sound.channels = 2;
    sound.encoding = KzWavEncoding::Pcm16;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    sound.samples.resize(frames * 2);
    const double k = (2000.0 - 200.0) / seconds;
    for (std::size_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / rate;
        const double v = 0.5 * std::sin(2.0 * M_PI * (200.0 * t + 0.5 * k * t * t));
        sound.samples[f * 2] = static_cast<float>(std::nearbyint(v * 32768.0) / 32768.0);
        sound.samples[f * 2 + 1] = static_cast<float>(std::nearbyint(-v * 16384.0) / 32768.0);
    }
    return sound;
}

// A mono sine of `amplitude` at `hz`.
inline KzWavAudio Sine(std::uint32_t rate, double seconds, double hz, double amplitude) {
    KzWavAudio sound;
    sound.rate = rate;
    sound.channels = 1;
    sound.encoding = KzWavEncoding::Float32;
    const auto frames = static_cast<std::size_t>(seconds * rate);
    for (std::size_t f = 0; f < frames; ++f) {
        sound.samples.push_back(
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * f / rate)));
    }
    return sound;
}

// A mono source whose frames are a function of time: f(t, start) for the
// frame at t seconds (`start` passed along, e.g. where a sound begins).
class FunctionSource : public KzSoundSource {
  public:
    using Function = double (*)(double t, double start);
    FunctionSource(double rate, double seconds, Function f, double start = 0.0)
        : rate_(rate), frames_(static_cast<std::uint64_t>(seconds * rate)), f_(f), start_(start) {}
    double Rate() const override { return rate_; }
    std::uint32_t Channels() const override { return 1; }
    std::uint64_t Frames() const override { return frames_; }
    std::size_t Read(float* samples, std::size_t frames) override {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, frames_ - next_));
        for (std::size_t i = 0; i < n; ++i) {
            samples[i] = static_cast<float>(f_(static_cast<double>(next_ + i) / rate_, start_));
        }
        next_ += n;
        return n;
    }

  private:
    double rate_;
    std::uint64_t frames_;
    Function f_;
    double start_;
    std::uint64_t next_ = 0;
};

inline std::string ReadAll(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        text.append(buffer, n);
    }
    return text;
}

// One kzrun run in this process: parse `args`, let `adjust` change the
// options (test hooks), run, print the summary.
struct RunResult {
    int exitCode = 0;
    std::string out;  // the summary (and help, version or model list)
    std::string err;  // errors and failed checks
    KzRunReport report;
};

template <typename Adjust>
RunResult RunKzrun(std::vector<std::string> args, Adjust adjust) {
    args.insert(args.begin(), "kzrun");
    std::vector<const char*> argv;
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunResult result;
    KzRunOptions options;
    const KzParseOutcome parsed =
        KzParseRunOptions(static_cast<int>(argv.size()), argv.data(), &options, out, err);
    if (!parsed.run) {
        result.exitCode = parsed.exitCode;
    } else {
        adjust(options);
        result.exitCode = KzRun(options, &result.report, out, err);
        KzPrintReport(out, result.report, options);
    }
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

inline RunResult RunKzrun(std::vector<std::string> args) {
    return RunKzrun(std::move(args), [](KzRunOptions&) {});
}

// Standard MIDI File bytes, built by hand: a variable-length quantity, a
// track chunk around its events, a file around its header and tracks.
inline std::vector<std::uint8_t> Vlq(std::uint32_t value) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(value & 0x7F)};
    while ((value >>= 7) != 0) {
        bytes.insert(bytes.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    }
    return bytes;
}

inline std::vector<std::uint8_t> Be(std::uint32_t value, int bytes) {
    std::vector<std::uint8_t> out;
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline const std::vector<std::uint8_t> kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

inline std::vector<std::uint8_t> TrackChunk(const std::vector<std::uint8_t>& events) {
    return Join({{'M', 'T', 'r', 'k'}, Be(static_cast<std::uint32_t>(events.size()), 4), events});
}

inline std::vector<std::uint8_t> MidiFile(std::uint16_t format, std::uint16_t division,
                                          std::vector<std::vector<std::uint8_t>> tracks) {
    std::vector<std::uint8_t> file = Join({{'M', 'T', 'h', 'd'},
                                           Be(6, 4),
                                           Be(format, 2),
                                           Be(static_cast<std::uint32_t>(tracks.size()), 2),
                                           Be(division, 2)});
    for (const auto& track : tracks) {
        const auto chunk = TrackChunk(track);
        file.insert(file.end(), chunk.begin(), chunk.end());
    }
    return file;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

inline std::string FileBytes(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return {};
    }
    std::string bytes = ReadAll(f);
    std::fclose(f);
    return bytes;
}

}  // namespace kzrun_test
