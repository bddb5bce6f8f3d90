#include "kernel/blocks/delay/tapped_delay_block.h"

#include <algorithm>
#include <cstddef>

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/wide_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_creators.h"

namespace {

// Construction offsets of the four taps of each group, in seconds at the full rate.
constexpr double kDefaultOffsetSeconds[KzTappedDelayBlock::kTaps] = {0.1, 0.12, 0.14, 0.16};

// A time (>= 0) whose product with 24000 truncates to 0 becomes the minimum time. Compared as a
// float, so that a long pre-delay is never converted to an integer it does not fit.
float AtLeastMinimumTime(float v) {
    return v * 24000.0f < 1.0f ? KzTappedDelayBlock::kMinimumTime : v;
}

}  // namespace

KzTappedDelayBlock::KzTappedDelayBlock(const KzEngineContext* host, float* const* inputs,
                                       float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (std::uint32_t k = 0; k < kTaps; ++k) {
        const auto offset =
            static_cast<std::int32_t>(static_cast<double>(Rate()) * kDefaultOffsetSeconds[k]);
        offsets_[0][k] = offset;
        offsets_[1][k] = offset;
    }
    preDelay_.SetHost(host);
    preDelay_.SetFrequency(kSmoothing);
    preDelay_.SetTarget(KZ_ANTI_DENORMAL);  // 0 until set; the floor keeps the glide normal
    Reset();
}

void KzTappedDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    preDelay_.SetHost(ctx);
}

std::int32_t KzTappedDelayBlock::OffsetFor(float seconds) const {
    return static_cast<std::int32_t>(Rate() * seconds * 0.5f + 0.5f);
}

void KzTappedDelayBlock::Reset() {
    carry_ = 0;
    line_.Clear();
    preDelay_.state = preDelay_.target;
}

std::uint32_t KzTappedDelayBlock::Update() {
    for (std::uint32_t g = 0; g < 2; ++g) {
        for (std::uint32_t k = 0; k < kTaps; ++k) {
            const float t = tapTimes_[g][k];
            if (t >= 0.0f && t <= 1.0f) {
                offsets_[g][k] = OffsetFor(t);
            }
        }
    }
    preDelay_.SetFrequency(kSmoothing);
    if (preDelayTime_ >= 0.0f) {
        preDelay_.SetTarget(Rate() * preDelayTime_ * 0.5f + 0.5f);
    }
    return 0;
}

std::uint32_t KzTappedDelayBlock::Sanitize() {
    return KzSanitizeValue(outputGain_, 0.0f) + line_.Sanitize() + preDelay_.Sanitize();
}

const KzParamTable* KzTappedDelayBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1,
         .count = 2 * kTaps,
         .range = KzParamRange::Closed(0.0f, 1.0f),
         .apply = &KzParamCall<&KzTappedDelayBlock::SetTapTime>},
        {.id = 9,
         .range = KzParamRange::AtLeast(0.0f),
         .apply = &KzParamCall<&KzTappedDelayBlock::SetPreDelay>},
        {.id = 10,
         .kind = KzParamKind::kDecibel,
         .apply = &KzParamStore<&KzTappedDelayBlock::outputGain_>},
    };
    static constexpr KzParamTable kTable =
        KzParamTableFrom(kRows, {.unknown = KZ_ENGINE_ERR_BAD_VALUE, .idMask = 0x3Fu});
    return &kTable;
}

void KzTappedDelayBlock::SetTapTime(std::uint32_t k, float seconds) {
    const float v = AtLeastMinimumTime(seconds);
    tapTimes_[k / kTaps][k % kTaps] = v;
    offsets_[k / kTaps][k % kTaps] = OffsetFor(v);
}

void KzTappedDelayBlock::SetPreDelay(float seconds) {
    const float v = AtLeastMinimumTime(seconds);
    preDelayTime_ = v;
    preDelay_.SetTarget(Rate() * v * 0.5f + 0.5f);
}

std::uint32_t KzTappedDelayBlock::HalfRateFrames(std::uint32_t n) const {
    std::uint32_t m = n >> 1;
    if (carry_ + (n & 1u) > 1) {
        ++m;
    }
    return m;
}

namespace {

// Four taps of a ring of `length` samples written up to `position`, each as ReadBack(d) on the
// line: d = 1 is the sample just written, d of 0 or less and of the length or more read the
// oldest sample. Indices four at a time; the taps in range blend with a fraction of 0 (which
// turns an infinite neighbour into NaN, as the line's read does), the others take y0 alone.
struct TapIndices {
    TapIndices(std::int32_t length, std::int32_t position, KzInt4 d)
        : inRange((d > 0) & (d < length)) {
        i = position - d;
        i += (i < 0) & length;
        i = inRange ? i : position;
    }

    KzFloat4 Blend(KzFloat4 y0, KzFloat4 y1) const { return inRange ? (y1 - y0) * 0.0f + y0 : y0; }

