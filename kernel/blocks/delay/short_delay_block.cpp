#include "kernel/blocks/delay/short_delay_block.h"

#include "kernel/blocks/common/float_lanes.h"
#include "kernel/blocks/common/smoother_lanes.h"
#include "kernel/engine/block_params.h"
#include "kernel/engine/factory/block_creators.h"

KzShortDelayBlock::KzShortDelayBlock(const KzEngineContext* host, float* const* inputs,
                                     float* const* outputs)
    : KzBlock(host, inputs, outputs) {
    for (KzParamSmoother* s : {&delay_, &fade_}) {
        s->SetHost(host);
        s->SetFrequency(kSmoothing);
    }
    delay_.SetTarget(1.0f);
    fade_.SetTarget(1.0f);
    // Reset's but for the lines, which their construction has just filled as a clear leaves them.
    delay_.state = delay_.target;
    fade_.Reset();
}

void KzShortDelayBlock::SetHost(const KzEngineContext* ctx) {
    host = ctx;
    delay_.SetHost(ctx);
    fade_.SetHost(ctx);
}

void KzShortDelayBlock::Reset() {
    lines_[0].Clear();
    lines_[1].Clear();
    delay_.state = delay_.target;
    fade_.Reset();  // the input fades in again
}

std::uint32_t KzShortDelayBlock::Update() {
    // The delay target is already in samples and stays as it is.
    delay_.SetFrequency(kSmoothing);
    fade_.SetFrequency(kSmoothing);
    return 0;
}

std::uint32_t KzShortDelayBlock::Sanitize() {
    return lines_[0].Sanitize() + lines_[1].Sanitize() + delay_.Sanitize() + fade_.Sanitize();
}

const KzParamTable* KzShortDelayBlock::Params() const {
    static constexpr KzParamRow kRows[] = {
        {.id = 1, .apply = &KzParamCall<&KzShortDelayBlock::SetDelayFraction>},
        {.id = 2, .apply = &KzParamCall<&KzShortDelayBlock::SetDelaySeconds>},
    };
    static constexpr KzParamTable kTable = KzParamTableFrom(kRows);
    return &kTable;
}

void KzShortDelayBlock::Process(std::uint32_t frames) {
    const float* in0 = in[0];
    float* out0 = out[0];
    if (in0 == nullptr || out0 == nullptr) {
        return;
    }
    const float* in1 = in[1];
    float* out1 = out[1];
    if (in1 != nullptr && out1 != nullptr) {
        Run<true>(in0, in1, out0, out1, frames);
    } else {
        Run<false>(in0, nullptr, out0, nullptr, frames);
    }
}

namespace {

// Four frames' delays on lines of one length, split once for both lines as
// KzDelayLine::ReadFractionalIn splits one: delays below 1 (and NaN) read as 1; `back` is which
// sample back (the length itself for the oldest), `frac` the fraction, and `inRange` whether the
// read blends (-1) or takes the oldest sample (0).
struct GroupDelay {
    GroupDelay(KzFloat4 delay, KzInt4 length, KzFloat4 lengthF) {
        const KzFloat4 one = KzSplat<KzFloat4>(1.0f);
        delay = KzLaneMax(delay, one);
        inRange = delay < lengthF;
        // Lanes out of range convert 1 instead (defined), then take the write position.
        const KzFloat4 converted = inRange ? delay : one;
        const KzInt4 whole = __builtin_convertvector(converted, KzInt4);
        back = inRange ? whole : length;
        frac = converted - __builtin_convertvector(whole, KzFloat4);
        const std::int32_t b = back[0];
        uniformBack = ((b == back[1]) & (b == back[2]) & (b == back[3])) ? b : 0;
    }

    KzInt4 back;
    KzFloat4 frac;
    KzInt4 inRange;
    std::int32_t uniformBack;  // the four frames' one whole delay, or 0 where they differ
};

// Four consecutive samples of the twelve in a, b, c, starting at s.
template <int s>
KzFloat4 Window(KzFloat4 a, KzFloat4 b, KzFloat4 c) {
    if constexpr (s < 4) {
        return __builtin_shufflevector(a, b, s, s + 1, s + 2, s + 3);
    } else {
        return __builtin_shufflevector(b, c, s - 4, s - 3, s - 2, s - 1);
    }
}

// The blended read of four frames from their two neighbouring samples.
KzFloat4 Blend(const GroupDelay& at, KzFloat4 y0, KzFloat4 y1) {
    return at.inRange ? (y1 - y0) * at.frac + y0 : y0;
}

// One line's ring and write position over a block of frames, four frames at a time: frame k of a
// group reads at write position + k, as KzDelayLine::ReadFractionalIn would, and then writes x[k]
// there. A read that reaches no further back than the group's own writes (a whole delay of at
// most k samples) takes the value the group writes from x itself, not through the ring: a load
// of a sample just stored would wait for the store to finish. Reads reaching older samples load
// from the ring, whose samples the group has not yet overwritten. For lines of 8 samples or more.
class GroupLine {
  public:
    explicit GroupLine(KzReadWriteDelayLine& line)
        : ring_(line.Ring()),
          length_(static_cast<std::int32_t>(line.Length())),
          position_(static_cast<std::int32_t>(line.Position())) {}

