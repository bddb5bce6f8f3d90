#include "tools/kzrun/wav_io.h"

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace {

constexpr double kIntScale = 2147483648.0;  // 2^31: full scale of a left-justified sample

KzWavEncoding EncodingOf(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
            return KzWavEncoding::Pcm16;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
            return KzWavEncoding::Pcm24;
        default:
            return KzWavEncoding::Float32;
    }
}

bool IsFloatFile(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_VORBIS ||
           sub == SF_FORMAT_OPUS;
}

// The sample as a left-justified 32-bit integer of the encoding: rounded to
// the encoding's step, clipped to its range.
std::int32_t ToInteger(float sample, std::uint32_t bits) {
    const double step = std::ldexp(1.0, 32 - static_cast<int>(bits));
    double steps = std::nearbyint(static_cast<double>(sample) * kIntScale / step);
    const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
    if (!(steps < top)) {  // also catches NaN
        steps = std::isnan(steps) ? 0.0 : top - 1.0;
    } else if (steps < -top) {
        steps = -top;
    }
    return static_cast<std::int32_t>(steps * step);
}

}  // namespace

const char* KzWavEncodingName(KzWavEncoding encoding) {
    switch (encoding) {
        case KzWavEncoding::Pcm16:
            return "16-bit PCM";
        case KzWavEncoding::Pcm24:
            return "24-bit PCM";
        case KzWavEncoding::Float32:
            return "32-bit float";
    }
    return "?";
}

std::uint32_t KzWavEncodingBits(KzWavEncoding encoding) {
    switch (encoding) {
        case KzWavEncoding::Pcm16:
            return 16;
        case KzWavEncoding::Pcm24:
            return 24;
        case KzWavEncoding::Float32:
            return 32;
    }
    return 0;
}

bool KzReadWav(const std::string& path, KzWavAudio* audio, std::string* error) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    bool ok = true;
    if (info.channels <= 0 || info.samplerate <= 0 || info.frames <= 0) {
        *error = path + " holds no audio";
        ok = false;
    } else if (static_cast<std::uint64_t>(info.frames) * static_cast<std::uint64_t>(info.channels) >
               (std::uint64_t{1} << 31)) {
        *error = path + " is too long";
        ok = false;
    }
    if (ok) {
        audio->rate = static_cast<std::uint32_t>(info.samplerate);
        audio->channels = static_cast<std::uint32_t>(info.channels);
        audio->encoding = EncodingOf(info.format);
        const std::size_t count = static_cast<std::size_t>(info.frames) * audio->channels;
        audio->samples.assign(count, 0.0f);
        sf_count_t got = 0;
        if (IsFloatFile(info.format)) {
            sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
            got = sf_readf_float(file, audio->samples.data(), info.frames);
        } else {
            std::vector<int> ints(count);
            got = sf_readf_int(file, ints.data(), info.frames);
            for (std::size_t i = 0; i < count; ++i) {
                audio->samples[i] = static_cast<float>(ints[i] / kIntScale);
            }
        }
        if (got <= 0) {
            *error = "cannot read the samples of " + path;
            ok = false;
        } else {
            audio->samples.resize(static_cast<std::size_t>(got) * audio->channels);
        }
    }
    sf_close(file);
    return ok;
}

bool KzWriteWav(const std::string& path, const KzWavAudio& audio, std::string* error) {
    if (audio.channels == 0 || audio.rate == 0 || audio.rate > std::numeric_limits<int>::max()) {
        *error = "no audio format to write " + path;
        return false;
    }
    SF_INFO info{};
    info.samplerate = static_cast<int>(audio.rate);
    info.channels = static_cast<int>(audio.channels);
    switch (audio.encoding) {
        case KzWavEncoding::Pcm16:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            break;
        case KzWavEncoding::Pcm24:
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            break;
        case KzWavEncoding::Float32:
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            break;
    }
    // The folder is made when missing (the default outputs go to out/).
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    std::error_code ignored;
    if (!parent.empty()) {
        std::filesystem::create_directories(parent, ignored);
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    const sf_count_t frames = static_cast<sf_count_t>(audio.Frames());
    sf_count_t written = 0;
    if (audio.encoding == KzWavEncoding::Float32) {
        sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        written = sf_writef_float(file, audio.samples.data(), frames);
    } else {
        const std::uint32_t bits = KzWavEncodingBits(audio.encoding);
        std::vector<int> ints(audio.samples.size());
        for (std::size_t i = 0; i < ints.size(); ++i) {
            ints[i] = ToInteger(audio.samples[i], bits);
        }
        written = sf_writef_int(file, ints.data(), frames);
    }
    const bool closed = sf_close(file) == 0;
    if (written != frames || !closed) {
        *error = "cannot write the samples of " + path;
        return false;
    }
    return true;
}