    KzInt4 inRange;
    KzInt4 i;
};

[[gnu::always_inline]] inline KzFloat4 ReadTaps(const float* ring, std::int32_t length,
                                                std::int32_t position, KzInt4 d) {
    const TapIndices taps(length, position, d);
    KzInt4 j = taps.i - 1;
    j += (j < 0) & length;
    const KzInt4 i = taps.i;
    const KzFloat4 y0 = {ring[i[0]], ring[i[1]], ring[i[2]], ring[i[3]]};
    const KzFloat4 y1 = {ring[j[0]], ring[j[1]], ring[j[2]], ring[j[3]]};
    return taps.Blend(y0, y1);
}

// The same four taps over a run of frames at one pre-delay in which no tap's pair of samples
// wraps around the ring: each pair moves on one sample a frame, read through a pointer.
struct TapRun {
    TapRun(const float* ring, const TapIndices& taps)
        : taps(taps),
          at0(ring + taps.i[0]),
          at1(ring + taps.i[1]),
          at2(ring + taps.i[2]),
          at3(ring + taps.i[3]) {}

    // Frame t of the run.
    KzFloat4 Read(std::uint32_t t) const {
        const auto k = static_cast<std::ptrdiff_t>(t);
        const KzFloat4 y0 = {at0[k], at1[k], at2[k], at3[k]};
        const KzFloat4 y1 = {at0[k - 1], at1[k - 1], at2[k - 1], at3[k - 1]};
        return taps.Blend(y0, y1);
    }

    TapIndices taps;
    const float* at0;
    const float* at1;
    const float* at2;
    const float* at3;
};

// Whether every lane's index stays within 1 .. length - 1 over n frames (n >= 1).
bool StaysInside(KzInt4 i, std::int32_t length, std::uint32_t n) {
    return KzAllLanes((i >= 1) & (i + static_cast<std::int32_t>(n - 1) < length));
}

// Whether every lane's tap distance lies in 1 .. length - n: in range, and far enough back that
// none of the next n writes replaces a sample the tap or its older neighbour reads over those n
// frames (the write n - 1 frames on lands length - n + 1 behind the first frame's tap).
bool ClearOfWrites(KzInt4 d, std::int32_t length, std::uint32_t n) {
    return KzAllLanes((d > 0) & (d <= length - static_cast<std::int32_t>(n)));
}

#if KZ_WIDE_VECTORS_BUILT
// The resting taps of n frames (a multiple of eight), for AVX-512 processors: each channel's eight
// frames read with two loads from `start` (its first frame's index; the pair stays inside the
// ring) and blended as TapIndices does a tap in range, then turned into eight-channel frames.
// The frames' line writes must be made and reach no sample a tap reads.
KZ_WIDE_VECTORS void EmitRestingTapsWide(const float* ring,
                                         const std::int32_t (&start)[KzTappedDelayBlock::kChannels],
                                         float gain, float* taps, float* scaled, std::uint32_t n) {
    constexpr std::uint32_t kChannels = KzTappedDelayBlock::kChannels;
    for (std::uint32_t k = 0; k < n; k += 8) {
        KzFloat8 d[kChannels];
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            const float* at = ring + start[c] + k;
            const KzFloat8 y0 = KzLoad8(at);
            const KzFloat8 y1 = KzLoad8(at - 1);
            d[c] = (y1 - y0) * KzSplat8(0.0f) + y0;
        }
        KzTranspose8(d);
        for (std::uint32_t t = 0; t < 8; ++t) {
            if (taps != nullptr) {
                KzStore8(taps + kChannels * (k + t), d[t]);
            }
            if (scaled != nullptr) {
                KzStore8(scaled + kChannels * (k + t), d[t] * KzSplat8(gain));
            }
        }
    }
}
#endif

}  // namespace