    [[gnu::always_inline]] KzFloat4 Run(const GroupDelay& at, KzFloat4 x) {
        const std::int32_t p = position_;
        const std::int32_t b = at.uniformBack;
        KzFloat4 y;
        if (b != 0 && p + 4 <= length_ && p >= 8 && b < 8) {
            // Every read lies among the eight samples before the group and its own four: the
            // eight load exactly as the two groups before stored them.
            y = Recent(b, KzLoad<KzFloat4>(ring_ + p - 8), KzLoad<KzFloat4>(ring_ + p - 4), x, at);
        } else if (b >= 4 && p + 4 <= length_ && p - b >= 1) {
            // Four neighbouring samples from before the group, none across the start of the ring.
            y = Blend(at, KzLoad<KzFloat4>(ring_ + p - b), KzLoad<KzFloat4>(ring_ + p - b - 1));
        } else {
            y = Gathered(at, x);
        }
        Write(x);
        return y;
    }

    // One frame: the read, then the write.
    float Frame(float delay, float x) {
        const float y = KzDelayLine::ReadFractionalIn(ring_, static_cast<std::uint32_t>(length_),
                                                      static_cast<std::uint32_t>(position_), delay);
        ring_[position_] = x;
        if (++position_ == length_) {
            position_ = 0;
        }
        return y;
    }

    void Store(KzReadWriteDelayLine& line) const {
        line.SetPosition(static_cast<std::uint32_t>(position_));
    }

  private:
    // The window of [older, old, x] each frame reads, for one whole delay b of 1 to 7: frame k's
    // sample b back is at 8 + k - b, its neighbour one further.
    static KzFloat4 Recent(std::int32_t b, KzFloat4 older, KzFloat4 old, KzFloat4 x,
                           const GroupDelay& at) {
        switch (b) {
            case 1:
                return Blend(at, Window<7>(older, old, x), Window<6>(older, old, x));
            case 2:
                return Blend(at, Window<6>(older, old, x), Window<5>(older, old, x));
            case 3:
                return Blend(at, Window<5>(older, old, x), Window<4>(older, old, x));
            case 4:
                return Blend(at, Window<4>(older, old, x), Window<3>(older, old, x));
            case 5:
                return Blend(at, Window<3>(older, old, x), Window<2>(older, old, x));
            case 6:
                return Blend(at, Window<2>(older, old, x), Window<1>(older, old, x));
            default:
                return Blend(at, Window<1>(older, old, x), Window<0>(older, old, x));
        }
    }

    // Any delays, any position: each frame's two samples by index (across the ring's end where
    // they lie there), those the group writes before the read taken from x.
    KzFloat4 Gathered(const GroupDelay& at, KzFloat4 x) const {
        const KzInt4 frame = {0, 1, 2, 3};
        const KzInt4 n = KzInt4{length_, length_, length_, length_};
        // Behind write positions p .. p + 3, which may run past the end: -n < i < n + 3.
        KzInt4 i = position_ + frame - at.back;
        i += (i < 0) & n;
        i -= (i >= n) & n;
        KzInt4 j = i - 1;
        j += (j < 0) & n;
        KzFloat4 y0 = {ring_[i[0]], ring_[i[1]], ring_[i[2]], ring_[i[3]]};
        KzFloat4 y1 = {ring_[j[0]], ring_[j[1]], ring_[j[2]], ring_[j[3]]};
        // Frame k's sample b back is the group's own frame k - b when b <= k.
        const KzInt4 own = frame - at.back;
        if (!AnyLane(own >= 0)) {
            return Blend(at, y0, y1);
        }
        for (std::int32_t m = 0; m < 3; ++m) {
            const KzFloat4 xm = KzSplat<KzFloat4>(x[m]);
            y0 = own == m ? xm : y0;
            y1 = own == m + 1 ? xm : y1;
        }
        return Blend(at, y0, y1);
    }

    static bool AnyLane(KzInt4 m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }

