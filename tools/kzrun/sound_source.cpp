/*
 * Implements the pull sources. The tone computes each sample from its frame number, and the
 * resampled source wraps another source and drives libsamplerate's callback interface, which pulls
 * the inner source in chunks of kPullFrames through Pull. KzAtRate either hands a source back as
 * it is or wraps it, and KzMapChannels spreads a source's channels over an output's. The converter
 * is given the resampled source's address at construction and calls back into it on every read.
 */
#include "tools/kzrun/sound_source.h"

#include <algorithm>
#include <cmath>

#include "tools/kzrun/tone_sine.h"

namespace {

// Frames the converter asks of the inner source at a time; input_ holds this many frames of every
// channel.
constexpr std::size_t kPullFrames = 4096;

}  // namespace

KzToneSource::KzToneSource(std::uint32_t rate, double seconds, double hz)
    : rate_(rate), hz_(hz), frames_(static_cast<std::uint64_t>(std::llround(seconds * rate))) {}

std::size_t KzToneSource::Read(float* samples, std::size_t frames) {
    // frames_ - next_ is what is left; once next_ reaches frames_, every read gives 0.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames, frames_ - next_));
    for (std::size_t i = 0; i < n; ++i) {
        // The time comes from the absolute frame number, so the phase runs on unbroken across
        // reads of any size.
        const double t = static_cast<double>(next_ + i) / rate_;
        const auto s = static_cast<float>(KzToneGridSample(2.0 * M_PI * hz_ * t));
        samples[i * 2] = s;
        samples[i * 2 + 1] = s;
    }
    next_ += n;
    return n;
}

KzResampledSource::KzResampledSource(std::unique_ptr<KzSoundSource> source, double rate)
    : source_(std::move(source)),
      rate_(rate),
      ratio_(rate / source_->Rate()),
      frames_(
          static_cast<std::uint64_t>(std::floor(static_cast<double>(source_->Frames()) * ratio_))) {
    input_.resize(kPullFrames * source_->Channels());
    // Rates too far apart leave state_ null and frames_ at 0, so Ready is false and Read gives
    // nothing.
    if (!KzCanConvertRate(source_->Rate(), rate)) {
        frames_ = 0;
        return;
    }
    int error = 0;
    // The source itself goes to the converter as the callback's data, so that Pull can reach the
    // inner source.
    state_ = src_callback_new(&KzResampledSource::Pull, SRC_SINC_BEST_QUALITY,
                              static_cast<int>(source_->Channels()), &error, this);
}

KzResampledSource::~KzResampledSource() {
    if (state_ != nullptr) {
        src_delete(state_);
    }
}

long KzResampledSource::Pull(void* self, float** data) {
    auto* me = static_cast<KzResampledSource*>(self);
    *data = me->input_.data();
    return static_cast<long>(me->source_->Read(me->input_.data(), kPullFrames));
}

std::size_t KzResampledSource::Read(float* samples, std::size_t frames) {
    if (state_ == nullptr) {
        return 0;
    }
    // Never more than the promised length, however much the converter could still give.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(frames, frames_ - given_));
    std::size_t done = 0;
    while (done < want) {
        const long got = src_callback_read(state_, ratio_, static_cast<long>(want - done),
                                           samples + done * Channels());
        // A count of 0 means the converter has run dry; a negative count is treated the same.
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    // The converter's tail can end a frame or two short of the promised length.
    std::fill(samples + done * Channels(), samples + want * Channels(), 0.0f);
    // given_ advances by the full request, padding included, so the output comes to exactly
    // Frames().
    given_ += want;
    return want;
}

bool KzCanConvertRate(double from, double to) {
    // Both rates must be positive and within 256 times of each other either way: 8000 to 2048000
    // passes, 8000 to 2048001 does not.
    return from > 0.0 && to > 0.0 && to / from <= KzMaxRateRatio && from / to <= KzMaxRateRatio;
}

std::unique_ptr<KzSoundSource> KzAtRate(std::unique_ptr<KzSoundSource> source, double rate) {
    // Only an exact match skips conversion; any difference, however small, is resampled.
    if (source->Rate() == rate) {
        return source;
    }
    auto resampled = std::make_unique<KzResampledSource>(std::move(source), rate);
    if (!resampled->Ready()) {
        // When the rates cannot be converted, the wrapped source is dropped along with the
        // converter.
        return nullptr;
    }
    return resampled;
}

void KzMapChannels(const float* in, std::uint32_t inChannels, float* out, std::uint32_t outChannels,
                   std::size_t frames) {
    if (inChannels == outChannels) {
        std::copy_n(in, frames * outChannels, out);  // every channel to itself
        return;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < outChannels; ++c) {
            // Example: mono into 2 takes channel 0 for both; 6 into 2 takes 0 and 1; 2 into 4
            // gives 0, 1, 0, 1.
            out[f * outChannels + c] = in[f * inChannels + c % inChannels];
        }
    }
}