void KzTappedDelayBlock::Process(std::uint32_t frames) {
    const std::uint32_t m = HalfRateFrames(frames);
    carry_ += frames & 1u;
    if (carry_ > 1) {
        carry_ = 0;
    }
    const float* src = in[0];
    float* taps = out[0];
    float* scaled = out[1];
    if (src == nullptr) {
        return;
    }
    // The smoother, the whole pre-delay and the line's ring and position run in locals and are
    // stored once: as members they would go through memory every frame, since the output buses
    // could alias them as far as the compiler knows.
    KzSmootherGlide preDelay(preDelay_);
    std::int32_t wholePreDelay = wholePreDelay_;
    float* const ring = line_.Ring();
    constexpr auto kLength = static_cast<std::int32_t>(kLineLength);
    std::int32_t position = static_cast<std::int32_t>(line_.Position());
    // Tap offsets in output order (A1 B1 A2 B2 | A3 B3 A4 B4), four channels a lane group.
    const KzInt4 offsetLow = {offsets_[0][0], offsets_[1][0], offsets_[0][1], offsets_[1][1]};
    const KzInt4 offsetHigh = {offsets_[0][2], offsets_[1][2], offsets_[0][3], offsets_[1][3]};
    const KzFloat4 gain = KzSplat<KzFloat4>(outputGain_);
    auto write = [&](float x) {
        if (ring != nullptr) {
            ring[position] = x;
            if (++position == kLength) {
                position = 0;
            }
        }
    };
    // Pre-delays of the line length or more all read the oldest sample; limiting first keeps
    // the conversion to an integer defined for any stored time.
    auto whole = [](float p) {
        return p < static_cast<float>(kLineLength) ? static_cast<std::int32_t>(p) : kLength;
    };
    // A glide whose step maps its state onto itself stays there: its steps are skipped, which
    // changes no bit, and the frames take no recursion.
    const bool settled =
        KzSameBits(preDelay.state * preDelay.coefficient + preDelay.increment, preDelay.state);
    auto step = [&preDelay, settled] { return settled ? preDelay.state : preDelay.Step(); };
    const std::uint32_t written = m < kFramesPerBus ? m : kFramesPerBus;
    auto emit = [&](std::uint32_t i, KzFloat4 low, KzFloat4 high) {
        if (taps != nullptr) {
            KzStore(taps + kChannels * i, low);
            KzStore(taps + kChannels * i + 4, high);
        }
        if (scaled != nullptr) {
            KzStore(scaled + kChannels * i, low * gain);
            KzStore(scaled + kChannels * i + 4, high * gain);
        }
    };
    // Samples [from, to) into the ring in at most two pieces, split where it wraps.
    auto copyIn = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i < to;) {
            const std::uint32_t room = static_cast<std::uint32_t>(kLength - position);
            const std::uint32_t n = to - i < room ? to - i : room;
            std::copy(src + i, src + i + n, ring + position);
            i += n;
            position += static_cast<std::int32_t>(n);
            if (position == kLength) {
                position = 0;
            }
        }
    };
    // Frames already in the ring when the frame loops are done.
    std::uint32_t inRing = written;
    // Offsets are at most half the rate, so the sums stay far inside the int32 range.
    bool ranAtRest = false;
    if (settled && ring != nullptr && written != 0) {
        // At rest every tap keeps its distance behind the write position, which the first
        // frame's write moves on by one.
        const std::int32_t first = position + 1 == kLength ? 0 : position + 1;
        const KzInt4 d = KzInt4{} + whole(preDelay.state);
        const TapIndices low(kLength, first, d + offsetLow);
        const TapIndices high(kLength, first, d + offsetHigh);
        if (StaysInside(low.i, kLength, written) && StaysInside(high.i, kLength, written)) {
            bool ranWide = false;
#if KZ_WIDE_VECTORS_BUILT
            // Eight frames a vector where the call's writes may all go first: whole groups, every
            // tap in range and behind all of them, and no output over the input, which the
            // frames would read after the outputs of earlier frames are written.
            ranWide = wide_ && written % 8 == 0 && ClearOfWrites(d + offsetLow, kLength, m) &&
                      ClearOfWrites(d + offsetHigh, kLength, m) && taps != src && scaled != src;
            if (ranWide) {
                copyIn(0, m);
                inRing = m;
                const std::int32_t start[kChannels] = {low.i[0],  low.i[1],  low.i[2],  low.i[3],
                                                       high.i[0], high.i[1], high.i[2], high.i[3]};
                EmitRestingTapsWide(ring, start, outputGain_, taps, scaled, written);
            }
#endif
            const TapRun lowRun(ring, low);
            const TapRun highRun(ring, high);
            for (std::uint32_t i = 0; i < written && !ranWide; ++i) {
                write(src[i]);
                emit(i, lowRun.Read(i), highRun.Read(i));
            }
            wholePreDelay = whole(preDelay.state);
            ranAtRest = true;
        }
    }
    for (std::uint32_t i = 0; i < written && !ranAtRest; ++i) {
        write(src[i]);
        wholePreDelay = whole(step());
        const KzInt4 d = KzInt4{} + wholePreDelay;
        KzFloat4 low = KzSplat<KzFloat4>(KZ_ANTI_DENORMAL);
        KzFloat4 high = low;
        if (ring != nullptr) {
            low = ReadTaps(ring, kLength, position, d + offsetLow);
            high = ReadTaps(ring, kLength, position, d + offsetHigh);
        }
        emit(i, low, high);
    }
    // Frames beyond what a bus holds go through the line and the glide only.
    if (settled) {
        if (ring != nullptr) {
            copyIn(inRing, m);
        }
        if (m > written) {
            wholePreDelay = whole(preDelay.state);
        }
    } else {
        for (std::uint32_t i = written; i < m; ++i) {
            write(src[i]);
            wholePreDelay = whole(preDelay.Step());
        }
    }
    preDelay_.state = preDelay.state;
    wholePreDelay_ = wholePreDelay;
    if (ring != nullptr) {
        line_.SetPosition(static_cast<std::uint32_t>(position));
    }
}

// ---- Creator (block type table) ----

KzBlock* KzCreateTappedDelayBlock(const KzBlockCreateArgs& args) {  // 0x203
    return KzNewBlock<KzTappedDelayBlock>(args.host, args.inputs, args.outputs);
}