    void Write(KzFloat4 x) {
        if (position_ + 4 <= length_) {
            KzStore(ring_ + position_, x);
            position_ += 4;
            if (position_ == length_) {
                position_ = 0;
            }
            return;
        }
        for (std::uint32_t k = 0; k < 4; ++k) {
            ring_[position_] = x[k];
            if (++position_ == length_) {
                position_ = 0;
            }
        }
    }

    float* ring_;
    std::int32_t length_;
    std::int32_t position_;
};

}  // namespace

template <bool kSecond>
void KzShortDelayBlock::Run(const float* in0, const float* in1, float* out0, float* out1,
                            std::uint32_t frames) {
    // Smoothers and line positions in locals, stored once: as members they would go through
    // memory every frame, since the buses could alias them as far as the compiler knows.
    KzSmootherGlide fade(fade_);
    KzSmootherGlide delay(delay_);
    const std::uint32_t length = lines_[0].Length();
    if (length < 8 || (kSecond && !lines_[1].HasStorage())) {
        KzDelayLineCursor line0(lines_[0]);
        KzDelayLineCursor line1(lines_[1]);
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float g = fade.Step();
            const float d = delay.Step();  // the reads take delays below 1 (and NaN) as 1
            // Both inputs before either output: a variant feeds output 1 back as both inputs.
            const float x0 = in0[i];
            const float x1 = kSecond ? in1[i] : 0.0f;
            out0[i] = line0.Read(d);
            line0.Write(g * x0);
            if constexpr (kSecond) {
                out1[i] = line1.Read(d);
                line1.Write(g * x1);
            }
        }
        line0.Store();
        if constexpr (kSecond) {
            line1.Store();
        }
    } else {
        // The glides step frame by frame; the lines read and write four frames at once. Both
        // lines have the same length, each its own write position.
        GroupLine line0(lines_[0]);
        GroupLine line1(lines_[1]);
        const auto n = static_cast<std::int32_t>(length);
        const KzInt4 lengths = {n, n, n, n};
        const KzFloat4 lengthsF = KzSplat<KzFloat4>(static_cast<float>(length));
        const auto group = [&](std::uint32_t i, KzFloat4 g, const GroupDelay& at)
            __attribute__((always_inline)) {
            // Both inputs before either output, which may be the same bus.
            const KzFloat4 x0 = g * KzLoad<KzFloat4>(in0 + i);
            const KzFloat4 x1 = kSecond ? g * KzLoad<KzFloat4>(in1 + i) : g;
            const KzFloat4 y0 = line0.Run(at, x0);
            if constexpr (kSecond) {
                const KzFloat4 y1 = line1.Run(at, x1);
                KzStore(out0 + i, y0);
                KzStore(out1 + i, y1);
            } else {
                KzStore(out0 + i, y0);
            }
        };
        std::uint32_t i = 0;
        if (KzSmootherSettled(fade_) && KzSmootherSettled(delay_)) {
            // Every step gives the states: one gain and one split delay for the whole block.
            const KzFloat4 g = KzSplat<KzFloat4>(fade.state);
            const GroupDelay at(KzSplat<KzFloat4>(delay.state), lengths, lengthsF);
            for (; i + 4 <= frames; i += 4) {
                group(i, g, at);
            }
        } else {
            for (; i + 4 <= frames; i += 4) {
                const float g0 = fade.Step();
                const float d0 = delay.Step();
                const float g1 = fade.Step();
                const float d1 = delay.Step();
                const float g2 = fade.Step();
                const float d2 = delay.Step();
                const float g3 = fade.Step();
                const float d3 = delay.Step();
                group(i, KzFloat4{g0, g1, g2, g3},
                      GroupDelay(KzFloat4{d0, d1, d2, d3}, lengths, lengthsF));
            }
        }
        for (; i < frames; ++i) {
            const float g = fade.Step();
            const float d = delay.Step();
            const float x0 = in0[i];
            const float x1 = kSecond ? in1[i] : 0.0f;
            out0[i] = line0.Frame(d, g * x0);
            if constexpr (kSecond) {
                out1[i] = line1.Frame(d, g * x1);
            }
        }
        line0.Store(lines_[0]);
        if constexpr (kSecond) {
            line1.Store(lines_[1]);
        }
    }
    fade_.state = fade.state;
    delay_.state = delay.state;
}

// ---- Creator (block type table) ----

KzBlock* KzCreateShortDelayBlock(const KzBlockCreateArgs& args) {  // 0x106
    return KzNewBlock<KzShortDelayBlock>(args.host, args.inputs, args.outputs);
}
